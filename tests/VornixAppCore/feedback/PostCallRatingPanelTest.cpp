// The post-call rating panel on the manual clock: when it shows, the stars' preview and choice,
// what "Send" posts (and never logs), the thank-you card and its close, the 30 s close that any
// touch cancels, a newer call's panel replacing an older one, and sending while signed out.
#include "VornixAppCore/feedback/PostCallRatingPanel.h"

#include "VornixAppCore/ui/Appearance.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/LookCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using feedback::FeedbackSubmission;
using feedback::PostCallRatingPanel;
using platform::ManualClock;
using session::RatingContext;

// A context that passes for a finished, connected call. The name and session id vary between
// tests; the duration and stats are fixed so that the posted metadata can be checked against them.
RatingContext connectedCall(const QString& name = QStringLiteral("Ben"),
                            const QString& sessionId = QStringLiteral("s-1"))
{
    RatingContext call;
    call.peerName = name;
    call.wasConnected = true;
    call.sessionId = sessionId;
    // The fraction is deliberate input for the whole-second duration: it is posted as 125, not
    // rounded up to 126.
    call.callDuration = 125.9;
    auto stats = std::make_shared<stats::DetailedStats>();
    stats->codec = QStringLiteral("VP9");
    stats->frameWidth = 1280;
    stats->frameHeight = 720;
    call.callStats = stats;
    return call;
}

// How many stars the row shows lit, read from its picture: stars 1...n drawn in the lit colour and
// the rest not; -1 for any other picture.
int litStars(feedback::StarRow* row)
{
    // grab() renders the widget as it would paint itself now, so a hover preview is counted just
    // like a chosen rating. The column arithmetic below takes one picture pixel per widget pixel.
    const QImage picture = row->grab().toImage();
    const QColor lit = feedback::StarRow::litColor();
    int count = 0;
    for (int n = 1; n <= 5; ++n) {
        bool shown = false;
        // Star n takes the columns from (n - 1) * starSide on. In a 180-wide row of five, each is
        // 36 wide, so star 4 covers 108 to 143. QRect's right() and bottom() are the last pixels
        // inside, hence the <= in both loops.
        const QRect star((n - 1) * feedback::StarRow::starSide, 0, feedback::StarRow::starSide, picture.height());
        for (int y = star.top(); y <= star.bottom() && !shown; ++y) {
            for (int x = star.left(); x <= star.right() && !shown; ++x) {
                const QColor c = picture.pixelColor(x, y);
                // One pixel within 8 levels of the lit colour on each channel is enough, and both
                // loops stop at it. The margin absorbs small drawing differences.
                shown = std::abs(c.red() - lit.red()) <= 8 && std::abs(c.green() - lit.green()) <= 8
                        && std::abs(c.blue() - lit.blue()) <= 8;
            }
        }
        // Lit stars must form an unbroken run from the first. With stars 1 and 3 lit, count is 1
        // when n reaches 3, not 2, and the picture is rejected.
        if (shown && count != n - 1) {
            return -1;
        }
        count += shown ? 1 : 0;
    }
    return count;
}

// Drives the panel through present() and its own buttons, then reads the results from the widgets,
// the sent list and the captured log. The manual clock decides when timed closes happen.
class RatingPanelTest : public ::testing::Test {
protected:
    RatingPanelTest()
    {
        PostCallRatingPanel::Dependencies deps;
        deps.service.isSignedIn = [this] { return signedIn; };
        deps.service.submit = [this](const FeedbackSubmission& s) { sent.push_back(s); };
        deps.app = {QStringLiteral("6.1.0"), QStringLiteral("1.0"), QStringLiteral("7")};
        deps.clock = &clock;
        panel = std::make_unique<PostCallRatingPanel>(deps);
    }

    template <class T = QWidget>
    T* find(const QString& id) const
    {
        // Once the panel has closed there is nothing to search, so lookups give null even while
        // the old widget is still fading out.
        return panel->panel() ? panel->panel()->findChild<T*>(id) : nullptr;
    }
    QString text(const QString& id) const
    {
        auto* label = find<QLabel>(id);
        return label ? label->text() : QString();
    }
    bool visible(const QString& id) const
    {
        auto* w = find(id);
        return w && w->isVisible();
    }
    // The button must exist in the open panel. QPushButton::click() does nothing on a disabled
    // button and otherwise runs its handlers before returning, so results can be checked on the
    // next line.
    void click(const QString& id) { find<QPushButton>(id)->click(); }

    ManualClock clock;
    bool signedIn = true;
    std::vector<FeedbackSubmission> sent;
    std::unique_ptr<PostCallRatingPanel> panel;
    // The panel is made in the constructor's body, after this member exists, so its log lines are
    // captured from the start.
    platform::LogCapture log;
};

TEST_F(RatingPanelTest, OnlyAConnectedCallIsAskedAbout)
{
    RatingContext neverConnected;
    // With a session id present, it is the missing connection that keeps the panel away, not a
    // missing id.
    neverConnected.sessionId = QStringLiteral("s-0");
    panel->present(neverConnected);
    EXPECT_EQ(panel->panel(), nullptr);
    EXPECT_TRUE(notLogged(log, QStringLiteral("ratingPanelShown")));

    panel->present(connectedCall(QStringLiteral("them")));
    ASSERT_NE(panel->panel(), nullptr);
    EXPECT_TRUE(panel->panel()->isVisible());
    EXPECT_EQ(text(QStringLiteral("ratingQuestion")), QStringLiteral("How was your call with them?"));
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] ratingPanelShown sessionId=s-1")));

    RatingContext noSession = connectedCall();
    // A call without a session id is still asked about; the log then writes "nil" in place of the
    // id.
    noSession.sessionId.reset();
    panel->present(noSession);
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] ratingPanelShown sessionId=nil")));

    // A group call with no one person to name.
    RatingContext group = connectedCall();
    group.peerName.reset();
    // The capture already holds a line for s-1, so a different id proves that this call was logged
    // too.
    group.sessionId = QStringLiteral("s-3");
    panel->present(group);
    EXPECT_EQ(text(QStringLiteral("ratingQuestion")), QStringLiteral("How was your call with them?"));
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] ratingPanelShown sessionId=s-3")));
}

TEST_F(RatingPanelTest, HoverPreviewsAndLeavingShowsTheChoiceAgain)
{
    panel->present(connectedCall());
    // Exactly one row, so the front one is the row on screen.
    ASSERT_EQ(panel->panel()->findChildren<feedback::StarRow*>().size(), 1);
    auto* row = panel->panel()->findChildren<feedback::StarRow*>().front();
    click(QStringLiteral("ratingStar_2"));
    EXPECT_EQ(litStars(row), 2);

    // The pointer over the fourth star (x inside 108...144 of the 180-wide row).
    QMouseEvent move(QEvent::MouseMove, QPointF(120, 10), QPointF(120, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Delivered straight to the row, so no real pointer is needed and the repainted state can be
    // read at once. 120 / 36 is 3.3, which falls in the fourth star.
    QCoreApplication::sendEvent(row, &move);
    EXPECT_EQ(litStars(row), 4);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row, &leave);
    EXPECT_EQ(litStars(row), 2) << "the choice again";
}

TEST_F(RatingPanelTest, SendPostsTheRatingAndThanks)
{
    panel->present(connectedCall());
    // Kept across the clicks below: the same button must turn ready when a star is chosen.
    auto* send = find<feedback::SendButton>(QStringLiteral("ratingSend"));
    EXPECT_FALSE(send->isReady());

    // Without a star nothing is sent and the panel stays as it is.
    click(QStringLiteral("ratingSend"));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(visible(QStringLiteral("ratingSend")));
    // Looks for the widget itself rather than its visibility: the thank-you card must not even
    // have been built yet.
    EXPECT_EQ(panel->panel()->findChild<QWidget*>(QStringLiteral("ratingThanksTitle")), nullptr);

    click(QStringLiteral("ratingStar_4"));
    EXPECT_TRUE(send->isReady());
    // The spaces and line break at the ends must be gone from the posted body, while the inner
    // spaces stay.
    find<QLineEdit>(QStringLiteral("ratingComment"))->setText(QStringLiteral("  choppy at first \n"));
    click(QStringLiteral("ratingSend"));
    ASSERT_EQ(sent.size(), 1u);
    // Refers into the vector, so it stays valid only while nothing more is sent.
    const FeedbackSubmission& note = sent.front();
    EXPECT_EQ(note.kind, QStringLiteral("rating"));
    EXPECT_EQ(note.rating, 4);
    EXPECT_EQ(note.body, QStringLiteral("choppy at first"));
    EXPECT_EQ(note.sessionId, QStringLiteral("s-1"));
    EXPECT_FALSE(note.callId);
    ASSERT_TRUE(note.metadata);
    EXPECT_EQ((*note.metadata)["duration_seconds"], 125);
    // Put together from the frameWidth and frameHeight of the call's stats.
    EXPECT_EQ((*note.metadata)["resolution"], "1280x720");
    EXPECT_EQ((*note.metadata)["app_build"], "7");
    EXPECT_TRUE(logged(log, QStringLiteral("[E2E] ratingSubmitSent sessionId=s-1 rating=4")));
    // The comment is the user's own text: the log may say that a rating was sent, but not what was
    // written.
    EXPECT_TRUE(notLogged(log, QStringLiteral("choppy")));

    EXPECT_EQ(text(QStringLiteral("ratingThanksTitle")), QStringLiteral("Thank you"));
    // The thanks depend on the rating: four stars get this wording, one star "Thanks for being
    // honest".
    EXPECT_EQ(text(QStringLiteral("ratingThanksSubtitle")), QStringLiteral("We're glad you enjoyed it."));
    EXPECT_FALSE(visible(QStringLiteral("ratingSend")));

    // The card closes 8 s after its fade-in (0.3 + 0.4 s) has finished.
    clock.advance(0.7 + 7.99);
    EXPECT_NE(panel->panel(), nullptr);
    // Completes 0.7 + 8 = 8.7 s since the card appeared; the check just before, at 8.69 s, still
    // finds it open.
    clock.advance(0.01);
    EXPECT_EQ(panel->panel(), nullptr);
}

TEST_F(RatingPanelTest, ABlankCommentSendsNoBody)
{
    panel->present(connectedCall());
    click(QStringLiteral("ratingStar_1"));
    find<QLineEdit>(QStringLiteral("ratingComment"))->setText(QStringLiteral("   "));
    click(QStringLiteral("ratingSend"));
    ASSERT_EQ(sent.size(), 1u);
    // A comment of spaces alone leaves the body unset, rather than set to an empty string.
    EXPECT_FALSE(sent.front().body);
    EXPECT_EQ(text(QStringLiteral("ratingThanksTitle")), QStringLiteral("Thanks for being honest"));
}

TEST_F(RatingPanelTest, UntouchedClosesAfterThirtySecondsAndAnyTouchKeepsIt)
{
    panel->present(connectedCall());
    clock.advance(29.9);
    ASSERT_NE(panel->panel(), nullptr);
    // QPointer turns null when the widget is deleted. That allows the fading widget to be followed
    // after the panel has let go of it.
    QPointer<QWidget> first = panel->panel();
    // 29.9 + 0.1 reaches the 30 s limit. panel() turns null as soon as the close begins, before
    // the fade has ended.
    clock.advance(0.1);
    EXPECT_EQ(panel->panel(), nullptr);
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible()) << "still fading out";
    clock.advance(PostCallRatingPanel::fadeOutSeconds);
    // Either outcome is a finished fade: the widget may be deleted already or only hidden and
    // awaiting deletion.
    EXPECT_TRUE(first.isNull() || !first->isVisible());

    // A comment being typed keeps the panel.
    panel->present(connectedCall());
    auto* comment = find<QLineEdit>(QStringLiteral("ratingComment"));
    comment->setFocus();
    comment->insert(QStringLiteral("x")); // as typed: an edit the user made
    // Four times the 30 s limit, so a close that was merely postponed by the edit would probably
    // show here.
    clock.advance(120);
    EXPECT_NE(panel->panel(), nullptr);

    // So does a chosen star.
    panel->present(connectedCall());
    click(QStringLiteral("ratingStar_3"));
    clock.advance(120);
    EXPECT_NE(panel->panel(), nullptr);
    // An explicit dismissal closes the panel at once, although the chosen star had stopped the
    // timed close.
    click(QStringLiteral("ratingNotNow"));
    EXPECT_EQ(panel->panel(), nullptr);
}

TEST_F(RatingPanelTest, ANewCallReplacesAnOlderPanel)
{
    panel->present(connectedCall(QStringLiteral("Ben"), QStringLiteral("s-1")));
    click(QStringLiteral("ratingStar_5"));
    find<QLineEdit>(QStringLiteral("ratingComment"))->setText(QStringLiteral("old"));
    click(QStringLiteral("ratingSend"));
    // By now the older panel shows its thank-you card, whose own 8.7 s close is pending when the
    // next call arrives.
    QPointer<QWidget> older = panel->panel();

    panel->present(connectedCall(QStringLiteral("Cy"), QStringLiteral("s-2")));
    // If the older widget is already deleted, data() is null, and the check then still demands
    // that a panel is open.
    ASSERT_NE(panel->panel(), older.data());
    // The five stars chosen for the earlier call must not carry over, nor its comment.
    EXPECT_EQ(litStars(panel->panel()->findChild<feedback::StarRow*>()), 0);
    EXPECT_TRUE(visible(QStringLiteral("ratingSend")));
    EXPECT_EQ(panel->panel()->findChild<QWidget*>(QStringLiteral("ratingThanksTitle")), nullptr);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("ratingComment"))->text(), QString());
    EXPECT_EQ(text(QStringLiteral("ratingQuestion")), QStringLiteral("How was your call with Cy?"));
    // The older card's timers are gone with it: the newer panel still waits its own 30 s.
    clock.advance(29);
    // 29 s is well past the 8.7 s at which the older card would have closed, so a leftover timer
    // would have taken this panel down.
    EXPECT_NE(panel->panel(), nullptr);
    // 29 + 1 reaches the newer panel's own 30 s limit.
    clock.advance(1);
    EXPECT_EQ(panel->panel(), nullptr);
}

TEST_F(RatingPanelTest, SignedOutSendsNothingAndSaysSo)
{
    signedIn = false;
    panel->present(connectedCall());
    click(QStringLiteral("ratingStar_4"));
    click(QStringLiteral("ratingSend"));
    EXPECT_TRUE(sent.empty());
    // The Send button is still there, so the panel stays on its form instead of moving on to the
    // thank-you card.
    EXPECT_TRUE(visible(QStringLiteral("ratingSend")));
    EXPECT_TRUE(visible(QStringLiteral("ratingSignInNotice")));
    // The log line stands for a submission that was really made, so a refused one must not write
    // it.
    EXPECT_TRUE(notLogged(log, QStringLiteral("ratingSubmitSent")));
}

// The rating panel has the light look on a dark desktop too, and its texts fit.
TEST_F(RatingPanelTest, ThePanelStaysLightOnADarkDesktop)
{
    // The look is one shared setting for the process, so the earlier value is kept and put back at
    // the end.
    const bool was = ui::Appearance::shared().isDark();
    ui::Appearance::shared().setDark(true);
    panel->present(connectedCall());
    ASSERT_NE(panel->panel(), nullptr);
    QWidget* window = panel->panel();
    const QImage picture = window->grab().toImage();
    // A point at mid-width, 12 pixels above the bottom edge, is taken as a sample of the panel's
    // background.
    const QColor face = picture.pixelColor(picture.width() / 2, picture.height() - 12);
    EXPECT_GT(face.lightness(), 200) << face.name().toStdString();
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print which
    // texts are cut.
    EXPECT_EQ(cutTexts(window), std::vector<std::string>{});
    EXPECT_EQ(lowContrastTexts(window, 3.0), std::vector<std::string>{});
    saveLook(window, QStringLiteral("rating-panel"));
    ui::Appearance::shared().setDark(was);
}

} // namespace
} // namespace vornix::test
