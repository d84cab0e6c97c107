// The power reading the codec rule is fed with: the kernel's supplies (a folder of our own) and the
// desktop's power-saver profile (a power-profiles service of our own on a private D-Bus daemon).
#include "Platform/PowerSupply.h"
#include "support/PrivateBus.h"
#include "support/TestUtil.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using vornix::platform::onMainsPower;
using vornix::platform::PowerSaverMode;
using vornix::test::waitUntil;

namespace {

// Checks two power readings against fakes: onMainsPower over temporary folders laid out like the
// kernel's supplies, and PowerSaverMode over a service on a private bus. The first test walks a
// table of machines, has writeSupply build each one's folder and compares the reading. The second
// stores a profile in ProfilesService, refreshes, waits for the answer count to rise and only then
// reads isOn(). The profile is written and read on different threads, so it sits behind a lock.
void writeSupply(const QString& root, const QString& name, const QByteArray& type, const QByteArray& online)
{
    QDir(root).mkpath(name);
    QFile t(root + QLatin1Char('/') + name + QStringLiteral("/type"));
    // A failed ASSERT returns from this helper only, so the calling test goes on with an
    // incomplete folder and a failure recorded.
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write(type + "\n");
    // An empty value means no "online" file at all, which is how the battery entries in the table
    // are set up.
    if (!online.isEmpty()) {
        QFile o(root + QLatin1Char('/') + name + QStringLiteral("/online"));
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write(online + "\n");
    }
}

TEST(PowerSupply, MainsPowerIsAnOnlineSupplyOrNoBatteryOfOurOwn)
{
    struct Supply {
        const char* name;
        QByteArray type;
        QByteArray online;
    };
    struct Case {
        const char* name;
        std::vector<Supply> supplies;
        // Optional like the reading itself, so a case compares against "known true" or "known
        // false" and an unknown reading matches neither.
        std::optional<bool> mains;
    };
    const Case cases[] = {
        {"a desktop without supplies", {}, true},
        {"a laptop plugged in", {{"AC", "Mains", "1"}, {"BAT0", "Battery", ""}}, true},
        {"a laptop on battery", {{"AC", "Mains", "0"}, {"BAT0", "Battery", ""}}, false},
        {"a laptop charging over USB-C", {{"ucsi", "USB", "1"}, {"BAT0", "Battery", ""}}, true},
        {"a laptop without a mains entry", {{"BAT0", "Battery", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, removed with it, so one machine's supplies never count for
        // the next.
        QTemporaryDir root;
        for (const auto& s : c.supplies) {
            writeSupply(root.path(), QString::fromLatin1(s.name), s.type, s.online);
        }
        EXPECT_EQ(onMainsPower(root.path()), c.mains);
    }
    // A folder that does not exist gives no answer, unlike the empty folder of the first case,
    // which counts as mains.
    EXPECT_EQ(onMainsPower(QStringLiteral("/nonexistent/power_supply")), std::nullopt);
}

// Answers the active profile as the power-profiles service does.
class ProfilesService final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const auto args = message.arguments();
        // The size is checked before at(1), which must not be called on a shorter list.
        if (message.member() != QLatin1String("Get") || args.size() != 2
            || args.at(1).toString() != QLatin1String("ActiveProfile")) {
            QDBusConnection(connection).send(message.createErrorReply(QDBusError::UnknownProperty, {}));
            // True tells QtDBus the call was dealt with; on false it would send an error reply of
            // its own.
            return true;
        }
        // Properties.Get returns a variant, so the string is wrapped in QDBusVariant; a bare
        // string would give the reply another signature.
        QDBusConnection(connection)
            .send(message.createReply(QVariant::fromValue(QDBusVariant(QString::fromStdString(profile.load())))));
        return true;
    }
    // The profile named in answers (set from the test's thread, read on the bus's).
    struct Profile {
        void store(std::string value)
        {
            std::lock_guard lock(m_lock);
            m_value = std::move(value);
        }
        std::string load() const
        {
            std::lock_guard lock(m_lock);
            return m_value;
        }

    private:
        mutable std::mutex m_lock;
        std::string m_value = "balanced";
    } profile;
};

TEST(PowerSupply, ThePowerSaverProfileIsReadWithoutWaitingAndFollowsEachRefresh)
{
    vornix::test::PrivateBus privateBus;
    const auto address = privateBus.start();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon is needed for this test";
    ProfilesService service;
    {
        auto serviceBus = QDBusConnection::connectToBus(address, QStringLiteral("profiles"));
        // The object goes up before the name is claimed, so whoever finds the name also finds the
        // object.
        ASSERT_TRUE(serviceBus.registerVirtualObject(QStringLiteral("/net/hadess/PowerProfiles"), &service));
        ASSERT_TRUE(serviceBus.registerService(QStringLiteral("net.hadess.PowerProfiles")));
        PowerSaverMode mode(QDBusConnection::connectToBus(address, QStringLiteral("app")));
        // The count must be unchanged when refresh() returns and one higher later, which shows the
        // call did not wait for its reply.
        const auto refreshed = [&](bool expected) {
            const int before = mode.answers();
            mode.refresh();
            EXPECT_EQ(mode.answers(), before) << "answered before returning";
            EXPECT_TRUE(waitUntil([&] { return mode.answers() == before + 1; }));
            return mode.isOn() == expected;
        };
        EXPECT_TRUE(refreshed(false));
        service.profile.store("power-saver");
        EXPECT_TRUE(refreshed(true));
        service.profile.store("performance");
        EXPECT_TRUE(refreshed(false));
        serviceBus.unregisterService(QStringLiteral("net.hadess.PowerProfiles"));
        // Had the call still reached the service, it would now read as on, so the expected "off"
        // can only come from the missing name. The failed call must still count as an answer, or
        // the wait would run out.
        service.profile.store("power-saver");
        EXPECT_TRUE(refreshed(false)) << "no service answering counts as off";
    }
    // The block above has dropped its connection objects by now; a connection stays open while one
    // still refers to it. `service` outlives both disconnects.
    QDBusConnection::disconnectFromBus(QStringLiteral("profiles"));
    QDBusConnection::disconnectFromBus(QStringLiteral("app"));
}

} // namespace
