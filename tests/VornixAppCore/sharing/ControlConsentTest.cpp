// The consent cards on the manual clock: arming after the panel is revealed, Allow gated by it,
// Deny at once, the 60 s time-out, replacing and removing cards, and names made safe to show.
#include <gtest/gtest.h>

#include "VornixAppCore/sharing/ControlConsentCoordinator.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using sharing::ControlConsentCoordinator;
using sharing::ControlConsentModelPtr;
using Ticket = collaboration::ControlConsentTicket;

// Drives a ControlConsentCoordinator with no real panel: each list of card models it hands out is
// kept in shown, and each answer callback appends a verb and the peer id to answers. A test
// presents tickets, advances the manual clock, calls allow or deny on a model from the latest
// list, then compares answers, cards and log lines. An answer or a time-out leaves its card
// listed; removal or dismissal takes it away.
class ControlConsentTest : public ::testing::Test {
protected:
    ControlConsentTest()
        : coordinator([this](const std::vector<ControlConsentModelPtr>& models) { shown.push_back(models); }, clock)
    {
        coordinator.onAllow = [this](const Ticket& t) { answers.push_back(QStringLiteral("allow ") + t.peerId); };
        coordinator.onDeny = [this](const Ticket& t) { answers.push_back(QStringLiteral("deny ") + t.peerId); };
        coordinator.onTimeout = [this](const Ticket& t) { answers.push_back(QStringLiteral("timeout ") + t.peerId); };
    }

    static Ticket ticket(const QString& peer, int64_t generation = 1) { return Ticket{peer, 0, generation}; }

    // The cards last handed to the panel, top first.
    std::vector<ControlConsentModelPtr> cardsShown() const
    {
        return shown.empty() ? std::vector<ControlConsentModelPtr>{} : shown.back();
    }

    // Searches only the latest list, so it finds a replacement rather than the old model, and
    // gives null once a card is removed.
    ControlConsentModelPtr card(const QString& peer) const
    {
        for (const auto& m : cardsShown()) {
            if (m->peerId == peer) {
                return m;
            }
        }
        return nullptr;
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    std::vector<std::vector<ControlConsentModelPtr>> shown;
    QStringList answers;
    // Declared last so that it is built after the clock and containers it uses and destroyed
    // before them.
    ControlConsentCoordinator coordinator;
};

TEST_F(ControlConsentTest, AllowCountsOnlyAfterTheRevealedCardArmsDenyAtOnce)
{
    // A new panel is hidden until the capture leaves it out: nothing arms meanwhile.
    coordinator.cardsHidden();
    coordinator.present(ticket(QStringLiteral("p1")), QStringLiteral("Ana"), {QStringLiteral("Guest")});
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] controlConsentShown peer=p1")));
    // Three times the one-second arming delay, so hidden time would show if it counted.
    clock.advance(3.0);
    auto model = card(QStringLiteral("p1"));
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->isArmed);
    model->allow();
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] consent Allow for p1 before the card armed — ignored")));

    coordinator.cardsRevealed();
    clock.advance(0.999);
    model->allow();
    EXPECT_TRUE(answers.isEmpty());
    model->deny();
    EXPECT_EQ(answers, QStringList{QStringLiteral("deny p1")});

    // At one second it counts, whether or not the timer ran first.
    clock.advance(0.001);
    EXPECT_TRUE(model->isArmed);
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] controlConsentArmed peer=p1")));
    // The earlier Deny neither stopped the arming nor closed the model, so Allow still reports.
    model->allow();
    EXPECT_EQ(answers.last(), QStringLiteral("allow p1"));
    // The card stays until the session controller removes it.
    EXPECT_TRUE(card(QStringLiteral("p1")));
}

TEST_F(ControlConsentTest, TimeOutOnceAfterSixtySecondsAndReplacementRestartsIt)
{
    coordinator.present(ticket(QStringLiteral("p1")), QStringLiteral("Ana"), {});
    clock.advance(30.0);
    coordinator.present(ticket(QStringLiteral("p2")), QStringLiteral("Ben"), {});
    // A second request from p1 replaces its card at the bottom, with a fresh time-out, no marker.
    coordinator.present(ticket(QStringLiteral("p1"), 2), QStringLiteral("Ana"), {});
    EXPECT_TRUE(notLogged(logs, QStringLiteral("controlConsentClosed")));
    ASSERT_EQ(cardsShown().size(), 2u);
    EXPECT_EQ(cardsShown()[0]->peerId, QStringLiteral("p2"));
    EXPECT_EQ(cardsShown()[1]->peerId, QStringLiteral("p1"));

    // 60 s since p1's first card but 30 s since its replacement, so a timer left from the old card
    // would show here.
    clock.advance(30.0);
    EXPECT_TRUE(answers.isEmpty());
    clock.advance(30.0);
    // At 90 s both cards are 60 s old and time out in the order they were presented.
    EXPECT_EQ(answers, (QStringList{QStringLiteral("timeout p2"), QStringLiteral("timeout p1")}));
    clock.advance(120.0);
    EXPECT_EQ(answers.size(), 2);
    EXPECT_EQ(cardsShown().size(), 2u);
}

TEST_F(ControlConsentTest, ACardThatMovesUpArmsAgainOneAboveKeepsItsState)
{
    coordinator.present(ticket(QStringLiteral("a")), QStringLiteral("A"), {});
    coordinator.present(ticket(QStringLiteral("b")), QStringLiteral("B"), {});
    coordinator.present(ticket(QStringLiteral("c")), QStringLiteral("C"), {});
    clock.advance(1.0);
    // No reveal was signalled: without an earlier cardsHidden, cards arm from the moment they are
    // presented.
    ASSERT_TRUE(card(QStringLiteral("a"))->isArmed && card(QStringLiteral("c"))->isArmed);

    // c moves from third place to second, where a click meant for b could land, so it must wait a
    // full second again; a stays first.
    EXPECT_TRUE(coordinator.removeModel(QStringLiteral("b")));
    EXPECT_TRUE(card(QStringLiteral("a"))->isArmed);
    auto c = card(QStringLiteral("c"));
    EXPECT_FALSE(c->isArmed);
    c->allow();
    EXPECT_TRUE(answers.isEmpty());
    clock.advance(1.0);
    EXPECT_TRUE(c->isArmed);
    EXPECT_FALSE(coordinator.removeModel(QStringLiteral("b")));
}

TEST_F(ControlConsentTest, DismissAllMarksEveryCardAndClosesThePanelAnswersNothing)
{
    // With no cards the panel callback is not called at all.
    coordinator.dismissAll();
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(notLogged(logs, QStringLiteral("controlConsentClosed")));

    coordinator.present(ticket(QStringLiteral("p1")), QStringLiteral("Ana"), {});
    coordinator.present(ticket(QStringLiteral("p2")), QStringLiteral("Ben"), {});
    // Kept now because card() cannot find the model after the dismissal.
    auto held = card(QStringLiteral("p1"));
    coordinator.dismissAll();
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] controlConsentClosed peer=p1")));
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] controlConsentClosed peer=p2")));
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back().empty());
    // Past both the 1 s arming and the 60 s time-out, so a timer outliving the dismissal would
    // show.
    clock.advance(120.0);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_FALSE(held->isArmed);

    coordinator.present(ticket(QStringLiteral("p3")), QStringLiteral("Cy"), {});
    coordinator.dismiss(QStringLiteral("p3"));
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] controlConsentClosed peer=p3")));
    EXPECT_TRUE(shown.back().empty());
}

TEST_F(ControlConsentTest, TitlesShowAPeersNameSafely)
{
    struct Case {
        QString name;
        QString title;
    };
    const QString suffix = QStringLiteral(" wants to control this computer");
    // Direction controls and line breaks are dropped while the ordinary space inside a name stays;
    // a name with nothing visible left becomes Someone; 200 characters are cut to 79 plus an
    // ellipsis, 80 in all.
    const Case cases[] = {
        {QStringLiteral("Ana"), QStringLiteral("Ana") + suffix},
        // A right-to-left override would make the prompt read backwards; line breaks fake lines.
        {QStringLiteral("Ana\u202E\u2066 evil\nAllow"), QStringLiteral("Ana evilAllow") + suffix},
        {QStringLiteral(" \u200F\t"), QStringLiteral("Someone") + suffix},
        {QString(200, QLatin1Char('x')), QString(79, QLatin1Char('x')) + QChar(0x2026) + suffix},
    };
    for (const auto& c : cases) {
        // The same peer id each time makes a case replace the card of the one before, so card()
        // finds the title under test.
        coordinator.present(ticket(QStringLiteral("p")), c.name, {});
        EXPECT_EQ(card(QStringLiteral("p"))->title(), c.title) << c.name.toStdString();
    }
}

} // namespace
} // namespace vornix::test
