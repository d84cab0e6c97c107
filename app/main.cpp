#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/ProcessInfo.h"

#include <QApplication>
#include <QLabel>

#include "VornixCore/capture/mask/DesktopIconManager.h"
#include "VornixCore/events/VUru.h"

int main(int argc, char** argv)
{
    // Captured before anything logs, so the automated-run switches decide where logs go.
    vornix::platform::ProcessInfo::capture(argc, argv);
    // What the process prints (and what libraries write to standard error) lands in Vornix.log,
    // started afresh at each launch; Qt's and GLib's own messages go through the same redacting
    // pipeline.
    vornix::platform::Log::startAppLog(vornix::platform::Paths::logsDir() + QStringLiteral("/Vornix.log"));
    vornix::platform::Log::routeQtMessages();
    vornix::platform::Log::routeGLib();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vornix"));
    // Desktop icons left hidden by a share that never ended (a crash) get the user's setting back;
    // quitting during a share restores them too.
    vornix::capture::DesktopIconManager::shared().restoreIfNeeded();
    QObject::connect(&app, &QCoreApplication::aboutToQuit,
                     [] { vornix::capture::DesktopIconManager::shared().restore(); });
    vornix::VUru::log(QStringLiteral("[App] Vornix launched"));
    QLabel label(QStringLiteral("Vornix"));
    label.resize(320, 120);
    label.show();
    return QApplication::exec();
}
