// The display-sleep hold against a screen saver service of our own on a private D-Bus daemon: the
// calls it gets, a caller that never waits for the answer, and each way a hold is not had.
#include "Platform/DisplaySleep.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <mutex>

using vornix::platform::DisplaySleepInhibitor;
using vornix::platform::LogCapture;
using vornix::platform::ScreenSaverInhibitor;
using vornix::test::waitUntil;

namespace {

// Plays the desktop's screen saver: records each call and answers it (at once, or when told).
class ScreenSaverService final : public QDBusVirtualObject {
public:
    enum class Answer { cookie, later, wrongShape };

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        std::lock_guard lock(m_lock);
        QStringList words{message.member()};
        for (const auto& argument : message.arguments()) {
            words << argument.toString();
        }
        m_calls << words.join(QLatin1Char(' '));
        QDBusMessage reply;
        if (message.member() != QLatin1String("Inhibit")) {
            reply = message.createReply();
        } else if (answer == Answer::wrongShape) {
            reply = message.createReply(QVariant(QStringLiteral("not a cookie")));
        } else {
            reply = message.createReply(QVariant::fromValue(quint32(m_nextCookie++)));
        }
        if (answer == Answer::later && message.member() == QLatin1String("Inhibit")) {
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
    // Sends the answers held back so far.
    void answerNow(QDBusConnection& connection)
    {
        std::lock_guard lock(m_lock);
        for (const auto& reply : m_held) {
            connection.send(reply);
        }
        m_held.clear();
    }

    Answer answer = Answer::cookie;

private:
    mutable std::mutex m_lock; // calls may come in on the bus's own thread
    QStringList m_calls;
    std::vector<QDBusMessage> m_held;
    quint32 m_nextCookie = 41;
};

class DisplaySleepBus : public ::testing::Test {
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

    // The service takes its name on the bus.
    void serve()
    {
        ASSERT_TRUE(m_service->registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &service));
        ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    QDBusConnection appBus() const { return QDBusConnection::connectToBus(m_address, kAppConnection); }

    // Asks for a hold and waits for the answer.
    static std::optional<quint32> hold(DisplaySleepInhibitor& inhibitor, const QString& reason)
    {
        bool answered = false;
        std::optional<quint32> id;
        inhibitor.inhibit(reason, [&](std::optional<quint32> given) {
            answered = true;
            id = given;
        });
        EXPECT_TRUE(waitUntil([&] { return answered; }));
        return id;
    }

    static inline const QString kServiceConnection = QStringLiteral("screensaver");
    static inline const QString kAppConnection = QStringLiteral("app");
    vornix::test::PrivateBus m_bus;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_service;
    ScreenSaverService service;
};

} // namespace

TEST_F(DisplaySleepBus, AHoldIsTakenUnderTheAppsNameAndEndedWithItsCookie)
{
    serve();
    ScreenSaverInhibitor inhibitor(appBus());
    const auto first = hold(inhibitor, QStringLiteral("Vornix is viewing a shared screen"));
    ASSERT_EQ(first, 41u);
    const auto second = hold(inhibitor, QStringLiteral("again"));
    ASSERT_EQ(second, 42u);
    inhibitor.uninhibit(*first);
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 3; }));
    EXPECT_EQ(service.calls(), (QStringList{QStringLiteral("Inhibit Vornix Vornix is viewing a shared screen"),
                                            QStringLiteral("Inhibit Vornix again"), QStringLiteral("UnInhibit 41")}));
}

// The service is served on this very thread's event loop: a caller that waited for the answer
// would never see it come.
TEST_F(DisplaySleepBus, TheCallerGoesOnWhileTheServiceHasNotAnswered)
{
    service.answer = ScreenSaverService::Answer::later;
    serve();
    ScreenSaverInhibitor inhibitor(appBus());
    std::optional<std::optional<quint32>> answer;
    inhibitor.inhibit(QStringLiteral("watching"), [&](std::optional<quint32> id) { answer = id; });
    EXPECT_FALSE(answer.has_value()) << "answered before returning";
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 1; }));
    // A second call's round trip through the same service is the barrier: the first is still open.
    service.answer = ScreenSaverService::Answer::cookie;
    inhibitor.uninhibit(7);
    ASSERT_TRUE(waitUntil([&] { return service.calls().size() == 2; }));
    EXPECT_FALSE(answer.has_value());
    service.answerNow(*m_service);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, 41u);
}

// Each way of getting no hold answers none, on a later turn, and says why once however often it
// is asked.
TEST_F(DisplaySleepBus, NoHoldIsAnsweredAndExplainedOnce)
{
    struct Case {
        const char* name;
        bool served;
        ScreenSaverService::Answer answer;
        bool connected;
        const char* why;
    };
    const Case cases[] = {
        {"no service owns the name", false, ScreenSaverService::Answer::cookie, true, "ServiceUnknown"},
        {"an answer without a cookie", true, ScreenSaverService::Answer::wrongShape, true, "InvalidSignature"},
        {"no session bus", false, ScreenSaverService::Answer::cookie, false, "no session bus"},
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
        ScreenSaverInhibitor inhibitor(bus);
        LogCapture capture;
        bool answeredAtOnce = false;
        bool answered = false;
        std::optional<quint32> id = 0;
        inhibitor.inhibit(QStringLiteral("watching"), [&](std::optional<quint32> given) {
            answered = true;
            id = given;
        });
        answeredAtOnce = answered;
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        EXPECT_FALSE(answeredAtOnce);
        EXPECT_EQ(id, std::nullopt);
        EXPECT_EQ(hold(inhibitor, QStringLiteral("watching")), std::nullopt);
        EXPECT_EQ(capture.count(QStringLiteral("[Platform] display sleep hold unavailable")), 1)
            << capture.dump().toStdString();
        EXPECT_TRUE(capture.contains(QString::fromLatin1(c.why))) << capture.dump().toStdString();
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }
}
