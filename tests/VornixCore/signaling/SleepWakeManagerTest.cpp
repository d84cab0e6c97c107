// The sleep and wake relay against logind's real signal shape, on a private D-Bus daemon.
#include "VornixCore/signaling/SleepWakeManager.h"

#include "Platform/NotificationCenter.h"
#include "Platform/SleepWatcher.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

using vornix::platform::NotificationCenter;
using vornix::platform::ScopedObserver;
using vornix::platform::SleepWatcher;
using vornix::signaling::SleepWakeManager;
using vornix::test::waitUntil;

namespace {

// A bus of our own, where the test plays logind.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_address = m_bus.start();
        ASSERT_FALSE(m_address.isEmpty()) << "dbus-daemon is needed for this test";
        m_logind =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, QStringLiteral("logind")));
        ASSERT_TRUE(m_logind->isConnected());
        ASSERT_TRUE(m_logind->registerService(QStringLiteral("org.freedesktop.login1")));
    }
    void TearDown() override
    {
        m_logind.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
    }

    std::unique_ptr<SleepWakeManager> makeManager()
    {
        const QDBusConnection app = QDBusConnection::connectToBus(m_address, QStringLiteral("app"));
        return std::make_unique<SleepWakeManager>(std::make_unique<SleepWatcher>(app));
    }
    void prepareForSleep(bool start)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << start;
        ASSERT_TRUE(m_logind->send(signal));
    }

    vornix::test::PrivateBus m_bus;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_logind;
};

} // namespace

TEST_F(PrivateBus, EachAnnouncementPostsOnce)
{
    std::vector<QString> posts;
    ScopedObserver sleep(SleepWakeManager::willSleepNotification, [&](const auto& n) { posts.push_back(n.name); });
    ScopedObserver wake(SleepWakeManager::didWakeNotification, [&](const auto& n) { posts.push_back(n.name); });

    auto manager = makeManager();
    prepareForSleep(false); // a wake with no sleep before it
    prepareForSleep(true);
    prepareForSleep(true); // no filtering of repeats
    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return posts.size() == 4; }));
    EXPECT_EQ(posts,
              (std::vector<QString>{QStringLiteral("vornixSystemDidWake"), QStringLiteral("vornixSystemWillSleep"),
                                    QStringLiteral("vornixSystemWillSleep"), QStringLiteral("vornixSystemDidWake")}));

    // Gone: the next announcements post nothing. A watcher of the test's own on the same
    // connection hears them in the same turn the manager's would have.
    SleepWatcher barrier(QDBusConnection::connectToBus(m_address, QStringLiteral("app")));
    int heardWakes = 0;
    QObject::connect(&barrier, &SleepWatcher::didWake, &barrier, [&] { ++heardWakes; });
    manager.reset();
    prepareForSleep(true);
    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return heardWakes == 1; }));
    EXPECT_EQ(posts.size(), 4u);
}

TEST_F(PrivateBus, OnlyLogindIsBelieved)
{
    int posts = 0;
    ScopedObserver sleep(SleepWakeManager::willSleepNotification, [&](const auto&) { ++posts; });
    auto manager = makeManager();
    // The same signal from a connection that does not own logind's name is not an announcement.
    QDBusConnection impostor = QDBusConnection::connectToBus(m_address, QStringLiteral("impostor"));
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                   QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << true;
    impostor.send(signal);
    // A call answered on the same connection: the bus has routed the signal sent before it.
    impostor.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                 QStringLiteral("/org/freedesktop/DBus"),
                                                 QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
    // logind's own wake after it: once that is posted, the impostor's signal has been dealt with.
    int wakes = 0;
    ScopedObserver wake(SleepWakeManager::didWakeNotification, [&](const auto&) { ++wakes; });
    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([&] { return wakes == 1; }));
    EXPECT_EQ(posts, 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
}
