// The preferences' pure decisions: sub-tabs offered and requested, statistics rows, the server
// environment label, the notifications description and the hidden-app list.
#include <gtest/gtest.h>

#include "Platform/UserDefaults.h"
#include "VornixCore/account/SettingsModels.h"
#include "VornixCore/account/SharePrivacy.h"
#include "VornixCore/capture/CaptureFilter.h"
#include "support/QtPrinters.h"

namespace vornix::test {
namespace {

using namespace account;

// Checks plain functions and small value types behind the preferences, mostly as tables of input
// and expected result, with no service or event loop. The sub-tab tests feed the offered list into
// the request lookup, so a user's rights limit what a request can open. The statistics and label
// tests pin exact strings, including rounding and missing values. Only the last test touches
// stored settings, and it clears its own suite before and after.
api::VornixUser admin(bool isAdmin)
{
    api::VornixUser u;
    u.id = QStringLiteral("1");
    u.isAdmin = isAdmin;
    return u;
}

TEST(PreferencesSubTabs, AdministratorsAloneAreOfferedAdvanced)
{
    using T = PreferencesSubTab;
    // No signed-in user is treated like one who is not an administrator.
    EXPECT_EQ(visibleSubTabs(std::nullopt), (std::vector<T>{T::general, T::audio, T::privacy}));
    EXPECT_EQ(visibleSubTabs(admin(false)), (std::vector<T>{T::general, T::audio, T::privacy}));
    EXPECT_EQ(visibleSubTabs(admin(true)), (std::vector<T>{T::general, T::audio, T::privacy, T::advanced}));
}

TEST(PreferencesSubTabs, RequestsApplyOnlyForExactNamesTheUserIsOffered)
{
    using T = PreferencesSubTab;
    const auto user = visibleSubTabs(admin(false));
    const auto root = visibleSubTabs(admin(true));
    struct Case {
        std::optional<QString> pending;
        bool isAdmin;
        std::optional<T> applied;
    };
    // Names match by case and without trimming, and only among the tabs passed in: "Advanced"
    // gives a tab for the administrator's list and nothing for the ordinary one.
    for (const Case& c :
         {Case{std::nullopt, false, std::nullopt}, Case{QStringLiteral("Privacy"), false, T::privacy},
          Case{QStringLiteral("privacy"), false, std::nullopt}, Case{QStringLiteral("Privacy "), false, std::nullopt},
          Case{QStringLiteral("Advanced"), false, std::nullopt}, Case{QStringLiteral("Advanced"), true, T::advanced},
          Case{QStringLiteral("General"), true, T::general}}) {
        SCOPED_TRACE(c.pending.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(requestedSubTab(c.pending, c.isAdmin ? root : user), c.applied);
    }
}

TEST(StatisticsRows, AudioFiguresFormatWithoutLocaleAndDashWhenMissing)
{
    events::AudioSnapshotData s;
    s.codec = QStringLiteral("opus");
    s.sampleRate = 48000;
    // Kilobits are cut off, not rounded: 32999 / 1000 shows as 32, not 33.
    s.bitrateBps = 32999;
    s.jitterMs = 12.34;
    // The nearest double to 40.05 lies just below it, so one decimal gives 40.0 and not 40.1.
    s.jitterBufferMs = 40.05;
    // Packet loss is already a percentage, so 0.5 shows as 0.50%. The concealment figure is a
    // ratio and is multiplied by 100: 0.0123 shows as 1.230%.
    s.packetLoss = 0.5;
    s.concealmentRatio = 0.0123;
    const StatRows rows = audioStatsRows(s);
    const StatRows expected = {{"Codec", "opus"},        {"Sample rate", "48000 Hz"},  {"Bitrate", "32 kbps"},
                               {"Jitter", "12.3 ms"},    {"Jitter buffer", "40.0 ms"}, {"Packet loss", "0.50%"},
                               {"Concealment", "1.230%"}};
    EXPECT_EQ(rows, expected);

    // Missing figures keep their rows, so the list has seven entries whatever the snapshot holds.
    const StatRows empty = audioStatsRows(events::AudioSnapshotData{});
    ASSERT_EQ(empty.size(), 7u);
    for (const auto& [label, value] : empty) {
        EXPECT_EQ(value, QStringLiteral("—")) << label.toStdString();
    }
}

TEST(StatisticsRows, ProcessFiguresAndCallStatus)
{
    // Memory is divided by 1024 * 1024: 157286400 bytes give 150.0 MB. CPU is not capped at 100,
    // as the 180 below shows.
    EXPECT_EQ(processStatsRows({12.345, 157'286'400, 42}, false),
              (StatRows{{"CPU", "12.3%"}, {"Memory", "150.0 MB"}, {"Threads", "42"}, {"Status", "Idle"}}));
    EXPECT_EQ(processStatsRows({180, 0, 1}, true),
              (StatRows{{"CPU", "180.0%"}, {"Memory", "0.0 MB"}, {"Threads", "1"}, {"Status", "In call"}}));
}

TEST(EnvironmentLabel, ProductionOnlyOnExactOriginElseTheServerInUse)
{
    const QString prod = QStringLiteral("https://vornix.app");
    struct Case {
        QString base;
        bool production;
        QString text;
    };
    // The comparison is on the whole string, so a trailing slash or capitals already count as
    // development. The label is built from the parsed address, which lower-cases the host, drops
    // the slash and keeps a port.
    for (const Case& c :
         {Case{prod, true, "Production (vornix.app)"}, Case{"https://vornix.app/", false, "Development (vornix.app)"},
          Case{"https://VORNIX.app", false, "Development (vornix.app)"},
          Case{"http://127.0.0.1:3000", false, "Development (127.0.0.1:3000)"},
          Case{"https://staging.vornix.app", false, "Development (staging.vornix.app)"}}) {
        SCOPED_TRACE(c.base.toStdString());
        const auto label = environmentLabel(c.base, prod);
        EXPECT_EQ(label.isProduction, c.production);
        EXPECT_EQ(label.text, c.text);
    }
}

TEST(NotificationDescription, NamesAtMostTheFirstTwoInstalledMessengers)
{
    EXPECT_EQ(notificationDescription({}),
              "Notifications will be hidden from your shared screen, but still visible to you.");
    EXPECT_EQ(notificationDescription({"Slack"}),
              "Slack and other notifications will be hidden from your shared screen, but still visible to you.");
    EXPECT_EQ(notificationDescription({"Signal", "Slack", "Discord"}),
              "Signal, Slack, and other notifications will be hidden from your shared screen, but still visible to "
              "you.");
}

TEST(HiddenAppList, AddsSortedWithoutDuplicatesAndRemovesTheSelection)
{
    HiddenAppList list({{"zoom", "Zoom", true}});
    // Passed in as not hidden, yet stored as hidden. A plain comparison would put "Zoom" before
    // "arc", since Z is 90 and a is 97.
    EXPECT_TRUE(list.add({"arc", "arc", false}));
    ASSERT_EQ(list.apps().size(), 2u);
    EXPECT_EQ(list.apps()[0].id, "arc"); // lower case sorts as upper case
    EXPECT_TRUE(list.apps()[0].isHidden);
    // Duplicates are recognised by id, so a different name does not let the app in twice.
    EXPECT_FALSE(list.add({"zoom", "Zoom again", true}));
    EXPECT_EQ(list.apps().size(), 2u);

    EXPECT_FALSE(list.removeSelected()); // nothing selected: no save
    list.select(QStringLiteral("zoom"));
    EXPECT_TRUE(list.removeSelected());
    EXPECT_FALSE(list.selectedID());
    EXPECT_EQ(list.ids(), (std::set<QString>{"arc"}));
    // Selecting does not check that the id is in the list, and removeSelected returns true for any
    // selection.
    list.select(QStringLiteral("gone"));
    EXPECT_TRUE(list.removeSelected()); // saved even when nothing matched
    EXPECT_EQ(list.ids().size(), 1u);
}

TEST(SharePrivacy, ANewShareReadsTheStoredChoicesWithTheirDefaults)
{
    auto& defaults = platform::UserDefaults::suite(QStringLiteral("share-privacy-test"));
    // The suite can hold values from an earlier run, which would hide the defaults checked next.
    defaults.removeAll();
    EXPECT_EQ(shareExcludedBundleIDs(defaults), std::set<QString>{capture::kNotificationCenterBundleID});
    EXPECT_FALSE(hidesDesktopIconsWhileSharing(defaults));
    // Both values are the opposite of their defaults, hiding notifications on and hiding icons
    // off, so the results below can only come from the stored choices.
    defaults.setBool(kHideNotificationsKey, false);
    defaults.setBool(kHideDesktopIconsKey, true);
    EXPECT_TRUE(shareExcludedBundleIDs(defaults).empty());
    EXPECT_TRUE(hidesDesktopIconsWhileSharing(defaults));
    defaults.removeAll();
}

} // namespace
} // namespace vornix::test
