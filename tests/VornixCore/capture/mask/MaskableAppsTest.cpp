// The stored hiding choice, the list of hideable applications, and the icon cache.
#include "VornixCore/capture/mask/MaskableApps.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/capture/mask/DefaultHiddenApps.h"
#include "VornixCore/capture/mask/MaskPreferences.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using namespace vornix::capture;
using vornix::platform::UserDefaults;

namespace {

// A new UUID on each call gives each test a settings suite of its own, so a choice stored by one
// test or an earlier run cannot show up in another. The check that a first load is empty depends
// on this.
QString uniqueSuite()
{
    return QStringLiteral("test.mask.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Flattens each row to "id|name|hidden" or "id|name|shown" and keeps the order it was given, so
// one list comparison checks membership, order and flags together.
QStringList describe(const std::vector<MaskableApp>& rows)
{
    QStringList out;
    for (const MaskableApp& r : rows) {
        out << r.id + "|" + r.name + "|" + (r.isHidden ? "hidden" : "shown");
    }
    return out;
}

// Both ids must stay in the default hidden set: the tests below use them as applications that are
// hidden when nothing is stored.
const QString kTelegram = QStringLiteral("org.telegram.desktop");
const QString kKeePass = QStringLiteral("org.keepassxc.KeePassXC");

} // namespace

TEST(MaskPreferencesTest, StoredChoiceRoundTripsAndOddValuesReadAsNothing)
{
    UserDefaults defaults(uniqueSuite());
    MaskPreferences prefs(defaults);
    EXPECT_TRUE(prefs.load().empty());

    // The false entry has to survive storing, since a stored false is what overrides a default.
    // The last id checks that a slash, spaces and a non-ASCII letter come back unchanged.
    const HiddenPreferences stored{{"org.example.Chat", true}, {kTelegram, false}, {"odd/id with spaces:é", true}};
    prefs.store(stored);
    // Reads through a second object, so the value must come from the defaults and not from the
    // memory of the one that stored it.
    EXPECT_EQ(MaskPreferences(defaults).load(), stored);

    for (const char* text : {"not json", "[true]", R"({"a": true, "b": 1})", R"({"a": "true"})"}) {
        SCOPED_TRACE(text);
        // Writes the raw text straight to the key, bypassing store(). One value that is not a bool
        // voids the whole map: {"a": true, "b": 1} loads as empty, not as "a" alone.
        defaults.setString(kMaskHiddenAppsKey, QString::fromUtf8(text));
        EXPECT_TRUE(prefs.load().empty());
    }
}

TEST(MaskPreferencesTest, HiddenStateIsTheStoredBoolElseTheDefault)
{
    // Telegram is a default stored as false, so the stored value wins. KeePassXC is absent and
    // falls back to the default; the Unknown id is in neither place and stays visible.
    const HiddenPreferences prefs{{kTelegram, false}, {"org.example.Chat", true}, {"org.example.Shown", false}};
    EXPECT_FALSE(MaskPreferences::isHidden(prefs, kTelegram));
    EXPECT_TRUE(MaskPreferences::isHidden(prefs, kKeePass));
    EXPECT_TRUE(MaskPreferences::isHidden(prefs, "org.example.Chat"));
    EXPECT_FALSE(MaskPreferences::isHidden(prefs, "org.example.Shown"));
    EXPECT_FALSE(MaskPreferences::isHidden(prefs, "org.example.Unknown"));
    // The default set covers each kind the privacy promise names.
    for (const char* id : {"org.telegram.desktop", "thunderbird", "org.gnome.Calendar", "org.keepassxc.KeePassXC"}) {
        EXPECT_EQ(defaultHiddenApplicationIDs().count(id), 1u) << id;
    }
}

TEST(MaskPreferencesTest, SavingASetStoresDefaultsLeftOutAsVisible)
{
    UserDefaults defaults(uniqueSuite());
    MaskPreferences prefs(defaults);
    // An empty set means nothing is hidden. Each default must then be written as an explicit
    // false, because an id with no stored value would read as hidden again.
    prefs.saveHiddenIDs({});
    HiddenPreferences expected;
    for (const QString& id : defaultHiddenApplicationIDs()) {
        expected[id] = false;
    }
    EXPECT_EQ(prefs.load(), expected);

    prefs.saveHiddenIDs({"org.example.Chat", kTelegram});
    const HiddenPreferences now = prefs.load();
    EXPECT_TRUE(now.at("org.example.Chat"));
    EXPECT_TRUE(now.at(kTelegram));
    EXPECT_FALSE(now.at(kKeePass));
    // Telegram is already one of the defaults, so only the Chat id adds an entry.
    EXPECT_EQ(now.size(), defaultHiddenApplicationIDs().size() + 1);
}

TEST(MaskableAppsTest, InstalledListSkipsEntriesWithoutWindowsAndSortsCaseInsensitively)
{
    // Agent and Gone each set a different one of the two flags, and either flag alone keeps an
    // entry out. The mixed case tests the order: a case-sensitive sort would put "Cat" before
    // "bee".
    std::vector<vornix::platform::DesktopEntry> entries{
        {"org.example.Zed", "Zed", "", false, false, ""},  {"org.example.agent", "Agent", "", true, false, ""},
        {"org.example.bee", "bee", "", false, false, ""},  {"org.example.Cat", "Cat", "", false, false, ""},
        {"org.example.gone", "Gone", "", false, true, ""},
    };
    const auto installed = installedAppsFrom(entries);
    EXPECT_EQ(describe(installedRows(installed, {{"org.example.Cat", true}})),
              (QStringList{"org.example.bee|bee|shown", "org.example.Cat|Cat|hidden", "org.example.Zed|Zed|shown"}));
}

TEST(MaskableAppsTest, MergeTakesFlagsBySourceAndKeepsStoredHiddenIds)
{
    const std::vector<InstalledApp> installed{{kTelegram, "Telegram", ""}, {"org.example.Editor", "Editor", ""}};
    const std::vector<MaskableApp> previous{{kTelegram, "Telegram", false}, {"XTerm", "XTerm", true}};
    const std::vector<RunningApp> running{
        {"XTerm", "XTerm"},                   // running only: the previous flag (nothing stored)
        {"org.example.Editor", "Other name"}, // installed: the installed row wins
        {"Signal", "Signal"},                 // running only, stored visible
        {"", "No id"},                        // skipped
    };
    const HiddenPreferences prefs{{kTelegram, true}, {"Signal", false}, {"org.example.Gone", true}};
    // Telegram is stored as hidden but was shown in the previous list, and the previous flag wins.
    // Gone has no known name, so its id stands in and sorts under "o", between Editor and Signal.
    const auto rows = mergeMaskableApps(previous, installed, running, prefs);
    EXPECT_EQ(describe(rows),
              (QStringList{
                  "org.example.Editor|Editor|shown",
                  "org.example.Gone|org.example.Gone|hidden", // stored hidden, neither installed nor running
                  "Signal|Signal|shown",
                  "org.telegram.desktop|Telegram|shown", // installed: the live flag beats the stored one
                  "XTerm|XTerm|hidden",
              }));
    // First refresh (no previous list): a running default id is hidden by default.
    const auto first = mergeMaskableApps({}, {}, {{kKeePass, "KeePassXC"}}, {});
    EXPECT_EQ(describe(first), (QStringList{"org.keepassxc.KeePassXC|KeePassXC|hidden"}));
}

TEST(MaskableAppsTest, SettingsRowsListInstalledHiddenApplicationsOnly)
{
    // Chat is installed but not a default, so it is missing while nothing is stored. Once a choice
    // is stored, only its true entries count: KeePassXC drops out although it is a default, unlike
    // in isHidden(), which falls back per id.
    const std::vector<InstalledApp> installed{
        {kTelegram, "Telegram", ""}, {kKeePass, "KeePassXC", ""}, {"org.example.Chat", "Chat", ""}};
    // Nothing stored: the installed default applications, all hidden.
    EXPECT_EQ(describe(loadHiddenApps({}, installed)),
              (QStringList{"org.keepassxc.KeePassXC|KeePassXC|hidden", "org.telegram.desktop|Telegram|hidden"}));
    // Stored: the ids stored as hidden that are installed.
    EXPECT_EQ(describe(loadHiddenApps({{"org.example.Chat", true}, {kTelegram, false}, {"org.example.Gone", true}},
                                      installed)),
              (QStringList{"org.example.Chat|Chat|hidden"}));
}

TEST(MaskableAppsTest, PickedDesktopFileBecomesAHiddenRow)
{
    QTemporaryDir dir;
    const QString good = dir.path() + "/org.example.Notes.desktop";
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Desktop Entry]\nName=Notes\nExec=/bin/false\n");
    // Closing flushes the buffered text to disk before resolveApp() opens the file by its path.
    f.close();
    const auto row = resolveApp(good);
    ASSERT_TRUE(row.has_value());
    // The id is the file name without ".desktop", the name comes from the Name key, and a picked
    // application starts out hidden.
    EXPECT_EQ(*row, (MaskableApp{"org.example.Notes", "Notes", true}));
    EXPECT_FALSE(resolveApp(dir.path()).has_value());
    EXPECT_FALSE(resolveApp(dir.path() + "/missing.desktop").has_value());
}

TEST(AppIconCacheTest, UnknownApplicationGetsTheFallbackOnceLoggedThenFromMemory)
{
    QTemporaryDir dir;
    QImage red(16, 16, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(dir.path() + "/red.png"));
    int resolves = 0;
    // An empty path stands for "no icon found". The lambda holds dir and resolves by reference, so
    // both are declared before the cache and outlive it.
    AppIconCache cache([&](const QString& id) {
        ++resolves;
        return id == "org.example.Red" ? dir.path() + "/red.png" : QString();
    });
    // Has to exist before the first icon() call, or the line counted below would be missed.
    vornix::platform::LogCapture logs;

    // Every application without an icon gets the same picture.
    const QImage unknown = cache.icon("org.example.Unknown");
    EXPECT_FALSE(unknown.isNull());
    EXPECT_EQ(cache.icon("org.example.Unknown"), unknown);
    // Two requests but one line: the second was answered from memory.
    EXPECT_EQ(logs.count("[E2E] maskIconResolved bundle=org.example.Unknown"), 1);
    EXPECT_EQ(cache.icon("org.example.Nameless"), unknown);

    const QImage icon = cache.icon("org.example.Red");
    EXPECT_EQ(icon.pixel(4, 4), QColor(Qt::red).rgb());
    EXPECT_NE(icon, unknown);
    // Four icon() calls for three ids, Unknown (twice), Nameless and Red, so each id was resolved
    // once, including those that ended in the fallback.
    EXPECT_EQ(resolves, 3);

    // Warmed entries are served without resolving or logging.
    cache.warm("org.example.Warm", dir.path() + "/red.png");
    EXPECT_EQ(cache.icon("org.example.Warm").pixel(1, 1), QColor(Qt::red).rgb());
    EXPECT_EQ(resolves, 3);
    EXPECT_TRUE(vornix::test::notLogged(logs, "bundle=org.example.Warm"));
}
