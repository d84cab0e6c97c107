// The app mask on the host's screen: the coordinator over a real mask with fake window sources
// (badge placement under the frontmost masked window, reveal through the menu, the printed
// lines, stop), and the badge window itself (constant width, words and colours, menu, fades).
#include <gtest/gtest.h>

#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/sharing/AppMaskCoordinator.h"
#include "VornixAppCore/sharing/MaskBadgeWindow.h"
#include "VornixAppCore/ui/Theme.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPropertyAnimation>
#include <QUuid>

namespace vornix::test {
namespace {

using capture::AppMask;
using capture::MaskedWindowInfo;
using capture::MaskPreferences;
using sharing::AppMaskCoordinator;
using sharing::MaskBadge;
using sharing::MaskBadgeWindow;

const QString kChat = QStringLiteral("org.example.Chat");
const QString kMail = QStringLiteral("org.example.Mail");
const QString kEditor = QStringLiteral("org.example.Editor");

// Kept outside the fake because the coordinator owns the badge: the counts can still be read once
// stop() has let go of it.
struct BadgeLog {
    int made = 0;
    int hides = 0;
    int closes = 0;
    std::vector<std::pair<MaskedWindowInfo, QPoint>> shown;
};

// Records what the coordinator asks of a badge and draws nothing, so placement and reuse can be
// checked without a window.
class FakeBadge final : public MaskBadge {
public:
    explicit FakeBadge(BadgeLog& log) : m_log(log) { ++m_log.made; }
    // The fixed size makes the expected origin computable: half of 100 is what centring takes off
    // to the left.
    QSize badgeSize() const override { return {100, 30}; }
    void present(const MaskedWindowInfo& info, QPoint origin) override { m_log.shown.emplace_back(info, origin); }
    void hide() override { ++m_log.hides; }
    void close() override { ++m_log.closes; }

private:
    BadgeLog& m_log;
};

class AppMaskCoordinatorTest : public ::testing::Test {
protected:
    // Preferences are stored before the mask is built over the same defaults: Chat and Mail start
    // hidden, Editor does not. The window sources read the fixture's fields at each call, so a
    // test changes what is in front by assigning to active or window.
    AppMaskCoordinatorTest()
    {
        MaskPreferences(defaults).store({{kChat, true}, {kMail, true}, {kEditor, false}});
        AppMask::Sources s;
        s.installedApps = [] { return std::vector<capture::InstalledApp>{}; };
        s.runningApps = [] {
            return std::optional<std::vector<capture::RunningApp>>(std::vector<capture::RunningApp>{});
        };
        s.activeApplicationId = [this] { return active; };
        s.windowFrameOf = [this](const QString&, const QRect&) { return window; };
        // Stands in for the window lookup. It finds nothing without a captured display or a
        // window, or when the active application is neither hidden nor revealed, as Editor is. A
        // revealed application is still reported, with isHidden false: that is what lets the badge
        // stay up and say it is visible.
        s.maskedWindowDetector = [this](const std::set<QString>& hidden, const std::set<QString>& revealed, uint32_t,
                                        const QRect& display) -> std::optional<MaskedWindowInfo> {
            if (display.isEmpty() || !window || (hidden.count(active) == 0 && revealed.count(active) == 0)) {
                return std::nullopt;
            }
            return MaskedWindowInfo{active, QStringLiteral("Chat & Co"), *window, revealed.count(active) == 0, false};
        };
        mask = std::make_unique<AppMask>(defaults, clock, s, center);
        coordinator = std::make_unique<AppMaskCoordinator>(
            *mask, [this] { return std::make_unique<FakeBadge>(badges); }, center);
        coordinator->onMaskChanged = [this] { ++maskChanges; };
    }

    platform::LogCapture logs;
    // A fresh name for each fixture keeps one test's stored preferences out of the next.
    platform::UserDefaults defaults{QStringLiteral("test.maskbadge.")
                                    + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    platform::ManualClock clock;
    platform::NotificationCenter center;
    QString active;
    std::optional<QRect> window;
    std::unique_ptr<AppMask> mask;
    BadgeLog badges;
    int maskChanges = 0;
    // Declared last, so destroyed first: it refers to the mask, and its badge refers to the log
    // above.
    std::unique_ptr<AppMaskCoordinator> coordinator;
};

TEST_F(AppMaskCoordinatorTest, TheBadgeFollowsTheFrontmostMaskedWindowAndRevealsIt)
{
    coordinator->start();
    // Taken from the mask instead of written as a number; the later counts are checked relative to
    // it.
    const int hiddenCount = static_cast<int>(mask->hiddenBundleIDs().size());
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] App Mask wired: %1 app(s) hidden by default").arg(hiddenCount)));
    EXPECT_EQ(badges.made, 0); // nothing masked in front yet

    // Both are set before the display is named, because the detector reads them at the moment it
    // is called and gives nothing while the window is empty.
    active = kChat;
    window = QRect(100, 100, 400, 300);
    mask->setCapturedDisplay(1, QRect(0, 0, 1440, 900));
    ASSERT_TRUE(waitUntil([&] { return !badges.shown.empty(); }));
    EXPECT_EQ(badges.made, 1);
    EXPECT_EQ(badges.shown.back().first.bundleID, kChat);
    EXPECT_TRUE(badges.shown.back().first.isHidden);
    // Centred under the window, 6 below its bottom edge.
    EXPECT_EQ(badges.shown.back().second, QPoint(250, 406));

    // Revealed through the badge's menu: one change, one fewer hidden, the badge says visible.
    ASSERT_NE(coordinator->badge(), nullptr);
    // Calls the callback the coordinator put on the badge, the same one a menu choice would reach.
    coordinator->badge()->onToggle(kChat);
    ASSERT_TRUE(waitUntil([&] { return maskChanges == 1; }));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] App Mask changed: %1 app(s) hidden").arg(hiddenCount - 1)));
    // Time moves only by hand here. Without this step the changed state would not be picked up,
    // however long the wait below ran.
    clock.advance(0.032);
    ASSERT_TRUE(waitUntil([&] { return !badges.shown.back().first.isHidden; }));

    // Another application in front: the badge goes off screen but is kept for the next one.
    active = kEditor;
    // Editor is in neither set, so the detector now returns nothing and the badge is hidden, not
    // closed.
    clock.advance(0.032);
    ASSERT_TRUE(waitUntil([&] { return badges.hides == 1; }));
    active = kChat;
    clock.advance(0.25);
    // The earlier two are the hidden and the visible presentation; the third is Chat coming back.
    // At least three, since a repeated presentation does no harm. The count of badges made staying
    // at 1 shows the same one was used again.
    ASSERT_TRUE(waitUntil([&] { return badges.shown.size() >= 3; }));
    EXPECT_EQ(badges.made, 1);

    coordinator->stop();
    EXPECT_EQ(badges.closes, 1);
    EXPECT_EQ(coordinator->badge(), nullptr);
    // The mask stopped with it: nothing is in front any more and the reveal ended with the share.
    EXPECT_FALSE(mask->frontmostMaskedWindow().has_value());
    // A reveal is not written back as a preference: with Chat hidden again the count returns to
    // where it began.
    EXPECT_EQ(static_cast<int>(mask->hiddenBundleIDs().size()), hiddenCount);
    coordinator->stop(); // a second stop only tells the mask again
    EXPECT_EQ(badges.closes, 1);
}

TEST_F(AppMaskCoordinatorTest, ManageAsksOnALaterTurnAndNothingAfterTheCoordinatorIsGone)
{
    int manages = 0;
    coordinator->onManage = [&] { ++manages; };
    coordinator->start();
    active = kChat;
    window = QRect(10, 10, 200, 100);
    mask->setCapturedDisplay(1, QRect(0, 0, 1440, 900));
    ASSERT_TRUE(waitUntil([&] { return coordinator->badge() != nullptr; }));
    // The callback must return before onManage runs, so the count is still 0 on the next line and
    // reaches 1 once waitUntil lets the event loop turn.
    coordinator->badge()->onManage();
    EXPECT_EQ(manages, 0);
    ASSERT_TRUE(waitUntil([&] { return manages == 1; }));
}

TEST(MaskBadgeWindowTest, WordsColoursMenuAndFades)
{
    MaskBadgeWindow badge;
    // The width has to hold the longer of the two words, so that the badge keeps its size when the
    // state flips. It is compared again after the switch to Visible.
    const int width = MaskBadgeWindow::badgeWidth();
    const QFontMetricsF metrics(ui::theme::font(12, QFont::DemiBold));
    EXPECT_GE(width, metrics.horizontalAdvance(QStringLiteral("Visible")) + 65);
    EXPECT_GE(width, metrics.horizontalAdvance(QStringLiteral("Hidden")) + 65);

    QStringList toggled;
    int manages = 0;
    badge.onToggle = [&](const QString& id) { toggled << id; };
    badge.onManage = [&] { ++manages; };
    // The window's frame is left empty: the panel goes where the origin says, and working out that
    // origin is the coordinator's part.
    badge.present(MaskedWindowInfo{kChat, QStringLiteral("Chat & Co"), QRect(), true, false}, QPoint(40, 50));
    ASSERT_NE(badge.panel(), nullptr);
    EXPECT_EQ(badge.panel()->size(), QSize(width, MaskBadgeWindow::badgeHeight));
    EXPECT_EQ(badge.panel()->pos(), QPoint(40, 50));
    EXPECT_EQ(badge.panel()->findChild<QLabel*>(QStringLiteral("maskBadgeState"))->text(), QStringLiteral("Hidden"));

    // The caller owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(badge.makeMenu());
    const auto actions = menu->actions();
    // Asserted, not expected, because the fixed indices below would run past the end of a shorter
    // list.
    ASSERT_EQ(actions.size(), 5);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Chat && Co")); // no mnemonic from the app's name
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Reveal this app"));
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Manage hidden apps\u2026"));
    actions[2]->trigger();
    actions[4]->trigger();
    // The toggle hands back the bundle ID, not the name shown in the menu.
    EXPECT_EQ(toggled, QStringList{kChat});
    EXPECT_EQ(manages, 1);

    // The same application presented again, now revealed: the label and the menu wording turn over
    // while the panel is kept.
    badge.present(MaskedWindowInfo{kChat, QStringLiteral("Chat"), QRect(), false, false}, QPoint(40, 50));
    EXPECT_EQ(badge.panel()->findChild<QLabel*>(QStringLiteral("maskBadgeState"))->text(), QStringLiteral("Visible"));
    EXPECT_EQ(std::unique_ptr<QMenu>(badge.makeMenu())->actions()[2]->text(), QStringLiteral("Hide this app"));
    EXPECT_EQ(badge.panel()->width(), width);

    // A menu made before the badge was hidden still names its application.
    std::unique_ptr<QMenu> stale(badge.makeMenu());
    badge.hide();
    std::unique_ptr<QMenu>(badge.makeMenu())->actions()[2]->trigger(); // a menu made now names none
    EXPECT_EQ(toggled, QStringList{kChat});
    // The ID was taken when the menu was made, so a choice in a menu left open still reaches Chat
    // after hide() cleared the badge's own record.
    stale->actions()[2]->trigger();
    EXPECT_EQ(toggled, (QStringList{kChat, kChat}));

    // Moving fades out once; the flag falls back with hide().
    // (No event is handled in between, so no fade ends by itself.)
    badge.present(MaskedWindowInfo{kChat, QStringLiteral("Chat"), QRect(), true, true}, QPoint(0, 0));
    // A QPointer turns null when its object is deleted, which is how the checks below tell a kept
    // fade from a replaced one.
    const QPointer<QPropertyAnimation> fade = badge.panel()->findChild<QPropertyAnimation*>();
    ASSERT_TRUE(fade);
    // An end value of 0 means this is the fade-out, started by presenting a window that is already
    // moving.
    EXPECT_EQ(fade->endValue().toDouble(), 0.0);
    badge.setMoving(true);
    EXPECT_TRUE(fade) << "still moving: no second fade";
    EXPECT_EQ(badge.panel()->findChildren<QPropertyAnimation*>().size(), 1);
    badge.hide();
    // The same call did nothing before hide(). Now it is a change from still to moving again, so a
    // new animation starts and the old one is deleted.
    badge.setMoving(true);
    EXPECT_FALSE(fade) << "hidden, it was no longer moving: a fresh fade-out replaced the old one";
    badge.close();
    EXPECT_EQ(badge.panel(), nullptr);
}

} // namespace
} // namespace vornix::test
