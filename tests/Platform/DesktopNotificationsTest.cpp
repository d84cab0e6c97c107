// Desktop notices against a notification service of our own on a private D-Bus daemon: what the
// service is handed, a caller that never waits for the answer, and each way a notice is not shown.
#include "Platform/DesktopNotifications.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <mutex>

using vornix::platform::DesktopNotifications;
using vornix::platform::LogCapture;
using vornix::test::waitUntil;

namespace {

// Plays the desktop's notification daemon: records each call and answers it (at once, or when told).
class NotificationService final : public QDBusVirtualObject {
public:
    enum class Answer { id, later, wrongShape };

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        std::lock_guard lock(m_lock);
        QStringList words{message.member()};
        for (const auto& argument : message.arguments()) {
            if (argument.canConvert<QDBusArgument>()) {
                words << QStringLiteral("<%1>").arg(argument.value<QDBusArgument>().currentSignature());
            } else {
                words << argument.toString();
            }
        }
        m_calls << words.join(QLatin1Char('|'));
        QDBusMessage reply;
        if (message.member() == QLatin1String("GetServerInformation")) {
            reply = message.createReply(QVariantList{QStringLiteral("recorder"), QStringLiteral("tests"),
                                                     QStringLiteral("1"), QStringLiteral("1.2")});
        } else if (answer == Answer::wrongShape) {
            reply = message.createReply(QVariant(QStringLiteral("not an id")));
        } else {
            reply = message.createReply(QVariant::fromValue(quint32(m_nextId++)));
        }
        if (answer == Answer::later && message.member() == QLatin1String("Notify")) {
            m_held.push_back(reply);
            return true;
        }
        QDBusConnection(connection).send(reply);
        return true;
    }

    QStringList calls() const
    {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    void answerNow(QDBusConnection& connection)
    {
        std::lock_guard lock(m_lock);
        for (const auto& reply : m_held) {
            connection.send(reply);
        }
        m_held.clear();
    }

    Answer answer = Answer::id;

private:
    mutable std::mutex m_lock; // calls may come in on the bus's own thread
    QStringList m_calls;
    std::vector<QDBusMessage> m_held;
    quint32 m_nextId = 7;
};

class DesktopNotificationsBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_address = m_bus.start();
        ASSERT_FALSE(m_address.isEmpty()) << "dbus-daemon is needed for this test";
        m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, kServiceConnection));
        ASSERT_TRUE(m_service->isConnected());
    }
    void TearDown() override
    {
        m_service.reset();
        QDBusConnection::disconnectFromBus(kServiceConnection);
        QDBusConnection::disconnectFromBus(kAppConnection);
    }

    void serve()
    {
        ASSERT_TRUE(m_service->registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), &service));
        ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    QDBusConnection appBus() const { return QDBusConnection::connectToBus(m_address, kAppConnection); }

    static bool post(DesktopNotifications& poster, const QString& title, const QString& body)
    {
        std::optional<bool> delivered;
        poster.post(title, body, [&](bool given) { delivered = given; });
        EXPECT_TRUE(waitUntil([&] { return delivered.has_value(); }));
        return delivered.value_or(false);
    }

    static inline const QString kServiceConnection = QStringLiteral("notifications");
    static inline const QString kAppConnection = QStringLiteral("app");
    vornix::test::PrivateBus m_bus;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_service;
    NotificationService service;
};

} // namespace

TEST_F(DesktopNotificationsBus, ANoticeIsShownUnderTheAppsNameWithItsTitleAndBody)
{
    serve();
    DesktopNotifications poster(appBus());
    EXPECT_TRUE(post(poster, QStringLiteral("Ada sent you a file"), QStringLiteral("plan.pdf · 2 MB")));
    ASSERT_EQ(service.calls().size(), 1);
    // Application, replaces-id 0, no icon, title, body, no actions, no hints, the desktop's own expiry.
    EXPECT_EQ(service.calls().front().toStdString(),
              QStringLiteral("Notify|Vornix|0||Ada sent you a file|plan.pdf · 2 MB||<a{sv}>|-1").toStdString());
}

TEST_F(DesktopNotificationsBus, APeersLongNameIsClippedBeforeItReachesTheDesktop)
{
    serve();
    DesktopNotifications poster(appBus());
    const QString longTitle(5000, QLatin1Char('t'));
    const QString longBody(50000, QLatin1Char('b'));
    EXPECT_TRUE(post(poster, longTitle, longBody));
    const auto words = service.calls().front().split(QLatin1Char('|'));
    EXPECT_EQ(words.at(4).size(), DesktopNotifications::maxTitleChars);
    EXPECT_EQ(words.at(5).size(), DesktopNotifications::maxBodyChars);
}

// The service is served on this very thread's event loop: a caller that waited for the answer
// would never see it come.
TEST_F(DesktopNotificationsBus, TheCallerGoesOnWhileTheServiceHasNotAnswered)
{
    service.answer = NotificationService::Answer::later;
    serve();
    DesktopNotifications poster(appBus());
    std::optional<bool> delivered;
    poster.post(QStringLiteral("title"), QStringLiteral("body"), [&](bool given) { delivered = given; });
    EXPECT_FALSE(delivered.has_value()) << "answered before returning";
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 1; }));
    // A second round trip through the same service is the barrier: the notice is still unanswered.
    std::optional<std::optional<QString>> server;
    poster.probe([&](std::optional<QString> name) { server = name; });
    ASSERT_TRUE(waitUntil([&] { return server.has_value(); }));
    EXPECT_EQ(*server, QStringLiteral("recorder"));
    EXPECT_FALSE(delivered.has_value());
    service.answerNow(*m_service);
    ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
    EXPECT_TRUE(*delivered);
}

// Each way of not showing the notice answers "not delivered" on a later turn (so the caller falls
// back to a toast), and says why once however often it is asked.
TEST_F(DesktopNotificationsBus, ANoticeNotShownIsAnsweredAndExplainedOnce)
{
    struct Case {
        const char* name;
        bool served;
        NotificationService::Answer answer;
        bool connected;
        const char* why;
    };
    const Case cases[] = {
        {"no service owns the name", false, NotificationService::Answer::id, true, "ServiceUnknown"},
        {"an answer without a notice id", true, NotificationService::Answer::wrongShape, true, "InvalidSignature"},
        {"no session bus", false, NotificationService::Answer::id, false, "no session bus"},
    };
    bool served = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer = c.answer;
        if (c.served && !served) {
            serve();
            served = true;
        }
        const auto bus = c.connected ? appBus()
                                     : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                     QStringLiteral("nowhere"));
        DesktopNotifications poster(bus);
        LogCapture capture;
        std::optional<bool> delivered;
        poster.post(QStringLiteral("t"), QStringLiteral("b"), [&](bool given) { delivered = given; });
        EXPECT_FALSE(delivered.has_value());
        ASSERT_TRUE(waitUntil([&] { return delivered.has_value(); }));
        EXPECT_FALSE(*delivered);
        EXPECT_FALSE(post(poster, QStringLiteral("t"), QStringLiteral("b")));
        EXPECT_EQ(capture.count(QStringLiteral("[Platform] desktop notifications unavailable")), 1)
            << capture.dump().toStdString();
        EXPECT_TRUE(capture.contains(QString::fromLatin1(c.why))) << capture.dump().toStdString();
        if (!c.served) {
            std::optional<std::optional<QString>> server;
            poster.probe([&](std::optional<QString> name) { server = name; });
            ASSERT_TRUE(waitUntil([&] { return server.has_value(); }));
            EXPECT_EQ(*server, std::nullopt);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }
}
