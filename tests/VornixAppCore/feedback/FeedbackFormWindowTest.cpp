// The feedback form: its two sizes, the call banner, when "Send Feedback" is enabled, what is sent
// with and without a call, the thank-you card that stays, reopening, and sending while signed out.
#include "VornixAppCore/feedback/FeedbackFormWindow.h"

#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using feedback::FeedbackCallSource;
using feedback::FeedbackFormWindow;
using feedback::FeedbackSubmission;
using platform::ManualClock;

// A call in progress with Ben, connected 3 minutes ago, or none.
struct Calls final : FeedbackCallSource {
    // One switch drives both primaryPeerId() and callConnectedAt(), so a test sees a peer and a
    // connection time together or neither.
    bool inCall = false;
    QDateTime connectedAt;
    std::optional<QString> primaryPeerId() const override
    {
        return inCall ? std::optional(QStringLiteral("u2")) : std::nullopt;
    }
    std::optional<QString> pendingPeerId() const override { return std::nullopt; }
    bool isSoloSharing() const override { return false; }
    // Answers "Ben" for whatever id is asked, call or no call, so the name alone says nothing
    // about a call being in progress.
    std::optional<QString> contactName(const QString&) const override { return QStringLiteral("Ben"); }
    std::optional<QString> sessionPeerName(const QString&) const override { return std::nullopt; }
    std::shared_ptr<const stats::DetailedStats> firstSessionStats() const override
    {
        // Figures are handed out even when inCall is false. The absence of metadata outside a call
        // is therefore the form's decision, not a lack of stats.
        auto s = std::make_shared<stats::DetailedStats>();
        s->codec = QStringLiteral("H264");
        return s;
    }
    std::optional<QDateTime> callConnectedAt() const override
    {
        return inCall ? std::optional(connectedAt) : std::nullopt;
    }
};

// Builds a real form over fake collaborators: signed-in state, submission, call and clock are all
// members that a test changes directly. The form reaches them through pointers and lambdas that
// capture this, so a change made after construction still takes effect.
class FeedbackFormTest : public ::testing::Test {
protected:
    FeedbackFormTest()
    {
        // 185 s is 3 min 5 s: the banner shows it as "3 min", and one more minute on the clock
        // makes 245 s.
        calls.connectedAt = clock.wallNow().addSecs(-185);
        FeedbackFormWindow::Dependencies deps;
        deps.service.isSignedIn = [this] { return signedIn; };
        deps.service.submit = [this](const FeedbackSubmission& s) { sent.push_back(s); };
        deps.app = {QStringLiteral("6.1.0"), QStringLiteral("1.0"), QStringLiteral("7")};
        deps.calls = &calls;
        deps.clock = &clock;
        form = std::make_unique<FeedbackFormWindow>(deps);
    }

    // Searches the panel that is open at the moment of the call, by object name and type. Gives
    // null when no panel is open or no such child exists.
    template <class T = QWidget>
    T* find(const QString& id) const
    {
        return form->panel() ? form->panel()->findChild<T*>(id) : nullptr;
    }
    QString text(const QString& id) const
    {
        auto* label = find<QLabel>(id);
        // A missing label and an empty one both read as an empty string.
        return label ? label->text() : QString();
    }
    bool visible(const QString& id) const
    {
        auto* w = find(id);
        // isVisible() is also false while a parent is hidden, and a widget that does not exist
        // counts as not visible.
        return w && w->isVisible();
    }
    // Replaces the whole text. The form must be open, because the pointer is used unchecked.
    void type(const QString& words) { find<QPlainTextEdit>(QStringLiteral("feedbackText"))->setPlainText(words); }

    ManualClock clock;
    Calls calls;
    bool signedIn = true;
    std::vector<FeedbackSubmission> sent;
    // Declared last so that it is destroyed first, while the clock and the call source it was
    // given pointers to still exist.
    std::unique_ptr<FeedbackFormWindow> form;
};

TEST_F(FeedbackFormTest, OutsideACallNothingIsAttached)
{
    form->show();
    ASSERT_NE(form->panel(), nullptr);
    EXPECT_EQ(form->panel()->height(), 360);
    EXPECT_FALSE(visible(QStringLiteral("feedbackSessionBanner")));
    EXPECT_EQ(text(QStringLiteral("feedbackTitle")), QStringLiteral("We'd love to hear from you"));

    EXPECT_FALSE(find<QPushButton>(QStringLiteral("feedbackSend"))->isEnabled());
    type(QStringLiteral("   \n "));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("feedbackSend"))->isEnabled()) << "blank text keeps the button off";
    type(QStringLiteral("  The ink lags \n"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("feedbackSend"))->isEnabled());
    find<QPushButton>(QStringLiteral("feedbackSend"))->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().kind, QStringLiteral("general"));
    EXPECT_EQ(sent.front().body, QStringLiteral("The ink lags"));
    EXPECT_FALSE(sent.front().metadata) << "versions go only with a call";
    EXPECT_FALSE(sent.front().rating);
    EXPECT_FALSE(sent.front().sessionId);

    // The card stays until closed.
    EXPECT_EQ(text(QStringLiteral("feedbackThanksTitle")), QStringLiteral("Thank you!"));
    // A full hour passes on the manual clock, which would fire any timed close of the card.
    clock.advance(3600);
    ASSERT_NE(form->panel(), nullptr);
    find<QPushButton>(QStringLiteral("feedbackClose"))->click();
    EXPECT_EQ(form->panel(), nullptr);
}

TEST_F(FeedbackFormTest, DuringACallTheBannerAndFiguresAreAttached)
{
    calls.inCall = true;
    form->show();
    // 52 more than the 360 of the form without a call.
    EXPECT_EQ(form->panel()->height(), 412);
    EXPECT_TRUE(visible(QStringLiteral("feedbackSessionBanner")));
    EXPECT_EQ(text(QStringLiteral("feedbackBannerTitle")), QStringLiteral("Call with Ben attached"));
    EXPECT_EQ(text(QStringLiteral("feedbackBannerDetail")),
              QStringLiteral("3 min \u00B7 codec, resolution, and settings included"));

    type(QStringLiteral("Echo on my side"));
    clock.advance(60); // taken again at sending time
    find<QPushButton>(QStringLiteral("feedbackSend"))->click();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent.front().metadata);
    const auto& metadata = *sent.front().metadata;
    // 185 s at opening plus the 60 s advanced while typing. A duration kept from the opening would
    // read 185.
    EXPECT_EQ(metadata["duration_seconds"], 245);
    EXPECT_EQ(metadata["codec"], "H264");
    EXPECT_EQ(metadata["os_version"], "6.1.0");
    EXPECT_FALSE(sent.front().callId);
}

TEST_F(FeedbackFormTest, ReopeningBringsTheSamePanelAndClosingStartsAfresh)
{
    form->show();
    type(QStringLiteral("draft"));
    QWidget* first = form->panel();
    // The call starts while the form is already open, so the banner must stay absent until the
    // form is closed and opened again.
    calls.inCall = true;
    form->show();
    EXPECT_EQ(form->panel(), first) << "an open form is not rebuilt";
    EXPECT_FALSE(visible(QStringLiteral("feedbackSessionBanner")));

    find<QPushButton>(QStringLiteral("feedbackCancel"))->click();
    EXPECT_EQ(form->panel(), nullptr);
    form->show();
    // Compared with null rather than with first, since a new panel could be given the address of a
    // freed one.
    EXPECT_NE(form->panel(), nullptr);
    EXPECT_TRUE(visible(QStringLiteral("feedbackSessionBanner")));
    EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("feedbackText"))->toPlainText(), QString());
}

TEST_F(FeedbackFormTest, SignedOutKeepsTheTextAndSaysSo)
{
    // The lambda given to the form reads this member when called, so setting it after construction
    // is enough.
    signedIn = false;
    form->show();
    type(QStringLiteral("Please add dark mode"));
    find<QPushButton>(QStringLiteral("feedbackSend"))->click();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(visible(QStringLiteral("feedbackSignInNotice")));
    EXPECT_FALSE(visible(QStringLiteral("feedbackThanksTitle")));
    EXPECT_EQ(find<QPlainTextEdit>(QStringLiteral("feedbackText"))->toPlainText(),
              QStringLiteral("Please add dark mode"));
}

} // namespace
} // namespace vornix::test
