// The join-request queue on the manual clock: arrival, arming, answers, refusals, replays, expiry;
// the cards' texts; where the prompt panel goes.
#include <gtest/gtest.h>

#include "VornixAppCore/calls/KnockQueue.h"
#include "VornixAppCore/calls/KnockTexts.h"
#include "VornixAppCore/calls/PromptPlacement.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using calls::KnockQueue;
using session::Knock;

// Builds a join request from a non-guest named Ana on a Mac unless told otherwise. The id has no
// default, because the queue finds its cards by it.
Knock knock(const QString& id, const QString& name = QStringLiteral("Ana"), bool guest = false,
            callflow::PeerClientKind client = callflow::PeerClientKind::mac)
{
    return Knock{id, name, std::nullopt, guest, client};
}

// Records every answer sent (refused while not connected), chime and presented list.
class KnockQueueTest : public ::testing::Test, public roles::KnockAnswering, public calls::KnockCards {
protected:
    // The fixture passes itself for both roles, so the queue calls back into the methods below.
    // Creating it in the body means the clock and the recording members exist before the queue can
    // use them.
    KnockQueueTest() { queue = std::make_unique<KnockQueue>(*this, *this, clock); }

    bool sendAnswerKnock(const QString& id, bool admit) override
    {
        // Recorded before the result is known, so sent counts attempts, including those refused
        // while not connected.
        sent.emplace_back(id, admit);
        return connected;
    }
    // Raising generation plays a reconnect. The queue compares it with the number it noted for an
    // answer to tell whether that answer went out on an earlier connection.
    qint64 signalingConnectionGeneration() const override { return generation; }
    void chime() override { ++chimes; }
    void present(const std::vector<Knock>& knocks) override { presented.push_back(knocks); }

    // Keeps the queue's order, since a card's place in it matters as much as its presence: a
    // change of index makes a card arm again.
    QStringList shownIds() const
    {
        QStringList ids;
        for (const auto& k : queue->knocks()) {
            ids << k.joinRequestId;
        }
        return ids;
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    bool connected = true;
    qint64 generation = 1;
    int chimes = 0;
    std::vector<std::pair<QString, bool>> sent;
    std::vector<std::vector<Knock>> presented;
    // Declared last and so destroyed first, while the clock and the recorders are still there.
    std::unique_ptr<KnockQueue> queue;
};

TEST_F(KnockQueueTest, ANewCardChimesShowsAndArmsAfterOneSecond)
{
    queue->add(knock(QStringLiteral("k1"), QStringLiteral("Ana"), true));
    EXPECT_EQ(chimes, 1);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented.back().size(), 1u);
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] knockShown id=k1 guest=true")));
    EXPECT_FALSE(queue->isArmed(QStringLiteral("k1")));

    // One millisecond short of the one-second arming delay. The early admit is dropped, not kept
    // for later: sent is empty now and holds exactly one entry after the second try.
    clock.advance(0.999);
    queue->answer(QStringLiteral("k1"), true);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logged(logs, QStringLiteral("[Knock] Admit for k1 before the card armed — ignored")));

    clock.advance(0.001);
    EXPECT_TRUE(queue->armedFlag(QStringLiteral("k1")));
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] knockArmed id=k1")));
    queue->answer(QStringLiteral("k1"), true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(QStringLiteral("k1"), true));
    EXPECT_EQ(queue->sentAnswer(QStringLiteral("k1")), true);
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] knockAnswered id=k1 admit=true")));

    // A second answer while one is out sends nothing; the card stays until resolved.
    queue->answer(QStringLiteral("k1"), false);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(shownIds(), QStringList{QStringLiteral("k1")});
}

// New cards join at the end, so the ones before them keep their index and their arming. Each card
// has its own second, counted from its own arrival.
TEST_F(KnockQueueTest, LaterCardsArmOnTheirOwnWhileEarlierOnesStayArmed)
{
    queue->add(knock(QStringLiteral("k1")));
    clock.advance(2.0);
    queue->add(knock(QStringLiteral("k2")));
    clock.advance(0.5);
    queue->add(knock(QStringLiteral("k3")));
    // The clock now reads 3.2 s. k1 armed at 1.0, k2 came at 2.0 and armed at 3.0, and k3 came at
    // 2.5 and is due at 3.5, which the last step of 0.3 reaches.
    clock.advance(0.7);
    // k2 is 1.2 s old, k3 0.7 s; k1 never lost its arming.
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k1")));
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k2")));
    EXPECT_FALSE(queue->isArmed(QStringLiteral("k3")));
    queue->answer(QStringLiteral("k3"), true);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logged(logs, QStringLiteral("[Knock] Admit for k3 before the card armed — ignored")));
    clock.advance(0.3);
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k3")));
}

TEST_F(KnockQueueTest, ACardThatSlidesUpArmsAgainAndOneThatKeepsItsPlaceDoesNot)
{
    queue->add(knock(QStringLiteral("k1")));
    queue->add(knock(QStringLiteral("k2")));
    queue->add(knock(QStringLiteral("k3")));
    // The three cards arrived at the same moment, so 1.5 s takes them past their arming delay
    // together.
    clock.advance(1.5);
    for (const char* id : {"k1", "k2", "k3"}) {
        EXPECT_TRUE(queue->armedFlag(QString::fromLatin1(id))) << id;
    }

    // The middle card goes: k1 keeps index 0, k3 slides from 2 to 1.
    queue->resolve(QStringLiteral("k2"), QStringLiteral("admitted"), QStringLiteral("Ben"));
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] knockResolved id=k2 status=admitted by=Ben")));
    EXPECT_EQ(shownIds(), (QStringList{QStringLiteral("k1"), QStringLiteral("k3")}));
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k1")));
    // k3 now stands where another card was a moment ago, so its second starts again at the
    // resolve. An answer aimed at k2's place can't land on k3 in that time.
    EXPECT_FALSE(queue->isArmed(QStringLiteral("k3")));
    clock.advance(1.0);
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k3")));

    // A resolution of a card that is not there changes nothing and says nothing.
    const auto shows = presented.size();
    queue->resolve(QStringLiteral("k2"), QStringLiteral("admitted"), std::nullopt);
    EXPECT_EQ(presented.size(), shows);
    // The line from the first resolve is still in the capture, so a count of one proves that the
    // repeat logged nothing.
    EXPECT_EQ(logs.count(QStringLiteral("knockResolved id=k2")), 1);
}

TEST_F(KnockQueueTest, AHiddenPanelArmsNothingUntilRevealedAndAMoveArmsAgain)
{
    queue->add(knock(QStringLiteral("k1")));
    queue->cardsHidden();
    // Five times the arming delay passes, yet time spent hidden does not count towards arming, and
    // the answer below is dropped.
    clock.advance(5.0);
    EXPECT_FALSE(queue->isArmed(QStringLiteral("k1")));
    EXPECT_FALSE(queue->armedFlag(QStringLiteral("k1")));
    queue->answer(QStringLiteral("k1"), false);
    EXPECT_TRUE(sent.empty());

    // Arming starts from the reveal, not from the arrival 5 s earlier, so the card needs one more
    // full second on screen.
    queue->cardsRevealed();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Knock] panel shown — 1 card(s) arm from now")));
    EXPECT_FALSE(queue->isArmed(QStringLiteral("k1")));
    clock.advance(1.0);
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k1")));

    // Moving the panel puts a different place under the pointer, so a card that was armed falls
    // back and waits a full second again.
    queue->cardsMoved();
    EXPECT_TRUE(logged(logs, QStringLiteral("[Knock] panel moved — 1 card(s) arm again")));
    EXPECT_FALSE(queue->isArmed(QStringLiteral("k1")));
    clock.advance(1.0);
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k1")));
}

TEST_F(KnockQueueTest, AFailedSendShowsNotConnectedAndAReplayClearsIt)
{
    queue->add(knock(QStringLiteral("k1")));
    clock.advance(1.0);
    // From here sendAnswerKnock() returns false. The queue must then keep no sent answer, show an
    // error and leave the card armed, so that a retry needs no new wait.
    connected = false;
    queue->answer(QStringLiteral("k1"), true);
    EXPECT_EQ(queue->error(QStringLiteral("k1")), KnockQueue::notConnectedText);
    EXPECT_FALSE(queue->sentAnswer(QStringLiteral("k1")));
    EXPECT_TRUE(queue->isArmed(QStringLiteral("k1"))); // the host can try again

    // Adding an id that is already shown counts as a replay: it clears the error, but makes no
    // second card and no second chime.
    queue->add(knock(QStringLiteral("k1")));
    EXPECT_FALSE(queue->error(QStringLiteral("k1")));
    EXPECT_EQ(chimes, 1); // a replay does not chime
    EXPECT_EQ(queue->knocks().size(), 1u);
}

TEST_F(KnockQueueTest, AnAnswerLostWithItsConnectionComesBackOnReplay)
{
    queue->add(knock(QStringLiteral("k1")));
    clock.advance(1.0);
    // The card arrived on generation 1 and is answered on 3. The queue must note the number when
    // the answer goes out; had it noted the one at arrival, the first replay below would look like
    // a newer connection.
    generation = 3;
    queue->answer(QStringLiteral("k1"), true);
    ASSERT_EQ(queue->sentAnswer(QStringLiteral("k1")), true);

    // Same connection: still pending, nothing changes.
    queue->add(knock(QStringLiteral("k1")));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Knock] room-knock k1 is already showing — replay ignored")));
    EXPECT_EQ(queue->sentAnswer(QStringLiteral("k1")), true);

    // The answer went out on 3, so a replay on 4 means that the connection which carried it is
    // gone. The sent mark is dropped and the host can choose again.
    generation = 4;
    queue->add(knock(QStringLiteral("k1")));
    EXPECT_TRUE(logged(
        logs,
        QStringLiteral("[Knock] room-knock k1 replayed on a newer connection — the answer was lost, buttons back")));
    EXPECT_FALSE(queue->sentAnswer(QStringLiteral("k1")));
    // The new answer may differ from the lost one, here a decline after an admit, and it goes out
    // without another arming wait.
    queue->answer(QStringLiteral("k1"), false);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(KnockQueueTest, RefusalsCloseTheCardOnlyForFinalCodes)
{
    struct Case {
        std::optional<QString> code;
        QString message;
        bool closes;
        QString shown;
    };
    // The first three codes mean that the request is over, so the card goes whatever the message
    // says. For another code, or none, the card stays and shows the message; if that is empty, as
    // with "busy", it shows couldNotAnswerText.
    const std::vector<Case> cases = {
        {QStringLiteral("already_answered"), QStringLiteral("x"), true, {}},
        {QStringLiteral("expired"), QString(), true, {}},
        {QStringLiteral("not_found"), QString(), true, {}},
        {QStringLiteral("rate_limited"), QStringLiteral("Slow down"), false, QStringLiteral("Slow down")},
        {std::nullopt, QStringLiteral("Nope"), false, QStringLiteral("Nope")},
        {QStringLiteral("busy"), QString(), false, KnockQueue::couldNotAnswerText},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Cards that survive a refusal stay in the queue for the following rows, so each row needs
        // an id of its own, r0 to r5. The six rows take 6 s in total, far from the 125 s at which
        // a card expires.
        const QString id = QStringLiteral("r%1").arg(n++);
        queue->add(knock(id));
        clock.advance(1.0);
        queue->answer(id, true);
        // A refusal concerns an answer that is out, so the test stops here if none was sent.
        ASSERT_TRUE(queue->sentAnswer(id)) << id.toStdString();
        queue->refused(id, c.code, c.message);
        const bool stillShown = shownIds().contains(id);
        EXPECT_EQ(stillShown, !c.closes) << id.toStdString();
        if (c.closes) {
            EXPECT_TRUE(logged(logs, QStringLiteral("[Knock] card for %1 closed — the answer was refused (%2)")
                                         .arg(id, c.code.value_or(QString()))));
        } else {
            EXPECT_EQ(queue->error(id), c.shown) << id.toStdString();
            // The sent mark has to go along with the error's arrival, or the queue would drop the
            // host's next answer as a second one.
            EXPECT_FALSE(queue->sentAnswer(id)) << id.toStdString();
        }
    }
}

TEST_F(KnockQueueTest, AnUnansweredCardClosesAfter125SecondsFromArrival)
{
    queue->add(knock(QStringLiteral("k1")));
    clock.advance(10.0);
    queue->add(knock(QStringLiteral("k1"))); // a replay does not restart the expiry
    // 10 + 114.999 = 124.999 s since the arrival, 1 ms before the expiry. Had the replay at 10 s
    // restarted the count, the card would stay until 135 s.
    clock.advance(114.999);
    EXPECT_EQ(queue->knocks().size(), 1u);
    clock.advance(0.001);
    EXPECT_TRUE(queue->knocks().empty());
    EXPECT_TRUE(logged(logs, QStringLiteral("[Knock] card for k1 closed after 125 s with no resolution")));
    // The check comes first because back() on an empty vector is undefined.
    ASSERT_FALSE(presented.empty());
    EXPECT_TRUE(presented.back().empty());
}

TEST_F(KnockQueueTest, ClearAllPresentsAnEmptyListOnceAndOnlyWhenThereWereCards)
{
    queue->clearAll();
    EXPECT_TRUE(presented.empty());

    queue->add(knock(QStringLiteral("k1")));
    queue->add(knock(QStringLiteral("k2")));
    // Drops the lists presented by the two adds, so that the size below counts what clearAll()
    // presented.
    presented.clear();
    queue->clearAll();
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_TRUE(presented[0].empty());
    // Their timers went with them: nothing fires later.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(KnockQueueTest, AQueueGoneBeforeItsTimersLeavesNothingToRun)
{
    queue->add(knock(QStringLiteral("k1")));
    // The card has left timers on the clock. The destructor has to cancel them, because a callback
    // that ran during the advance below would reach a queue that no longer exists.
    queue.reset();
    EXPECT_EQ(clock.pendingCount(), 0);
    // Goes past both the 1 s arming and the 125 s expiry.
    clock.advance(200.0);
}

TEST(KnockTexts, TitlesAndBadges)
{
    using callflow::PeerClientKind;
    struct Case {
        Knock knock;
        QString title;
        QStringList badges;
    };
    // Names are trimmed, and one that is blank afterwards becomes "Someone". The first badge tells
    // a guest from a Vornix user; the second appears for the web client, while the Mac default
    // adds none.
    const std::vector<Case> cases = {
        {knock(QStringLiteral("a"), QStringLiteral("  Ana \n"), true),
         QStringLiteral("Ana wants to join"),
         {QStringLiteral("Guest")}},
        {knock(QStringLiteral("b"), QString(), true, PeerClientKind::web),
         QStringLiteral("Someone wants to join"),
         {QStringLiteral("Guest"), QStringLiteral("in a browser")}},
        {knock(QStringLiteral("c"), QStringLiteral(" \t "), false),
         QStringLiteral("Someone wants to join"),
         {QStringLiteral("Vornix user")}},
        {knock(QStringLiteral("d"), QStringLiteral("Ben"), false, PeerClientKind::web),
         QStringLiteral("Ben wants to join"),
         {QStringLiteral("Vornix user"), QStringLiteral("in a browser")}},
        // A name that tries to rewrite the prompt: the bidi override and the line break go.
        {knock(QStringLiteral("e"), QStringLiteral("Eve\u202E nimdA\nAdmin")),
         QStringLiteral("Eve nimdAAdmin wants to join"),
         {QStringLiteral("Vornix user")}},
    };
    for (const auto& c : cases) {
        // In row e the removed characters leave no gap behind: the line break between "nimdA" and
        // "Admin" goes and the two words run together, while the ordinary space after "Eve" stays.
        EXPECT_EQ(calls::knockTitle(c.knock), c.title) << c.knock.joinRequestId.toStdString();
        EXPECT_EQ(calls::knockBadges(c.knock), c.badges) << c.knock.joinRequestId.toStdString();
    }
    const QString longName(200, QLatin1Char('x'));
    const QString cut = calls::promptSafeName(longName);
    // The limit includes the ellipsis, so maxPromptNameLength - 1 characters of the name are left
    // in front of it.
    EXPECT_EQ(cut.size(), calls::maxPromptNameLength);
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
}

TEST(PromptPlacement, FramesInTheTopRightColumn)
{
    using calls::PromptPlacement::frame;
    // The bottom edge lies at 25 + 875 = 900, the number the cut case below starts from.
    const QRectF visible(0, 25, 1440, 875); // a bar of 25 at the top
    const QSizeF size(344, 200);
    struct Case {
        const char* name;
        std::vector<QRectF> others;
        QSizeF size;
        QRectF expected;
    };
    // The left edge of the column: 1440 less the panel's width of 344 and a margin of 16 gives
    // 1080. Its top is 37, which is 12 below the bar.
    const double x = 1440 - 344 - 16;
    // Another window is in the way when it reaches into the column: one that ends at x does not,
    // one that ends at x + 1 does. The panel then goes 8 below the lowest bottom edge, so 37 + 300
    // + 8 = 345 and, with two windows, 37 + 250 + 8 = 295, whatever their order.
    const std::vector<Case> cases = {
        {"alone", {}, size, QRectF(x, 37, 344, 200)},
        {"left of the column", {QRectF(0, 37, x, 300)}, size, QRectF(x, 37, 344, 200)},
        {"one point of overlap", {QRectF(0, 37, x + 1, 300)}, size, QRectF(x, 345, 344, 200)},
        {"the lowest wins even when listed last",
         {QRectF(x, 37, 344, 100), QRectF(x, 37, 344, 250)},
         size,
         QRectF(x, 295, 344, 200)},
        {"cut to keep 12 free at the bottom", {QRectF(x, 37, 344, 700)}, size, QRectF(x, 745, 344, 900 - 12 - 745)},
        {"no room at all", {QRectF(x, 37, 344, 880)}, size, QRectF(x, 925, 344, 0)},
    };
    for (const auto& c : cases) {
        // The height gives way, not the position. At 745 a height of 200 would reach 945, past the
        // limit of 900 - 12 = 888, so it is cut to 143. At 925 the start already lies below the
        // limit, and the height becomes 0 rather than negative.
        EXPECT_EQ(frame(c.size, visible, c.others), c.expected) << c.name;
    }
}

} // namespace
} // namespace vornix::test
