// The meeting-ready announcer on its own: sent at once, held until the subscription, dropped.
#include "VornixCore/session/MeetingReadyAnnouncer.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace vornix::session {
namespace {

using vornix::test::logged;

// A signalling connection that records what it sends.
struct Link final : MeetingReadyLink {
    // The flag is a plain field the test flips by hand. Flipping it tells the announcer nothing;
    // that takes a call to signalingDidSubscribe.
    bool signalingSubscribed() const override { return subscribed; }
    void sendMeetingReady(const QString& sessionId) override { sent << sessionId; }
    bool subscribed = false;
    QStringList sent;
};

class Announcer : public ::testing::Test {
protected:
    platform::LogCapture logs;
    Link link;
    // Both references alias fields of link, and members initialise in declaration order, so link
    // has to stay above them and above the announcer.
    bool& subscribed = link.subscribed;
    QStringList& sent = link.sent;
    MeetingReadyAnnouncer announcer{link};
};

TEST_F(Announcer, SendsAtOnceWhenSubscribed)
{
    subscribed = true;
    announcer.announce(QStringLiteral("s1"));
    EXPECT_EQ(sent, QStringList{QStringLiteral("s1")});
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] meetingReadySent session=s1")));
    announcer.signalingDidSubscribe(); // nothing is held to send again
    EXPECT_EQ(sent, QStringList{QStringLiteral("s1")});
}

TEST_F(Announcer, HoldsTheLatestIdUntilTheSubscriptionAndSendsItOnce)
{
    announcer.announce(QStringLiteral("s1"));
    // The second id replaces the first rather than queueing behind it: s1 then s2 ends with a
    // single send, of s2.
    announcer.announce(QStringLiteral("s2"));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Meeting] meeting_ready held — socket not subscribed yet, session=s2")));
    announcer.signalingDidSubscribe(); // still not subscribed: keeps holding
    EXPECT_TRUE(sent.isEmpty());
    subscribed = true;
    announcer.signalingDidSubscribe();
    // The repeated notice shows that sending also clears the held id. Otherwise s2 would go out
    // twice and the log count below would be 2.
    announcer.signalingDidSubscribe();
    EXPECT_EQ(sent, QStringList{QStringLiteral("s2")});
    EXPECT_EQ(logs.count(QStringLiteral("[E2E] meetingReadySent")), 1);
}

TEST_F(Announcer, LeavingBeforeTheSubscriptionDropsTheHeldId)
{
    // With nothing held, cancel is silent; the drop line appears only when an id is really lost.
    announcer.cancel();
    EXPECT_TRUE(logs.lines().isEmpty());
    announcer.announce(QStringLiteral("s1"));
    announcer.cancel();
    EXPECT_TRUE(logged(
        logs, QStringLiteral("[Meeting] meeting_ready dropped — left before the socket subscribed, session=s1")));
    subscribed = true;
    announcer.signalingDidSubscribe();
    EXPECT_TRUE(sent.isEmpty());
}

} // namespace
} // namespace vornix::session
