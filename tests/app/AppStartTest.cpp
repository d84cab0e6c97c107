// The application process itself: what it prints and logs at start lands where the logs belong.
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
QByteArray launchUntil(const QString& bus, const QByteArray& line)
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
    app.start(qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/app/vornix"), {});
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
        connection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        const QByteArray without =
            launchUntil(address, "[App] Notification permission: denied \xe2\x80\x94 no notification service");
        EXPECT_EQ(without.count("[App] Notification permission:"), 1);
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

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("VORNIX_DATA_DIR"));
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
    EXPECT_TRUE(app.readAllStandardOutput().contains("[App] Vornix launched")) << "standard output keeps its lines too";
}
