/*
 * Puts a handler in front of Qt's message handler that passes each message on and ends the process
 * when the X11 connection breaks.
 */
#include "Platform/DisplayLoss.h"

#include "Platform/Log.h"

#include <QString>
#include <QtGlobal>

#include <cstdlib>

namespace vornix::platform {

namespace {

QtMessageHandler g_next = nullptr; // the handler installed before; set once, before any message

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_next != nullptr) {
        g_next(type, context, message);
    }
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
        Log::print(QStringLiteral("[App] the display went away — Vornix ends"));
        // _Exit() runs no exit handlers or destructors, so the log must be written out before it.
        Log::flush();
        std::_Exit(1);
    }
}

} // namespace

void endProcessWhenTheDisplayGoes()
{
    // A second call would store onQtMessage as its own next handler, and every message would
    // recurse without end.
    g_next = qInstallMessageHandler(&onQtMessage);
}

} // namespace vornix::platform
