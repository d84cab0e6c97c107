// The app mask: stored choice, live list, session reveals, refresh scheduling and the badge model.
#include "VornixCore/capture/mask/AppMask.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/capture/mask/DefaultHiddenApps.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <atomic>

using namespace vornix::capture;
using vornix::platform::ManualClock;
using vornix::platform::NotificationCenter;
using vornix::platform::UserDefaults;
using vornix::test::logged;
using vornix::test::waitUntil;

namespace {

const QString kChat = QStringLiteral("org.example.Chat");
const QString kEditor = QStringLiteral("org.example.Editor");
const QString kTelegram = QStringLiteral("org.telegram.desktop");

class AppMaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tokens.push_back(center.addObserver(kMaskChangedNotification, [this](const auto&) { ++changed; }));
        tokens.push_back(
            center.addObserver(kMaskFrontmostChangedNotification, [this](const auto&) { ++frontmostPosts; }));
    }

    AppMask::Sources sources()
    {
        AppMask::Sources s;
        s.installedApps = [this] {
            ++refreshes;
            return std::vector<InstalledApp>{{kEditor, "Editor", ""}, {kChat, "Chat", ""}};
        };
        s.runningApps = [] { return std::optional<std::vector<RunningApp>>(std::vector<RunningApp>{}); };
        s.activeApplicationId = [this] { return active; };
        s.windowFrameOf = [this](const QString&, const QRect&) { return window; };
        s.maskedWindowDetector = [this](const std::set<QString>& hidden, const std::set<QString>& revealed, uint32_t,
                                        const QRect& display) -> std::optional<MaskedWindowInfo> {
            if (display.isEmpty() || !window || hidden.count(active) == 0) {
                return std::nullopt;
            }
            return MaskedWindowInfo{active, active, *window, revealed.count(active) == 0, false};
        };
        return s;
    }
    std::unique_ptr<AppMask> make() { return std::make_unique<AppMask>(defaults, clock, sources(), center); }
    void waitForRefreshes(int n)
    {
        ASSERT_TRUE(waitUntil([&] { return refreshes.load() >= n && logs.count("[E2E] maskAppListReady") >= n; }));
    }

    UserDefaults defaults{QStringLiteral("test.appmask.") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    ManualClock clock;
    NotificationCenter center;
    std::vector<NotificationCenter::Token> tokens;
    vornix::platform::LogCapture logs;
    std::atomic<int> refreshes{0};
    int changed = 0;
    int frontmostPosts = 0;
    QString active;
    std::optional<QRect> window;
};

} // namespace

TEST_F(AppMaskTest, FirstStartHidesTheDefaultSetBeforeAnyRefresh)
{
    auto mask = make();
    EXPECT_TRUE(mask->hiddenBundleIDs().empty());
    MaskPreferences(defaults).store({{kTelegram, false}, {kChat, true}});
    mask->startObserving();
    std::set<QString> expected = defaultHiddenApplicationIDs();
    expected.erase(kTelegram);
    expected.insert(kChat);
    EXPECT_EQ(mask->hiddenBundleIDs(), expected);
    EXPECT_EQ(mask->managedBundleIDs(), expected); // one hidden row each, before any refresh
    EXPECT_EQ(changed, 0);                         // starting posts nothing

    clock.runDue();
    waitForRefreshes(1);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(logged(logs, "[E2E] maskAppListReady count="));
    // The installed list: Chat (stored hidden), Editor; plus the stored hidden ids not installed.
    EXPECT_TRUE(mask->hiddenBundleIDs().count(kChat));
    EXPECT_FALSE(mask->hiddenBundleIDs().count(kEditor));
    EXPECT_FALSE(mask->hiddenBundleIDs().count(kTelegram));
}

TEST_F(AppMaskTest, HidingRevealingAndReloadingKeepStoredChoiceAndSnapshotApart)
{
    auto mask = make();
    mask->startObserving();
    clock.runDue();
    waitForRefreshes(1);

    // The privacy settings store the choice and the live mask reloads it.
    MaskPreferences(defaults).saveHiddenIDs({kChat});
    mask->reloadPreferences();
    mask->toggleSessionReveal(kChat);
    EXPECT_FALSE(mask->hiddenBundleIDs().count(kChat));
    EXPECT_TRUE(mask->managedBundleIDs().count(kChat));
    mask->toggleSessionReveal(kChat);
    EXPECT_TRUE(mask->hiddenBundleIDs().count(kChat));
    mask->toggleSessionReveal(kChat);

    // The stored choice un-hides the revealed application: its reveal ends; a stored hidden id
    // that is not listed gets a row at the end.
    MaskPreferences(defaults).store({{kChat, false}, {"org.example.New", true}});
    mask->reloadPreferences();
    EXPECT_FALSE(mask->managedBundleIDs().count(kChat));
    EXPECT_TRUE(mask->managedBundleIDs().count("org.example.New"));
    MaskPreferences(defaults).store({{kChat, true}});
    mask->reloadPreferences();
    EXPECT_TRUE(mask->hiddenBundleIDs().count(kChat)); // not revealed any more

    mask->toggleSessionReveal(kChat);
    mask->stopObserving();
    for (const QString& id : mask->managedBundleIDs()) {
        EXPECT_TRUE(mask->hiddenBundleIDs().count(id)) << id.toStdString(); // every reveal ended
    }
}

TEST_F(AppMaskTest, DefaultIdsNoRowListsStayHiddenUnlessStoredVisible)
{
    MaskPreferences(defaults).store({{kTelegram, false}});
    auto mask = make();
    mask->startObserving();
    clock.runDue();
    waitForRefreshes(1);
    // The refresh listed only the installed Editor and Chat, yet an unlisted default id that shows
    // up later is hidden from its first frame on; one the user made visible is not.
    const auto hidden = mask->hiddenBundleIDs();
    EXPECT_TRUE(hidden.count(QStringLiteral("org.keepassxc.KeePassXC")));
    EXPECT_FALSE(hidden.count(kTelegram));
    EXPECT_FALSE(hidden.count(kEditor));
    mask->toggleSessionReveal(QStringLiteral("org.keepassxc.KeePassXC"));
    EXPECT_FALSE(mask->hiddenBundleIDs().count(QStringLiteral("org.keepassxc.KeePassXC")));
}

TEST_F(AppMaskTest, RefreshesAreDebouncedExceptForHiddenApplications)
{
    auto mask = make();
    mask->startObserving();
    mask->startObserving(); // already observing: nothing more
    clock.runDue();
    waitForRefreshes(1);
    EXPECT_EQ(refreshes.load(), 1);

    mask->applicationLaunchedOrTerminated(kEditor);
    clock.advance(0.3);
    mask->applicationLaunchedOrTerminated("org.example.Other");
    clock.advance(0.49);
    clock.advance(0.02);
    waitForRefreshes(2);
    // The barrier: refreshes run and report in the order they were started, so a refresh started
    // by the first launch (had the second not put it off) would have reported before this one.
    EXPECT_EQ(refreshes.load(), 2);
    EXPECT_EQ(logs.count("[E2E] maskAppListReady"), 2);

    // A hidden application: at once, with its marker.
    mask->applicationLaunchedOrTerminated(kChat);
    MaskPreferences(defaults).store({{kChat, true}});
    mask->reloadPreferences();
    mask->applicationLaunchedOrTerminated(kChat);
    EXPECT_TRUE(logged(logs, "[E2E] maskUrgentRefresh bundle=org.example.Chat"));
    clock.runDue();
    waitForRefreshes(3);
    EXPECT_EQ(AppMask::refreshUrgency({}, {kChat}), MaskRefreshUrgency::debounced);
    EXPECT_EQ(AppMask::refreshUrgency(kEditor, {kChat}), MaskRefreshUrgency::debounced);
    EXPECT_EQ(AppMask::refreshUrgency(kChat, {kChat}), MaskRefreshUrgency::immediate);
}

TEST_F(AppMaskTest, BadgeFollowsTheFrontmostMaskedWindowAndTellsWhenItMoves)
{
    MaskPreferences(defaults).store({{kChat, true}});
    auto mask = make();
    mask->startObserving();
    mask->setCapturedDisplay(1, QRect());
    EXPECT_FALSE(mask->frontmostMaskedWindow()); // no display yet
    active = kChat;
    window = QRect(100, 100, 400, 300);
    mask->setCapturedDisplay(1, QRect(0, 0, 1440, 900));
    ASSERT_TRUE(mask->frontmostMaskedWindow());
    EXPECT_FALSE(mask->frontmostMaskedWindow()->isMoving);
    EXPECT_EQ(frontmostPosts, 1);

    // Following at 32 ms: a new origin is moving; four still polls later it is still again.
    clock.advance(0.032);
    EXPECT_FALSE(mask->frontmostMaskedWindow()->isMoving);
    window = QRect(120, 100, 400, 300);
    clock.advance(0.032);
    EXPECT_TRUE(mask->frontmostMaskedWindow()->isMoving);
    EXPECT_EQ(mask->frontmostMaskedWindow()->windowFrame, *window);
    for (int i = 0; i < 3; ++i) {
        clock.advance(0.032);
        EXPECT_TRUE(mask->frontmostMaskedWindow()->isMoving) << i;
    }
    clock.advance(0.032);
    EXPECT_FALSE(mask->frontmostMaskedWindow()->isMoving);

    // Revealed: still found, shown as visible.
    mask->toggleSessionReveal(kChat);
    clock.advance(0.032);
    EXPECT_FALSE(mask->frontmostMaskedWindow()->isHidden);

    // Another application in front: gone at the next tick, and the watch slows down again.
    active = kEditor;
    const int posts = frontmostPosts;
    clock.advance(0.032);
    EXPECT_FALSE(mask->frontmostMaskedWindow());
    EXPECT_EQ(frontmostPosts, posts + 1);
    active = kChat;
    clock.advance(0.1);
    EXPECT_FALSE(mask->frontmostMaskedWindow()); // idle cadence: not yet
    clock.advance(0.15);
    EXPECT_TRUE(mask->frontmostMaskedWindow());

    mask->stopObserving();
    EXPECT_FALSE(mask->frontmostMaskedWindow());
}

TEST(AppMaskBadgeTest, BadgeSitsBelowTheWindowInsideTheDisplay)
{
    const QRect display(0, 0, 1440, 900);
    EXPECT_EQ(AppMask::badgePosition(QRect(100, 100, 400, 300), display, QSize(120, 30)), QPoint(240, 406));
    EXPECT_EQ(AppMask::badgePosition(QRect(1300, 820, 400, 300), display, QSize(120, 30)), QPoint(1312, 862));
    EXPECT_EQ(AppMask::badgePosition(QRect(0, 0, 50, 50), QRect(10, 0, 100, 900), QSize(120, 30)).x(), 18);
}
