// A screen cast's portal session ends when the desktop says so: the portal's Closed signal on the
// session's own path (the desktop's Stop, the monitor gone) ends it, and its stream is lost from
// then on. A Closed sent by anyone but the portal, or for another session, ends nothing.
#include "Platform/portal/PipeWireScreenGrabber.h"

#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include <memory>

namespace {

using vornix::platform::portal::ScreenCastSession;
using vornix::test::waitUntil;

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kFirst = QStringLiteral("/org/freedesktop/portal/desktop/session/1_7/vornix_session1");
const QString kSecond = QStringLiteral("/org/freedesktop/portal/desktop/session/1_7/vornix_session2");

class PortalSessionEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_address = m_bus.start();
        ASSERT_FALSE(m_address.isEmpty()) << "dbus-daemon is needed for this test";
        for (const QString& name : {kPortalConnection, kStrangerConnection, kAppConnection})
            ASSERT_TRUE(QDBusConnection::connectToBus(m_address, name).isConnected());
        ASSERT_TRUE(bus(kPortalConnection).registerService(kPortal));
    }
    void TearDown() override
    {
        for (const QString& name : {kPortalConnection, kStrangerConnection, kAppConnection})
            QDBusConnection::disconnectFromBus(name);
    }

    static QDBusConnection bus(const QString& name) { return QDBusConnection(name); }

    static bool sendClosed(const QString& from, const QString& session)
    {
        QDBusMessage closed = QDBusMessage::createSignal(session, QStringLiteral("org.freedesktop.portal.Session"),
                                                         QStringLiteral("Closed"));
        closed.setArguments({QVariantMap{}});
        return bus(from).send(closed);
    }

    static inline const QString kPortalConnection = QStringLiteral("portal");
    static inline const QString kStrangerConnection = QStringLiteral("stranger");
    static inline const QString kAppConnection = QStringLiteral("app");
    vornix::test::PrivateBus m_bus;
    QString m_address;
};

TEST_F(PortalSessionEnd, ThePortalsClosedEndsThatSessionAlone)
{
    const auto first = std::make_unique<ScreenCastSession>(-1, kFirst, bus(kAppConnection));
    const auto second = std::make_unique<ScreenCastSession>(-1, kSecond, bus(kAppConnection));
    EXPECT_FALSE(first->ended());

    // A stranger's Closed for the first session, then (as the barrier) the portal's for the second.
    ASSERT_TRUE(sendClosed(kStrangerConnection, kFirst));
    const QDBusMessage ping =
        bus(kStrangerConnection)
            .call(QDBusMessage::createMethodCall(bus(kAppConnection).baseService(), QStringLiteral("/"),
                                                 QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    ASSERT_NE(ping.type(), QDBusMessage::ErrorMessage) << ping.errorMessage().toStdString();
    ASSERT_TRUE(sendClosed(kPortalConnection, kSecond));
    ASSERT_TRUE(waitUntil([&] { return second->ended(); }, 15000));
    EXPECT_FALSE(first->ended()) << "only the portal speaks for its sessions";

    ASSERT_TRUE(sendClosed(kPortalConnection, kFirst));
    EXPECT_TRUE(waitUntil([&] { return first->ended(); }, 15000));
}

} // namespace
