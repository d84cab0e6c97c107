// The incoming-call alert on the manual clock with a recording card and a scripted session: who
// the card shows, the 30 s automatic decline, and the card's answers.
#include <gtest/gtest.h>

#include "VornixAppCore/calls/IncomingCallAlert.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using callflow::CallState;
using callflow::Friend;
using calls::IncomingCallAlert;
using calls::IncomingCallContent;

// Stands in for the on-screen card. show() appends the content and raises onScreen, close() lowers
// it, so a test can ask both what was displayed over time and whether a card is up at this moment.
class RecordingCard final : public calls::IncomingCallCard {
public:
    void show(const IncomingCallContent& content) override
    {
        shown.push_back(content);
        onScreen = true;
    }
    void close() override
    {
        ++closes;
        onScreen = false;
    }
    std::vector<IncomingCallContent> shown;
    int closes = 0;
    bool onScreen = false;
};

class IncomingCallAlertTest : public ::testing::Test {
protected:
    // The call and the ringtone as the fixture scripts them.
    struct Session final : roles::IncomingCalls, calls::IncomingCallRinging {
        // Holds a reference to the fixture, whose members back the getters below. A test can
        // therefore change state, friends or participants in mid-run, and the next query from the
        // alert sees the change.
        explicit Session(IncomingCallAlertTest& test) : t(test) {}
        CallState callState() const override { return t.state; }
        std::vector<Friend> friends() const override { return t.friends; }
        QStringList pendingCallParticipants() const override { return t.participants; }
        // Joins id and name into one string, so a missed call from Ana reads "u1/Ana" and a single
        // comparison covers both.
        void recordMissedCall(const QString& id, const QString& name) override { t.missed << id + "/" + name; }
        void acceptIncomingCall() override
        {
            t.accepted = true;
            // Accepting takes the call out of ringing, as rejecting does below, so a later look at
            // callState() finds no ringing call.
            t.state = CallState::connecting();
        }
        void rejectIncomingCall(const std::optional<QString>& message) override
        {
            // An empty optional is a plain decline; a value is the text of a canned reply.
            t.rejections.push_back(message);
            t.state = CallState::idle();
        }
        void startRinging() override { t.ringing = true; }
        void stopRinging() override { t.ringing = false; }
        IncomingCallAlertTest& t;
    };

    // session is passed twice because it implements both roles the alert asks for, the call itself
    // and the ringtone. The alert is created in the body, when the members it is given have been
    // constructed.
    IncomingCallAlertTest() { alert = std::make_unique<IncomingCallAlert>(session, session, card, clock, center); }

    // Sets the state before calling the handler, because the handler reads callState() and ignores
    // a call that is not ringing. It goes around the notification center, which the first test
    // covers.
    void ring(const QString& id = QStringLiteral("u1"), const QString& name = QStringLiteral("Ana"))
    {
        state = CallState::ringing(id, name);
        alert->handleIncomingCall();
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    platform::NotificationCenter center;
    RecordingCard card;
    CallState state;
    // Ben is a contact without an avatar URL. That is a different way to an empty avatar than a
    // name missing from this list, such as Dee or Zed below.
    std::vector<Friend> friends = {
        {QStringLiteral("u1"), QStringLiteral("Ana"), Friend::Status::online,
         QUrl(QStringLiteral("https://a/ana.png"))},
        {QStringLiteral("u2"), QStringLiteral("Ben"), Friend::Status::online, std::nullopt},
        {QStringLiteral("u3"), QStringLiteral("Cy"), Friend::Status::online, QUrl(QStringLiteral("https://a/cy.png"))},
    };
    QStringList participants;
    QStringList missed;
    bool accepted = false;
    bool ringing = false;
    std::vector<std::optional<QString>> rejections;
    Session session{*this};
    // Declared last and so destroyed first, while the session, card, clock and center it was given
    // still exist.
    std::unique_ptr<IncomingCallAlert> alert;
};

TEST_F(IncomingCallAlertTest, TheNotificationShowsTheCallerFromTheContactsAndRings)
{
    state = CallState::ringing(QStringLiteral("u1"), QStringLiteral("Ana"));
    // Goes through the center instead of ring(), so the alert's own subscription is covered too.
    // No event loop runs here: the card must be shown by the time post() returns.
    center.post(vornixIncomingCall);
    // ASSERT rather than EXPECT, because the next line indexes the vector and must not run on an
    // empty one.
    ASSERT_EQ(card.shown.size(), 1u);
    const auto& c = card.shown[0];
    EXPECT_EQ(c.callerName, QStringLiteral("Ana"));
    EXPECT_EQ(c.callerId, QStringLiteral("u1"));
    EXPECT_EQ(c.callerAvatarURL, QUrl(QStringLiteral("https://a/ana.png")));
    EXPECT_EQ(c.title(), QStringLiteral("Ana"));
    EXPECT_EQ(c.subtitle(), QStringLiteral("wants to connect"));
    EXPECT_TRUE(ringing);
    // The clock has not moved since the notification, so the decline still has its full delay to
    // run.
    EXPECT_EQ(clock.nextDueIn(), platform::fromSeconds(IncomingCallAlert::autoRejectSeconds)) << "the decline waits";
    EXPECT_TRUE(logged(logs, QStringLiteral("[IncomingCallAlert] Showing panel for Ana, participants: []")));
}

TEST_F(IncomingCallAlertTest, GroupCallsAndStrangers)
{
    struct Case {
        const char* name;
        QString fromId;
        QString fromName;
        QStringList participants;
        QString title;
        QString subtitle;
        std::optional<QUrl> callerAvatar;
        std::vector<IncomingCallContent::Participant> pairs;
    };
    // Participants come as names without ids, so their avatars have to be found by name: Ana gets
    // her URL, while Ben (no picture) and Dee (no contact) both end as nullopt. With no
    // participant or a single one the title is the caller's name and the verb is "wants"; with
    // three the names are joined and it is "want".
    const std::vector<Case> cases = {
        {"a stranger",
         QStringLiteral("x9"),
         QStringLiteral("Zed"),
         {},
         QStringLiteral("Zed"),
         QStringLiteral("wants to connect"),
         std::nullopt,
         {}},
        {"one participant is one-to-one",
         QStringLiteral("u1"),
         QStringLiteral("Ana"),
         {QStringLiteral("Ana")},
         QStringLiteral("Ana"),
         QStringLiteral("wants to connect"),
         QUrl(QStringLiteral("https://a/ana.png")),
         {{QStringLiteral("Ana"), QUrl(QStringLiteral("https://a/ana.png"))}}},
        {"a group of three",
         QStringLiteral("u1"),
         QStringLiteral("Ana"),
         {QStringLiteral("Ana"), QStringLiteral("Ben"), QStringLiteral("Dee")},
         QStringLiteral("Ana and Ben and Dee"),
         QStringLiteral("want to connect"),
         QUrl(QStringLiteral("https://a/ana.png")),
         {{QStringLiteral("Ana"), QUrl(QStringLiteral("https://a/ana.png"))},
          {QStringLiteral("Ben"), std::nullopt},
          {QStringLiteral("Dee"), std::nullopt}}},
    };
    // The rows share one alert and no call is ended in between, so back() picks the content shown
    // for the newest ring.
    for (const auto& c : cases) {
        participants = c.participants;
        ring(c.fromId, c.fromName);
        const auto& shown = card.shown.back();
        EXPECT_EQ(shown.title(), c.title) << c.name;
        EXPECT_EQ(shown.subtitle(), c.subtitle) << c.name;
        EXPECT_EQ(shown.callerAvatarURL, c.callerAvatar) << c.name;
        EXPECT_EQ(shown.participants, c.pairs) << c.name;
    }
    EXPECT_TRUE(logged(logs, QStringLiteral(R"(participants: ["Ana", "Ben", "Dee"])")));
}

TEST_F(IncomingCallAlertTest, NobodyAnswersThirtySecondsAfterTheLastNotification)
{
    ring();
    clock.advance(10.0);
    ring(); // the same call again: one card, a fresh 30 s
    // This is 39.999 s after the first ring but 1 ms short of 30 s after the second. A first timer
    // left running would have gone off in the middle of this step.
    clock.advance(29.999);
    EXPECT_TRUE(rejections.empty());
    EXPECT_TRUE(card.onScreen);
    clock.advance(0.001);
    // A timeout leaves two traces: a missed-call entry and a decline without a message.
    EXPECT_EQ(missed, QStringList{QStringLiteral("u1/Ana")});
    ASSERT_EQ(rejections.size(), 1u);
    EXPECT_EQ(rejections[0], std::nullopt);
    EXPECT_FALSE(ringing);
    EXPECT_FALSE(card.onScreen);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(IncomingCallAlertTest, AnAnswerBeforeTheTimeLeavesNoLaterDecline)
{
    ring();
    clock.advance(29.0);
    alert->acceptTapped();
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(ringing);
    EXPECT_FALSE(card.onScreen);
    // One second was left on the decline when the call was accepted. The timer has to be cancelled
    // at that point, not just ignored later, or it would still count as pending here.
    EXPECT_EQ(clock.pendingCount(), 0);
    clock.advance(60.0);
    EXPECT_TRUE(rejections.empty());
    EXPECT_TRUE(missed.isEmpty());
}

TEST_F(IncomingCallAlertTest, ATimerThatOutlivesItsCallDoesNothing)
{
    ring();
    state = CallState::idle(); // the caller hung up; nobody closed the card here
    // The alert was not told that the call ended, so its timer still comes due. It has to look at
    // callState() again at that moment; otherwise it would decline and record a call that is
    // already over.
    clock.advance(30.0);
    EXPECT_TRUE(rejections.empty());
    EXPECT_TRUE(missed.isEmpty());
}

TEST_F(IncomingCallAlertTest, DeclineAndCannedReplies)
{
    ring();
    alert->declineTapped();
    // The decline left the state idle, so ring() has to set it to ringing again before the next
    // answer can count.
    ring();
    alert->cannedReplyTapped(1);
    ring();
    alert->cannedReplyTapped(3); // no such reply: nothing
    alert->cannedReplyTapped(-1);
    // Three rings but two rejections: the taps with indexes 3 and -1 fall outside the replies,
    // send nothing and leave the last card up and ringing, as the end of the test checks.
    ASSERT_EQ(rejections.size(), 2u);
    EXPECT_EQ(rejections[0], std::nullopt);
    EXPECT_EQ(rejections[1], QStringLiteral("In a meeting"));
    EXPECT_TRUE(card.onScreen);
    EXPECT_TRUE(ringing);
}

TEST_F(IncomingCallAlertTest, ANotificationAfterTheCallStoppedRingingShowsNothing)
{
    state = CallState::idle();
    alert->handleIncomingCall();
    EXPECT_TRUE(card.shown.empty());
    EXPECT_FALSE(ringing);
    // The state is logged before the ringing check, so an ignored notification still leaves both
    // lines.
    EXPECT_TRUE(logged(logs, QStringLiteral("[IncomingCallAlert] Notification received, callState=idle")));
    EXPECT_TRUE(logged(logs, QStringLiteral("[IncomingCallAlert] Not ringing — ignoring")));
}

} // namespace
} // namespace vornix::test
