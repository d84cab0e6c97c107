// The incoming-call card and the join-request panel as widgets (offscreen): what they show, where
// they go, and that their buttons answer through the alert and the queue.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "VornixAppCore/calls/CallControls.h"
#include "VornixAppCore/calls/IncomingCallPanel.h"
#include "VornixAppCore/calls/KnockPanel.h"
#include "VornixAppCore/shell/MenuBarPanel.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using callflow::CallState;
using calls::IncomingCallAlert;
using calls::IncomingCallPanel;

// A missing label yields a text that the tests do not expect, so the comparison fails and shows it
// where a null pointer would crash.
QString labelText(const QWidget* root, const QString& name)
{
    const auto* label = root->findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<none>");
}

TEST(IncomingCallPanelPlacement, CardAndReplyListFrames)
{
    struct Case {
        QRect screen;
        QRect card;
    };
    // Alone, the card keeps 20 from the right edge and 60 from the top. The second screen ends at
    // x = -1280 + 1280 = 0, so the card starts at -385, and its top is -200 + 60 = -140.
    const std::vector<Case> cases = {
        {QRect(0, 0, 1920, 1080), QRect(1920 - 365 - 20, 60, 365, 112)},
        // A second monitor left of and above the origin.
        {QRect(-1280, -200, 1280, 1024), QRect(-365 - 20, -140, 365, 112)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IncomingCallPanel::cardFrame(c.screen), c.card);
    }
    // The open menu-bar panel at the top right keeps its ringing row's buttons: the card goes to
    // its left, or below it where there is no room on the left.
    const QRect screen(0, 0, 1920, 1080);
    // The panel covers x from 1568 to 1908 and the card would cover 1535 to 1900, so it moves to
    // 12 left of the panel, at x = 1191.
    EXPECT_EQ(IncomingCallPanel::cardFrame(screen, QRect(1568, 0, 340, 480)), QRect(1568 - 12 - 365, 60, 365, 112));
    // Here the left side would need x = 250 - 12 - 365 = -127, which is off the screen. The card
    // keeps its usual x of 215 and goes 12 below the panel's bottom edge, 480 + 12 = 492.
    EXPECT_EQ(IncomingCallPanel::cardFrame(QRect(0, 0, 600, 800), QRect(250, 0, 340, 480)),
              QRect(600 - 365 - 20, 492, 365, 112));
    // A panel that does not touch the card's usual place leaves it there.
    EXPECT_EQ(IncomingCallPanel::cardFrame(screen, QRect(0, 0, 340, 480)), QRect(1535, 60, 365, 112));
    // The list lines up with the card's right edge, 1535 + 365 = 1900, and starts 6 below it.
    const QRect list = IncomingCallPanel::listFrame(QRect(1535, 60, 365, 112), 3);
    EXPECT_EQ(list, QRect(1900 - 220, 60 + 112 + 6, 220, 116));
}

// Runs the real alert and panel against a fake session. The alert reads state and participants
// through Session and shows a card on the panel; the card's buttons go back to the alert, which
// ends in accepts or rejections. Time moves only when a test advances the clock.
class IncomingCallCardView : public ::testing::Test {
protected:
    // A ringing call without contacts or a ringtone.
    struct Session final : roles::IncomingCalls, calls::IncomingCallRinging {
        explicit Session(IncomingCallCardView& test) : t(test) {}
        callflow::CallState callState() const override { return t.state; }
        // With no friends to look up, the caller's name can come only from the call state or the
        // participants.
        std::vector<callflow::Friend> friends() const override { return {}; }
        QStringList pendingCallParticipants() const override { return t.participants; }
        void recordMissedCall(const QString&, const QString&) override {}
        void acceptIncomingCall() override { ++t.accepts; }
        void rejectIncomingCall(const std::optional<QString>& m) override { t.rejections.push_back(m); }
        void startRinging() override {}
        void stopRinging() override {}
        IncomingCallCardView& t;
    };

    IncomingCallCardView()
    {
        // Alert and panel need each other: the alert is built on the finished panel, and the panel
        // gets its actions afterwards. Without the second step the buttons would have nothing to
        // answer through.
        alert = std::make_unique<IncomingCallAlert>(session, session, panel, clock, center);
        panel.setActions(alert.get());
    }

    void ring()
    {
        state = CallState::ringing(QStringLiteral("u1"), QStringLiteral("Ana"));
        alert->handleIncomingCall();
        ASSERT_NE(panel.card(), nullptr);
    }

    // The reply list on screen once a closing one has had the time to fade out.
    QWidget* replyListAfterFades()
    {
        // The extra 0.01 s carries the clock past the fade's end, so a list still fading out is
        // not taken for an open one. It moves the card's own animations along too.
        clock.advance(IncomingCallPanel::listOutSeconds + 0.01);
        QWidget* shown = nullptr;
        // The list is a window of its own and not a child of the card, so it is looked for among
        // all top-level widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("incomingCallReplyList") && w->isVisible()) {
                EXPECT_EQ(shown, nullptr) << "a second reply list on screen";
                shown = w;
            }
        }
        return shown;
    }

    // Gives null both when no card is up and when the card has no such button, so tests check it
    // before clicking.
    QAbstractButton* button(const QString& name) const
    {
        QWidget* root = panel.card();
        return root ? root->findChild<QAbstractButton*>(name) : nullptr;
    }

    platform::ManualClock clock;
    platform::NotificationCenter center;
    ScratchAvatars avatars;
    IncomingCallPanel panel{avatars.cache, clock};
    CallState state;
    QStringList participants;
    int accepts = 0;
    std::vector<std::optional<QString>> rejections;
    Session session{*this};
    // Declared last and so destroyed first, while the session, panel, clock and center it was
    // built on still exist.
    std::unique_ptr<IncomingCallAlert> alert;
};

TEST_F(IncomingCallCardView, ShowsTheCallerAndAcceptsFromTheButton)
{
    ring();
    QWidget* card = panel.card();
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(card->size(), QSize(365, 112));
    EXPECT_TRUE(card->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(labelText(card, QStringLiteral("incomingCallTitle")), QStringLiteral("Ana"));
    EXPECT_EQ(labelText(card, QStringLiteral("incomingCallSubtitle")), QStringLiteral("wants to connect"));
    // It slides 16 down into place over 0.4 s while fading in.
    const QRect frame = IncomingCallPanel::cardFrame(QGuiApplication::primaryScreen()->geometry());
    // The clock has not moved since the card was shown, so the slide is at its very start.
    EXPECT_EQ(card->geometry(), frame.translated(0, -16));
    clock.advance(0.2);
    // Halfway through, only strict bounds are checked, which leaves the easing curve open.
    EXPECT_GT(card->y(), frame.y() - 16);
    EXPECT_LT(card->y(), frame.y());
    // 0.2 + 0.21 = 0.41 s, just past the end of the slide.
    clock.advance(0.21);
    EXPECT_EQ(card->geometry(), frame);
    ASSERT_NE(button(QStringLiteral("incomingCallAccept")), nullptr);
    button(QStringLiteral("incomingCallAccept"))->click();
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(panel.card(), nullptr);
    // Passes the moment of the automatic decline: a timer still running after the accept would add
    // a rejection.
    clock.advance(IncomingCallAlert::autoRejectSeconds + 1);
    EXPECT_TRUE(rejections.empty()) << "no later decline";
}

// The menu-bar panel opened while the card rings (or placed after it): the card steps aside, at
// once, so the panel's own Accept and Decline stay in sight.
TEST_F(IncomingCallCardView, TheCardStepsAsideWhenThePanelOpensOverIt)
{
    ring();
    QWidget* card = panel.card();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect alone = IncomingCallPanel::cardFrame(screen);
    clock.advance(0.2); // mid-slide
    shell::MenuBarPanel menu(nullptr);
    menu.move(screen.right() - menu.size().width() - 8, screen.top() + 8);
    // A precondition of the test: without an overlap the card would have no reason to move, and
    // the checks below would prove nothing.
    ASSERT_TRUE(menu.frameGeometry().intersects(alone));
    menu.show();
    QApplication::processEvents();
    const QRect aside = IncomingCallPanel::cardFrame(screen, menu.frameGeometry());
    EXPECT_NE(aside, alone);
    EXPECT_EQ(card->geometry(), aside);
    EXPECT_FALSE(card->geometry().intersects(menu.frameGeometry()));
    // The fade was under way as well, and stepping aside has to leave the card fully opaque.
    EXPECT_EQ(card->windowOpacity(), 1.0);
    // 0.2 + 0.3 = 0.5 s, so the 0.4 s slide would have ended by now and put the card back.
    clock.advance(0.3);
    EXPECT_EQ(card->geometry(), aside) << "the slide that was under way does not take it back";
    menu.hide();
}

TEST_F(IncomingCallCardView, AGroupCallNamesEveryoneAndANameIsNeverMarkup)
{
    // When participants are known, the title is made from them and not from the name in the call
    // state. The first one holds tags, which have to appear as typed.
    participants = {QStringLiteral("<b>Ana</b>"), QStringLiteral("Ben"), QStringLiteral("Cy")};
    ring();
    const auto* title = panel.card()->findChild<QLabel*>(QStringLiteral("incomingCallTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->accessibleName(), QStringLiteral("<b>Ana</b> and Ben and Cy"));
    EXPECT_EQ(labelText(panel.card(), QStringLiteral("incomingCallSubtitle")), QStringLiteral("want to connect"));
}

TEST_F(IncomingCallCardView, TheChevronTogglesTheRepliesAndAReplyDeclinesWithItsText)
{
    ring();
    auto* chevron = panel.card()->findChild<calls::SplitDeclineChevron*>();
    ASSERT_NE(chevron, nullptr);
    // Lets the card finish its slide, since the list's expected place is worked out from where the
    // card stands.
    clock.advance(0.41);
    chevron->click();
    clock.advance(0.19);
    QWidget* list = replyListAfterFades();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->geometry(), IncomingCallPanel::listFrame(panel.card()->geometry(), 3));
    chevron->click();
    EXPECT_EQ(replyListAfterFades(), nullptr);

    // A click elsewhere on the card closes the list; a click on the chevron does not close it twice.
    chevron->click();
    // The point lies in the card's corner, away from its buttons, so the click means nothing but
    // closing the list.
    QTest::mouseClick(panel.card(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(replyListAfterFades(), nullptr);

    chevron->click();
    list = replyListAfterFades();
    ASSERT_NE(list, nullptr);
    auto* reply = list->findChild<QAbstractButton*>(QStringLiteral("incomingCallReply2"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->text(), QStringLiteral("Not now, maybe later"));
    reply->click();
    // The chosen text travels from the list through the alert to rejectIncomingCall, once and
    // unchanged, and the card and the list both go.
    ASSERT_EQ(rejections.size(), 1u);
    EXPECT_EQ(rejections[0], QStringLiteral("Not now, maybe later"));
    EXPECT_EQ(panel.card(), nullptr);
    EXPECT_EQ(replyListAfterFades(), nullptr);
}

TEST_F(IncomingCallCardView, ASecondCallLeavesExactlyOneCardOnceTheFirstHasFadedOut)
{
    ring();
    // A QPointer turns null when its widget is deleted, which is how the test sees the old card
    // go; a plain pointer would dangle.
    QPointer<QWidget> first = panel.card();
    ring();
    ASSERT_TRUE(first);
    // The first card fades for 0.2 s and answers nothing meanwhile.
    auto* oldAccept = first->findChild<QAbstractButton*>(QStringLiteral("incomingCallAccept"));
    ASSERT_NE(oldAccept, nullptr);
    // The button still exists during the fade. If it were still connected, this click would accept
    // the second call.
    oldAccept->click();
    EXPECT_EQ(accepts, 0);
    clock.advance(0.21); // the fade's last step
    // deleteLater takes effect only when its event is delivered, and no event loop runs here, so
    // the event is sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
    int cards = 0;
    // Hidden cards count too, so a card that was hidden but never deleted would show up as a
    // second one.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        cards += w->objectName() == QLatin1String("incomingCallCard") ? 1 : 0;
    }
    EXPECT_EQ(cards, 1);
}

// The fixture itself plays the two roles the queue needs. A knock added to the queue comes back
// through present, which hands it to the panel; a click on a card goes to the queue and ends in
// sendAnswerKnock, where it is recorded.
class KnockPanelView : public ::testing::Test, public roles::KnockAnswering, public calls::KnockCards {
protected:
    // Created in the body, when the members are complete, because the queue keeps calling back
    // into this object.
    KnockPanelView() { queue = std::make_unique<calls::KnockQueue>(*this, *this, clock); }

    bool sendAnswerKnock(const QString& id, bool admit) override
    {
        sent.emplace_back(id, admit);
        // Reports the answer as sent, so the card goes into its pending state and does not fail at
        // once.
        return true;
    }
    // A constant, so to the queue the connection is the same one throughout.
    qint64 signalingConnectionGeneration() const override { return 1; }
    void chime() override {}
    void present(const std::vector<session::Knock>& knocks) override { panel.show(knocks, *queue); }
    // The observer is removed before any member is destroyed, so no change is reported while the
    // panel is being torn down.
    ~KnockPanelView() override { queue->setChangeObserver({}); }

    // The panel rebuilds its cards on a later turn.
    void settle() { QCoreApplication::processEvents(); }

    QAbstractButton* cardButton(const QString& name) const
    {
        QWidget* root = panel.panel();
        return root ? root->findChild<QAbstractButton*>(name) : nullptr;
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    std::unique_ptr<calls::KnockQueue> queue; // outlives the panel, which lets go of it as it goes
    ScratchAvatars avatars;
    calls::KnockPanel panel{avatars.cache};
    std::vector<std::pair<QString, bool>> sent;
};

TEST_F(KnockPanelView, ACardShowsItsTextsArmsAfterTheRevealAndAdmits)
{
    // The name has blanks around it, and the title below has to come without them.
    queue->add(session::Knock{QStringLiteral("k1"), QStringLiteral(" Ana "), std::nullopt, true,
                              callflow::PeerClientKind::web});
    ASSERT_NE(panel.panel(), nullptr);
    // This wait runs on real time while the manual clock stands still, so Admit is still disabled
    // afterwards, however long the wait takes.
    ASSERT_TRUE(waitUntil([&] { return logs.contains(QStringLiteral("[E2E] panelShown kind=knock")); }));
    settle();
    QWidget* root = panel.panel();
    EXPECT_EQ(root->width(), 344);
    EXPECT_EQ(labelText(root, QStringLiteral("knockTitle")), QStringLiteral("Ana wants to join"));
    ASSERT_NE(cardButton(QStringLiteral("knockAdmit")), nullptr);
    EXPECT_FALSE(cardButton(QStringLiteral("knockAdmit"))->isEnabled());
    // Deny is the card's own painted button beside Admit, not the toolkit's taller stock one.
    ASSERT_NE(cardButton(QStringLiteral("knockDeny")), nullptr);
    EXPECT_EQ(cardButton(QStringLiteral("knockDeny"))->height(), cardButton(QStringLiteral("knockAdmit"))->height());

    clock.advance(1.0);
    settle();
    ASSERT_TRUE(cardButton(QStringLiteral("knockAdmit"))->isEnabled());
    cardButton(QStringLiteral("knockAdmit"))->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(QStringLiteral("k1"), true));
    settle();
    EXPECT_EQ(labelText(panel.panel(), QStringLiteral("knockPending")), QStringLiteral("Admitting…"));
    // While an answer is pending the other button is locked too, so a knock cannot be both
    // admitted and denied.
    EXPECT_FALSE(cardButton(QStringLiteral("knockDeny"))->isEnabled());

    // The service refuses with its own words; the buttons come back.
    queue->refused(QStringLiteral("k1"), QStringLiteral("busy"), QStringLiteral("Try in a moment"));
    settle();
    // The card shows the message meant for people, not the code "busy".
    EXPECT_EQ(labelText(panel.panel(), QStringLiteral("knockError")), QStringLiteral("Try in a moment"));
    EXPECT_TRUE(cardButton(QStringLiteral("knockDeny"))->isEnabled());

    queue->resolve(QStringLiteral("k1"), QStringLiteral("admitted"), std::nullopt);
    // Checked without settle(): with its last knock resolved the panel goes at once, and only
    // rebuilding waits for a later turn.
    EXPECT_EQ(panel.panel(), nullptr);
}

TEST_F(KnockPanelView, TheColumnSitsBelowThePromptsAboveIt)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect visible = screen->availableGeometry();
    // QRect::right() is the last pixel inside, so 1 is added to get the edge itself. On an area
    // 1920 wide from x = 0 the prompt starts at 1920 - 16 - 344 = 1560.
    const QRectF consent(visible.right() + 1 - 16 - 344, visible.top() + 12, 344, 100);
    // Set before the knock is added, so the first placement already takes the prompt into account.
    // The frames are captured by reference, so consent has to outlive the panel's use of them.
    panel.setFramesAbove([&] { return std::vector<QRectF>{consent}; });
    queue->add(session::Knock{QStringLiteral("k1"), QStringLiteral("Ana"), std::nullopt, false,
                              callflow::PeerClientKind::mac});
    settle();
    ASSERT_NE(panel.panel(), nullptr);
    // QRectF::bottom() is already the true edge and needs no 1 added: 12 + 100 + 8 puts the panel
    // 120 below the top of the area.
    EXPECT_EQ(panel.panel()->geometry().top(), qRound(consent.bottom()) + 8);
    EXPECT_EQ(panel.panel()->geometry().right() + 1, visible.right() + 1 - 16);
}

} // namespace
} // namespace vornix::test
