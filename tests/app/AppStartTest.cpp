// The application process itself: what it prints and logs at start lands where the logs belong.
#include "Platform/Bundle.h"
#include "support/AppProcessChecks.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

unsigned modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// The desktop's notification service as far as the launch asks it: its name.
class NotificationService final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        QDBusConnection(connection)
            .send(message.createReply(QVariantList{QStringLiteral("recorder"), QStringLiteral("tests"),
                                                   QStringLiteral("1"), QStringLiteral("1.2")}));
        return true;
    }
};

// Launches the app (not automated) on `bus` and returns what it printed once `line` is in it.
QByteArray launchUntil(const QString& bus, const QByteArray& line, const QStringList& arguments = {})
{
    QTemporaryDir state;
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A desktop of its own: no other test's instance takes its launch over.
    for (const char* folder : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString path = state.path() + u'/' + QString::fromLatin1(folder);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QString::fromLatin1(folder), path);
    }
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
    env.remove(QStringLiteral("VORNIX_DATA_DIR"));
    app.setProcessEnvironment(env);
    app.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"), arguments);
    EXPECT_TRUE(app.waitForStarted()) << app.errorString().toStdString();
    // What this launch prints, read from its own output: no other run writes there.
    QByteArray printed;
    const bool seen = vornix::test::waitUntil(
        [&] {
            printed += app.readAllStandardOutput();
            return printed.contains(line);
        },
        30000);
    // It ran until now, quits with exit code 0 and left no crash report.
    EXPECT_TRUE(vornix::test::appsAlive({{&app, state.path(), "the app"}}));
    vornix::test::expectCleanQuit({&app, state.path(), "the app"});
    printed += app.readAllStandardOutput();
    EXPECT_TRUE(seen) << printed.constData();
    return printed;
}

} // namespace

// Notices need no permission here: the launch says whether the desktop runs a notification
// service that would show them, naming it.
TEST(AppStart, TheNotificationLineSaysWhetherTheDesktopShowsNotices)
{
    vornix::test::PrivateBus bus;
    const QString address = bus.start();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon is needed for this test";
    NotificationService service;
    {
        auto connection = QDBusConnection::connectToBus(address, QStringLiteral("notifications"));
        ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
        ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
        const QByteArray log =
            launchUntil(address, "[App] Notification permission: granted \xe2\x80\x94 notification service recorder");
        EXPECT_EQ(log.count("[App] Notification permission:"), 1);
        EXPECT_FALSE(log.contains("[Startup]")) << "the start-up timeline stays in the log unless asked for";
        connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        const QByteArray without = launchUntil(
            address, "[App] Notification permission: denied \xe2\x80\x94 no notification service", {"--verbose"});
        EXPECT_EQ(without.count("[App] Notification permission:"), 1);
        EXPECT_TRUE(without.contains("[Startup] log opened at ")) << "--verbose asks for the timeline";
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
}

TEST(AppStart, TheAppLogStartsAfreshAndTakesWhatTheProcessPrints)
{
    QTemporaryDir state;
    ASSERT_TRUE(state.isValid());
    const QString appLog = state.path() + QStringLiteral("/Vornix.log");
    const QString textLog = state.path() + QStringLiteral("/Vornix/vuru.log");
    {
        QFile stale(appLog);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.write("a line of the last launch\n");
        stale.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }

    // A user without a runtime folder (no XDG_RUNTIME_DIR): nothing of the app's goes to the
    // temporary folder, where other users could see it.
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString cache = state.path() + QStringLiteral("/cache");
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
    env.insert(QStringLiteral("HOME"), state.path());
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("VORNIX_DATA_DIR"));
    env.remove(QStringLiteral("VORNIX_VERBOSE"));
    app.setProcessEnvironment(env);
    app.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"), {});
    ASSERT_TRUE(app.waitForStarted()) << app.errorString().toStdString();
    const bool launched = vornix::test::waitUntil(
        [&] {
            return readAll(appLog).contains("[App] Vornix launched")
                   && readAll(textLog).contains("[App] Vornix launched");
        },
        20000);
    EXPECT_TRUE(vornix::test::appsAlive({{&app, state.path(), "the app"}}));
    vornix::test::expectCleanQuit({&app, state.path(), "the app"});
    ASSERT_TRUE(launched) << readAll(appLog).constData();

    EXPECT_FALSE(readAll(appLog).contains("last launch")) << "the app log starts afresh at each launch";
    EXPECT_EQ(modeOf(appLog), 0600u);
    EXPECT_EQ(modeOf(textLog), 0600u);
    EXPECT_EQ(modeOf(state.path() + QStringLiteral("/Vornix")), 0700u);
    const QByteArray printed = app.readAllStandardOutput();
    EXPECT_TRUE(printed.contains("[App] Vornix launched")) << "standard output keeps its lines too";
    EXPECT_FALSE(printed.contains("[Startup]")) << "the start-up timeline is not for the terminal";
    EXPECT_TRUE(readAll(appLog).contains("[Startup] log opened at ")) << "the log keeps the timeline";
    EXPECT_TRUE(readAll(appLog).contains("[Startup] shared objects loaded before main: "));

    EXPECT_TRUE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
        << QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' ').toStdString();
    // The launch's socket and lock went to a folder of the user's own instead.
    EXPECT_EQ(modeOf(cache + QStringLiteral("/vornix-runtime")), 0700u);
    EXPECT_FALSE(QDir(cache + QStringLiteral("/vornix-runtime")).entryList({QStringLiteral("*.lock")}).isEmpty());
}

// What the command line asks for alone, and a launch with no display to show a window on, end at
// once: the usage and the version on standard output with exit code 0; the missing display said
// plainly on standard error with exit code 1, and no crash report.
TEST(AppStart, TheCommandLineAndAMissingDisplayEndTheLaunchAtOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    struct Case {
        const char* name;
        QStringList arguments;
        QStringList environment; // "NAME=value"
        int exitCode;
        QByteArray out;
        QByteArray err;
    };
    const QByteArray version =
        ("Vornix " + vornix::platform::Bundle::shortVersion() + " (" + vornix::platform::Bundle::buildNumber() + ")\n")
            .toUtf8();
    const std::vector<Case> cases{
        {"help", {QStringLiteral("--help")}, {}, 0, "Usage: vornix [options]", {}},
        {"short help before a link",
         {QStringLiteral("-h"), QStringLiteral("--"), QStringLiteral("vornix://meeting?slug=abcd1234")},
         {},
         0,
         "--version",
         {}},
        {"version", {QStringLiteral("--version")}, {}, 0, version, {}},
        {"no display", {}, {}, 1, {}, "needs a graphical desktop session"},
        {"a Wayland session without XWayland",
         {},
         {QStringLiteral("WAYLAND_DISPLAY=wayland-0"), QStringLiteral("XDG_SESSION_TYPE=wayland")},
         1,
         {},
         "XWayland"},
        {"a display nobody answers", {}, {QStringLiteral("DISPLAY=:4917")}, 1, {}, "cannot reach the X display"},
        {"xcb asked for without a display", {}, {QStringLiteral("QT_QPA_PLATFORM=xcb")}, 1, {}, "needs a graphical"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = home.path() + u'/' + QString::fromLatin1(c.name).replace(u' ', u'-');
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* folder : {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                   "XDG_CACHE_HOME", "TMPDIR"}) {
            const QString path = root + u'/' + QString::fromLatin1(folder);
            ASSERT_TRUE(QDir().mkpath(path));
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            env.insert(QString::fromLatin1(folder), path);
        }
        for (const char* gone :
             {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "VORNIX_DATA_DIR"})
            env.remove(QString::fromLatin1(gone));
        for (const QString& entry : c.environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"), c.arguments);
        ASSERT_TRUE(app.waitForStarted()) << app.errorString().toStdString();
        if (!app.waitForFinished(30000)) {
            app.kill();
            app.waitForFinished(5000);
            ADD_FAILURE() << "the launch did not end by itself";
            continue;
        }
        const QByteArray out = app.readAllStandardOutput();
        const QByteArray err = app.readAllStandardError();
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << err.constData();
        EXPECT_EQ(app.exitCode(), c.exitCode) << out.constData() << err.constData();
        if (c.out.isEmpty()) {
            EXPECT_TRUE(out.isEmpty()) << out.constData();
        } else {
            EXPECT_TRUE(out.startsWith(c.out) || out.contains(c.out)) << out.constData();
        }
        if (!c.err.isEmpty()) {
            EXPECT_TRUE(err.contains(c.err)) << err.constData();
        }
        EXPECT_TRUE(vornix::test::crashReportsUnder(root).isEmpty());
        // Nothing was started: the launch said nothing of its own, wrote nothing to the state
        // folder and took no instance lock.
        EXPECT_FALSE(out.contains("[App]") || err.contains("[App]")) << out.constData() << err.constData();
        EXPECT_TRUE(QDir(root + QStringLiteral("/XDG_STATE_HOME")).isEmpty());
        EXPECT_TRUE(QDir(root + QStringLiteral("/XDG_RUNTIME_DIR")).isEmpty());
    }
}
