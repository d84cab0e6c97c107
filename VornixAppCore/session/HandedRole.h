#pragma once
// A role a window or panel made on first use was handed at start-up. Asking for it before the
// hand-over is a wiring fault: logged, then the process stops.
#include "Platform/Log.h"

#include <QString>
#include <QtGlobal>

namespace vornix::session {

template <class Role>
Role& handedRole(Role* role, const char* asker)
{
    if (!role) {
        const QString line =
            QStringLiteral("[App] %1 was asked for before its session role was handed to it").arg(QLatin1String(asker));
        platform::Log::print(line);
        qFatal("%s", qPrintable(line));
    }
    return *role;
}

} // namespace vornix::session
