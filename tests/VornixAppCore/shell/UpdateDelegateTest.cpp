// The updater's delegate: its published status for each callback, the version row's texts, the
// checks it starts, and an install held while a call runs, run 2.0 s after the call is idle, and
// held again when a call starts within those 2 s. Time is the manual clock; the call state is a
// flag with its change notification posted on a private centre.
#include "VornixAppCore/shell/UpdateDelegate.h"

#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::shell;

namespace {

// Stands for the call on both of the delegate's inputs: the flag it asks for and the notification
// it listens to. Writing idle directly, without set(), changes the answer but tells nobody, which
// one test uses on purpose.
class Call {
public:
    bool idle = true;
    platform::NotificationCenter center;
    void set(bool isIdle)
    {
        // The flag changes before the post, so a listener that asks during the notification gets
        // the new value.
        idle = isIdle;
        center.post(vornixCallStateChanged);
    }
};

update::UpdateItem item(const char* version)
{
    return update::UpdateItem{QString::fromLatin1(version), QUrl(QStringLiteral("https://h/a")), 1, {}};
}

// A transport that never answers (a check stays in progress) and records what was asked.
class SilentTransport final : public update::UpdateTransport {
public:
    int fetches = 0;
    void fetch(const QUrl&, qint64, Done) override { ++fetches; }
};

// Needed to construct an Updater. The installs counted in these tests are the callbacks handed to
// the delegate, and as the transport never delivers anything, no download gets as far as this
// class.
class NoInstaller final : public update::UpdateInstaller {
public:
    bool canInstall() const override { return true; }
    std::optional<QString> install(const QByteArray&, const update::UpdateItem&) override { return std::nullopt; }
};

} // namespace

// Walks one delegate through its callbacks, where the result depends on the status before each
// one, then checks the row texts as plain functions of status and version.
TEST(UpdateDelegateTest, CallbacksBecomeTheStatusAndTheRowsTexts)
{
    platform::ManualClock clock;
    Call call;
    UpdateDelegate delegate([&] { return call.idle; }, clock, call.center);
    EXPECT_EQ(delegate.status(), UpdateStatus::idle());
    int changes = 0;
    QObject::connect(&delegate, &UpdateDelegate::statusChanged, [&] { ++changes; });

    // Set directly because the effect of an abort depends on the current status: checking becomes
    // failed, downloading becomes idle, and available stays as it is.
    delegate.setStatus(UpdateStatus::checking());
    delegate.updaterDidAbort(QStringLiteral("x"));
    EXPECT_EQ(delegate.status(), UpdateStatus::failed()) << "an aborted check";
    delegate.updaterDidFindValidUpdate(item("2.0"));
    EXPECT_EQ(delegate.status(), UpdateStatus::available(QStringLiteral("2.0")));
    delegate.updaterDidAbort(QStringLiteral("x"));
    EXPECT_EQ(delegate.status(), UpdateStatus::available(QStringLiteral("2.0"))) << "other states stay";
    delegate.updaterWillDownloadUpdate(item("2.0"));
    EXPECT_EQ(delegate.status(), UpdateStatus::downloading());
    delegate.updaterDidAbort(QStringLiteral("x"));
    EXPECT_EQ(delegate.status(), UpdateStatus::idle()) << "an aborted download";
    delegate.updaterDidNotFindUpdate();
    EXPECT_EQ(delegate.status(), UpdateStatus::upToDate());
    delegate.updaterWillInstallUpdate(item("2.0"));
    EXPECT_EQ(delegate.status(), UpdateStatus::readyToInstall(QStringLiteral("2.0")));
    delegate.updaterDidNotFindUpdate();
    EXPECT_EQ(delegate.status(), UpdateStatus::readyToInstall(QStringLiteral("2.0"))) << "an update ready stays";
    // Nine calls were made, but the abort while available and the late "not found" left the status
    // alone, so 9 - 2 = 7 signals are expected. A signal for an unchanged status would break the
    // count.
    EXPECT_EQ(changes, 7);
    // Equality includes the version, so moving from one available version to another counts as a
    // different status.
    EXPECT_NE(UpdateStatus::available(QStringLiteral("1")), UpdateStatus::available(QStringLiteral("2")));

    struct Row {
        UpdateStatus status;
        QString primary;
        QString secondary;
    };
    // A fixed version keeps the expected texts independent of the build's own, which is just
    // checked for not being empty at the end.
    const QString v = QStringLiteral("1.4.0");
    const std::vector<Row> rows{
        {UpdateStatus::available(QStringLiteral("1.5.0")), QStringLiteral("Update available"),
         QStringLiteral("1.4.0 \u2192 1.5.0")},
        {UpdateStatus::readyToInstall(QStringLiteral("1.5.0")), QStringLiteral("Update ready"),
         QStringLiteral("1.4.0 \u2192 1.5.0")},
        {UpdateStatus::downloading(), QStringLiteral("Downloading update\u2026"),
         QStringLiteral("Installs on next restart")},
        {UpdateStatus::idle(), QStringLiteral("Version 1.4.0"), QStringLiteral("Check for updates")},
        {UpdateStatus::checking(), QStringLiteral("Version 1.4.0"), QStringLiteral("Checking for updates\u2026")},
        {UpdateStatus::upToDate(), QStringLiteral("Version 1.4.0"), QStringLiteral("You're up to date")},
        {UpdateStatus::failed(), QStringLiteral("Version 1.4.0"), QStringLiteral("Couldn't check \u2014 retry")},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SidebarVersionRowCopy::primary(row.status, v), row.primary);
        EXPECT_EQ(SidebarVersionRowCopy::secondary(row.status, v), row.secondary);
    }
    EXPECT_FALSE(UpdateDelegate::currentVersion().isEmpty());
}

TEST(UpdateDelegateTest, AnInstallOfferedDuringACallWaitsForTheCallAndTwoSeconds)
{
    platform::ManualClock clock;
    Call call;
    UpdateDelegate delegate([&] { return call.idle; }, clock, call.center);
    int installs = 0;

    // No call: at once.
    EXPECT_TRUE(delegate.updaterWillInstallUpdateOnQuit(item("2.0"), [&] { ++installs; }));
    // The clock has not moved, so the callback must have run inside the call above and not through
    // a timer of zero or more seconds.
    EXPECT_EQ(installs, 1);
    EXPECT_FALSE(delegate.hasPendingInstall());

    platform::LogCapture capture;
    call.set(false);
    // The return value is true here as well, although nothing is installed yet. Callers can't tell
    // a held install from one already run by it; hasPendingInstall() shows the difference.
    EXPECT_TRUE(delegate.updaterWillInstallUpdateOnQuit(item("2.1"), [&] { ++installs; }));
    EXPECT_EQ(installs, 1) << "held while the call runs";
    EXPECT_TRUE(delegate.hasPendingInstall());
    EXPECT_EQ(delegate.status(), UpdateStatus::readyToInstall(QStringLiteral("2.1")));
    EXPECT_TRUE(test::logged(capture, QStringLiteral("[Update] install of 2.1 held until the call ends")));

    // A call-state notification alone must not start the delay; the delegate has to look at the
    // flag. Ten seconds is five times the delay, so a timer started by mistake would have fired.
    call.set(false); // another change, still in a call
    clock.advance(10.0);
    EXPECT_EQ(installs, 1);

    call.set(true);
    // 1.9 s and then 0.1 s put the checks on both sides of the 2.0 s limit, counted from the
    // moment the call became idle.
    clock.advance(1.9);
    EXPECT_EQ(installs, 1) << "not before 2.0 s";
    clock.advance(0.1);
    EXPECT_EQ(installs, 2);
    EXPECT_FALSE(delegate.hasPendingInstall());
    // Another idle notification after the install must find nothing left to run and must not leave
    // a timer behind.
    call.set(true);
    clock.advance(10.0);
    EXPECT_EQ(installs, 2) << "runs once";
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(UpdateDelegateTest, ACallStartedInTheTwoSecondsHoldsTheInstallAgain)
{
    platform::ManualClock clock;
    Call call;
    UpdateDelegate delegate([&] { return call.idle; }, clock, call.center);
    // Separate counters show which of the two offers ran; one shared counter could not tell a
    // replaced offer from a kept one.
    int first = 0;
    int second = 0;
    call.set(false);
    delegate.updaterWillInstallUpdateOnQuit(item("2.0"), [&] { ++first; });
    delegate.updaterWillInstallUpdateOnQuit(item("2.1"), [&] { ++second; });

    platform::LogCapture capture;
    call.set(true);
    clock.advance(1.0);
    // The flag is changed without a notification, so the delegate can notice the new call only by
    // asking again when the delay runs out. This pins that last check before the install.
    call.idle = false; // a new call rings before the delay ends
    clock.advance(1.0);
    EXPECT_EQ(first + second, 0) << "an install now would cut the new call";
    EXPECT_TRUE(test::logged(capture, QStringLiteral("[Update] install held again — a call started")));
    EXPECT_TRUE(delegate.hasPendingInstall());

    // The end of the second call starts a full new delay. The 2 s already spent do not count, and
    // the install held since then is the later offer.
    call.set(true);
    clock.advance(2.0);
    EXPECT_EQ(first, 0) << "the later offer replaced the earlier one";
    EXPECT_EQ(second, 1);
}

TEST(UpdateDelegateTest, TheRowInstallsAHeldUpdateAtOnceAndOtherwiseChecks)
{
    platform::ManualClock clock;
    Call call;
    UpdateDelegate delegate([&] { return call.idle; }, clock, call.center);
    // Transport, installer and delegate are declared before the updater that uses them, so they
    // are destroyed after it.
    SilentTransport transport;
    NoInstaller installer;
    update::Updater updater(
        {QUrl(QStringLiteral("https://updates.invalid/feed.json")), QByteArray(32, 'k'), QStringLiteral("1.0")},
        transport, installer);
    // The link goes both ways: the delegate needs the updater to start checks, and the updater
    // reports its progress to the delegate.
    delegate.setUpdater(&updater);
    updater.setDelegate(&delegate);

    int installs = 0;
    call.set(false);
    delegate.updaterWillInstallUpdateOnQuit(item("2.0"), [&] { ++installs; });
    delegate.refreshOnDashboardOpen();
    EXPECT_EQ(transport.fetches, 0) << "no check while an install waits";
    // The call is still running at this point, since idle was last set to false. A direct request
    // from the row therefore skips both the wait for the call and the 2 s.
    delegate.installPendingUpdate();
    EXPECT_EQ(installs, 1) << "at once, without the delay";
    // The end of the call would normally start the delay. The count staying at 1 shows that the
    // install was taken out of the slot when it ran.
    call.set(true);
    clock.advance(5.0);
    EXPECT_EQ(installs, 1);

    // Armed but not yet run: the row still installs at once, and only once.
    call.set(false);
    delegate.updaterWillInstallUpdateOnQuit(item("2.1"), [&] { ++installs; });
    // Starts the 2 s delay, so the request below comes while a timer is pending. That timer must
    // not run the install a second time, which would bring the count to 3.
    call.set(true);
    delegate.installPendingUpdate();
    clock.advance(5.0);
    EXPECT_EQ(installs, 2);

    delegate.setStatus(UpdateStatus::downloading());
    delegate.refreshOnDashboardOpen();
    EXPECT_EQ(transport.fetches, 0) << "no check during a download";

    // The status must be put back first, because the downloading status set above would keep
    // blocking the check.
    delegate.setStatus(UpdateStatus::idle());
    delegate.refreshOnDashboardOpen();
    EXPECT_EQ(delegate.status(), UpdateStatus::checking());
    EXPECT_EQ(transport.fetches, 1);
    delegate.refreshOnDashboardOpen();
    EXPECT_EQ(transport.fetches, 1) << "no second check while one is in progress";

    // The first updater is still in its check, as the transport never answers. A new one has no
    // check in progress and can start one. It shares the transport, so the fetch count goes on
    // from 1 to 2.
    update::Updater idleUpdater(
        {QUrl(QStringLiteral("https://updates.invalid/feed.json")), QByteArray(32, 'k'), QStringLiteral("1.0")},
        transport, installer);
    delegate.setUpdater(&idleUpdater);
    // The status says that an update is available, yet no install callback is held, because 2.1
    // has already run. The request must then fall back to a check.
    delegate.setStatus(UpdateStatus::available(QStringLiteral("2.2")));
    delegate.installPendingUpdate();
    EXPECT_EQ(delegate.status(), UpdateStatus::checking()) << "nothing held: the user's check starts";
    EXPECT_EQ(transport.fetches, 2);
}
