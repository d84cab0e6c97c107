#include "Platform/Allocator.h"
#include "Platform/Bundle.h"
#include "Platform/CrashSignals.h"
#include "Platform/DesktopSession.h"
#include "Platform/DisplayLoss.h"
#include "Platform/DisplayThreads.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/ProcessInfo.h"
#include "Platform/QuitSignals.h"
#include "Platform/StallWatch.h"
#include "Platform/StartupTimeline.h"

#include <QApplication>

#include "VornixAppCore/application/AppDelegate.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/shell/CommandLine.h"
#include "VornixAppCore/shell/DeepLink.h"
#include "VornixAppCore/shell/DiagnosticsConsent.h"
#include "VornixAppCore/shell/SingleInstance.h"
#include "VornixCore/events/TestModeConfig.h"

#include <cstdio>
#include <optional>
#include <vector>

namespace {

// Links handed to this launch: everything after "--" (the .desktop file's form), and before it
// any argument of the app's own scheme.
QStringList linksFrom(const QStringList& arguments)
{
    QStringList links;
    bool afterSeparator = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!afterSeparator && argument == QLatin1String("--"))
            afterSeparator = true;
        else if (afterSeparator || argument.startsWith(vornix::shell::registeredURLScheme() + u':'))
            links.append(argument);
    }
    return links;
}

// Qt's arguments plus the instance name, so every window's WM_CLASS names the application id
// (the class comes from the application name), and the window system Qt is asked for, if any.
struct QtArguments {
    QtArguments(int argc, char** argv, const std::optional<QString>& platform)
    {
        for (int i = 0; i < argc; ++i)
            storage.emplace_back(argv[i]);
        storage.emplace_back("-name");
        storage.emplace_back(vornix::platform::Bundle::identifier().toUtf8());
        if (platform) {
            storage.emplace_back("-platform");
            storage.emplace_back(platform->toUtf8());
        }
        for (QByteArray& a : storage)
            pointers.push_back(a.data());
        pointers.push_back(nullptr);
        count = static_cast<int>(storage.size());
    }
    std::vector<QByteArray> storage;
    std::vector<char*> pointers;
    int count = 0;
};

} // namespace

int main(int argc, char** argv)
{
    using namespace vornix;
    platform::allowDisplayCallsFromEveryThread();
    platform::Allocator::keepFewArenas();
    // The start-up timeline's steps before the log opens are kept and printed once it is: what
    // the process's loading (from the start to here) and the single-instance check take.
    const auto mainEntered = platform::startup::now();
    const int objectsAtStart = platform::startup::loadedObjects();
    // Captured before anything logs, so the automated-run switches decide where logs go.
    platform::ProcessInfo::capture(argc, argv);
    const QString applicationId = platform::Bundle::identifier();
    const QStringList links = linksFrom(platform::ProcessInfo::arguments());

    // What the command line asks for alone ends the launch here, before any window, log or lock.
    const auto commandLine =
        shell::CommandLine::parse(platform::ProcessInfo::arguments(), qEnvironmentVariable("VORNIX_VERBOSE"));
    if (commandLine.action == shell::CommandLine::Action::printUsage) {
        std::fputs(shell::CommandLine::usageText(QString::fromLocal8Bit(argv[0])).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (commandLine.action == shell::CommandLine::Action::printVersion) {
        std::fputs(shell::CommandLine::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Without a display Qt would abort (and leave a crash report): the launch says why and ends. On
    // a Wayland session the windows are X11 clients of XWayland (they are placed, kept on top and
    // made click-through there as asked), unless the user chose Qt's platform.
    const auto windowSystem = platform::windowSystemChoice(platform::sessionEnvironment(commandLine.qtPlatform));
    if (windowSystem.refusal) {
        std::fprintf(stderr, "%s\n", windowSystem.refusal->toLocal8Bit().constData());
        return 1;
    }
    if (windowSystem.usesX && !platform::xDisplayReachable(qEnvironmentVariable("DISPLAY"))) {
        std::fprintf(stderr, "%s\n",
                     platform::unreachableDisplayText(qEnvironmentVariable("DISPLAY")).toLocal8Bit().constData());
        return 1;
    }

    // A running instance of this profile takes the links (or shows its panel) and this launch ends
    // here, before it empties the running instance's log.
    const auto& config = events::TestModeConfig::shared();
    // The start-up timeline is for the log; a terminal gets it when asked, and automated runs and
    // benches read it from the output.
    platform::startup::setShownOnTerminal(commandLine.verbose || config.isAutomated());
    shell::SingleInstance instance(shell::SingleInstance::socketPath(
        applicationId, config.dataDir().value_or(QString()) + u'\n' + config.userDefaultsSuite().value_or(QString())));
    if (!instance.claim()) {
        instance.handOver(links);
        return 0;
    }
    const auto instanceClaimed = platform::startup::now();

    // What the process prints (and what libraries write to standard error) lands in Vornix.log,
    // started afresh at each launch; Qt's and GLib's own messages go through the same redacting
    // pipeline.
    platform::Log::startAppLog(platform::Paths::logsDir() + QStringLiteral("/Vornix.log"));
    platform::Log::routeQtMessages();
    platform::endProcessWhenTheDisplayGoes();
    platform::Log::routeGLib();
    const auto startupMark = [](const char* step) { platform::startup::log(step); };
    platform::startup::log("process loaded", mainEntered);
    platform::startup::print(QStringLiteral("[Startup] shared objects loaded before main: %1").arg(objectsAtStart));
    platform::startup::log("single instance claimed", instanceClaimed);
    startupMark("log opened");

    // Crashes are reported from here on (under the user's consent), before the application object.
    platform::crash::installHandler(shell::DiagnosticsConsent::reportFolder());
    shell::DiagnosticsConsent::apply();
    startupMark("crash handler");

    QtArguments qtArguments(argc, argv, windowSystem.qtPlatform);
    // Without a runtime folder Qt makes one in the shared temporary folder while it starts; it is
    // given the user's own for that moment only (sound and bus clients keep finding theirs).
    const bool borrowedRuntime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR");
    if (borrowedRuntime) {
        qputenv("XDG_RUNTIME_DIR", platform::Paths::runtimeDir().toLocal8Bit());
    }
    QApplication app(qtArguments.count, qtArguments.pointers.data());
    if (borrowedRuntime) {
        qunsetenv("XDG_RUNTIME_DIR");
    }
    startupMark("application object");
    QApplication::setApplicationName(applicationId);
    // What window titles and the desktop show, rather than the application id.
    QApplication::setApplicationDisplayName(shell::DevBuild::appDisplayName());
    QApplication::setDesktopFileName(applicationId);
    // A tray application: closing the last window never quits.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::routeQuitSignalsToApplication();
    // Asked for by automated runs: a stalled main thread writes where it waits into the log.
    std::optional<platform::StallWatch> stallWatch;
    if (const auto limit = platform::StallWatch::limitFromEnvironment(); limit.count() > 0)
        stallWatch.emplace(limit);

    application::AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     &application::AppDelegate::applicationWillTerminate);
    QObject::connect(&instance, &shell::SingleInstance::linkReceived, &delegate,
                     &application::AppDelegate::handleDeepLink);
    QObject::connect(&instance, &shell::SingleInstance::reopenRequested, &delegate,
                     &application::AppDelegate::applicationShouldHandleReopen);
    instance.listen();
    delegate.applicationDidFinishLaunching();
    delegate.openLinks(links);
    const int status = QApplication::exec();
    delegate.applicationWillTerminate();
    return status;
}
