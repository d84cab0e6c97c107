// Whether a Wayland desktop takes a controlling peer's input is its remote-desktop portal's word:
// keyboard and pointer both offered, one of them only, or no such portal on the bus. The portal
// here is the test's own on a private bus, answering the property the desktop's would.
#include "Platform/portal/RemoteDesktopDevices.h"

#include "support/LogCapture.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace {

using vornix::platform::InjectionSupport;
using vornix::platform::portal::RemoteDesktopDevices;
using vornix::test::waitUntil;

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal's object: Properties.Get of RemoteDesktop's AvailableDeviceTypes, nothing else.
class FakePortal final : public QDBusVirtualObject {
public:
    explicit FakePortal(std::optional<uint> types) : m_types(types) {}
    std::atomic<int> asked{0};
    bool silent = false; // takes the call and never answers it (main thread)

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        ++asked;
        if (silent) {
            message.setDelayedReply(true);
            return true;
        }
        const auto args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")
            && message.member() == QLatin1String("Get") && args.size() == 2
            && args[0].toString() == QLatin1String("org.freedesktop.portal.RemoteDesktop")
            && args[1].toString() == QLatin1String("AvailableDeviceTypes") && m_types) {
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(*m_types))));
        }
        // A portal of the desktop's without the remote-desktop part answers as the real one does.
        return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                        QStringLiteral("No such interface")));
    }
    QString introspect(const QString&) const override { return {}; }

private:
    std::optional<uint> m_types;
};

class RemoteDesktopDevicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_address = m_bus.start();
        ASSERT_FALSE(m_address.isEmpty()) << "dbus-daemon is needed for this test";
        for (const QString& name : {kPortalConnection, kAppConnection})
            ASSERT_TRUE(QDBusConnection::connectToBus(m_address, name).isConnected());
    }
    void TearDown() override
    {
        for (const QString& name : {kPortalConnection, kAppConnection})
            QDBusConnection::disconnectFromBus(name);
    }

    static QDBusConnection bus(const QString& name) { return QDBusConnection(name); }

    // The answer of a fresh read on the app's connection, waited for.
    static std::optional<InjectionSupport> answer()
    {
        RemoteDesktopDevices devices(bus(kAppConnection));
        std::optional<InjectionSupport> support;
        waitUntil([&] { return (support = devices.support()).has_value(); }, 15000);
        return support;
    }

    static inline const QString kPortalConnection = QStringLiteral("portal");
    static inline const QString kAppConnection = QStringLiteral("app");
    vornix::test::PrivateBus m_bus;
    QString m_address;
};

TEST_F(RemoteDesktopDevicesTest, InputIsPossibleOnlyWhereThePortalOffersBothKeyboardAndPointer)
{
    const struct {
        const char* what;
        std::optional<uint> types; // none: the desktop's portal has no remote-desktop part
        bool available;
        const char* reason;
    } cases[] = {
        {"keyboard and pointer", 3u, true, ""},
        {"keyboard, pointer and touch", 7u, true, ""},
        {"pointer only", 2u, false, "this desktop's remote-desktop portal offers no keyboard"},
        {"keyboard only", 1u, false, "this desktop's remote-desktop portal offers no pointer"},
        {"nothing", 0u, false, "this desktop's remote-desktop portal offers neither a keyboard nor a pointer"},
        {"no remote-desktop part", std::nullopt, false,
         "this Wayland session offers no desktop portal for remote input "
         "(org.freedesktop.DBus.Error.UnknownProperty)"},
    };
    ASSERT_TRUE(bus(kPortalConnection).registerService(kPortal));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakePortal portal(c.types);
        ASSERT_TRUE(bus(kPortalConnection).registerVirtualObject(kPortalPath, &portal));
        const auto support = answer();
        bus(kPortalConnection).unregisterObject(kPortalPath);
        ASSERT_TRUE(support.has_value());
        EXPECT_EQ(support->available, c.available);
        EXPECT_EQ(support->reason, QString::fromUtf8(c.reason));
        EXPECT_EQ(portal.asked.load(), 1) << "one read, then the answer is kept";
    }
}

TEST_F(RemoteDesktopDevicesTest, ADesktopWithoutThePortalSaysSo)
{
    const auto support = answer();
    ASSERT_TRUE(support.has_value());
    EXPECT_FALSE(support->available);
    EXPECT_EQ(support->reason, QStringLiteral("this Wayland session offers no desktop portal for remote input "
                                              "(org.freedesktop.DBus.Error.ServiceUnknown)"));

    // Without a bus at all, the answer is there at once.
    RemoteDesktopDevices noBus{QDBusConnection(QStringLiteral("never connected"))};
    const auto none = noBus.support();
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->available);
    EXPECT_EQ(none->reason, QStringLiteral("this Wayland session offers no desktop portal for remote input"));
}

// A portal that does not answer within the read's time (a desktop still starting it) leaves the
// answer open, and the next question reads again.
TEST_F(RemoteDesktopDevicesTest, APortalTooSlowToAnswerIsAskedAgain)
{
    ASSERT_TRUE(bus(kPortalConnection).registerService(kPortal));
    FakePortal portal(3u);
    portal.silent = true;
    ASSERT_TRUE(bus(kPortalConnection).registerVirtualObject(kPortalPath, &portal));
    vornix::platform::LogCapture log;
    RemoteDesktopDevices devices(bus(kAppConnection), 300);
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("did not answer in 300 ms")); }, 15000))
        << log.dump().toStdString();
    EXPECT_EQ(portal.asked.load(), 1);

    portal.silent = false;
    std::optional<InjectionSupport> support;
    ASSERT_TRUE(waitUntil([&] { return (support = devices.support()).has_value(); }, 15000));
    EXPECT_TRUE(support->available);
    EXPECT_EQ(portal.asked.load(), 2);
    bus(kPortalConnection).unregisterObject(kPortalPath);
}

} // namespace
