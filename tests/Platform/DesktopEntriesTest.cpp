// Desktop entries and window identity: what a .desktop file says, which file wins, and which
// application a window belongs to.
#include "Platform/DesktopEntries.h"
#include "Platform/WindowIdentity.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace vornix::platform;

namespace {

// Creates missing parent folders and replaces an existing file. A failed assertion here leaves
// this helper but not the calling test, which would go on without the file.
void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// One row of the parser table. When readable is false the parser must return nothing, and the
// fields after it are not compared.
struct ParseCase {
    const char* label;
    QByteArray text;
    bool readable;
    QString name;
    QString icon;
    bool noDisplay;
    bool hidden;
};

} // namespace

TEST(DesktopEntryTest, ReadsNameIconNoDisplayAndHiddenOnly)
{
    // The rows also pin down the order of steps. In "escapes" the trailing \s must survive as a
    // space although "spaces and comments" shows values being trimmed, so trimming has to come
    // before unescaping. In "too large" the padding is just a long comment line, so size alone can
    // be the reason to refuse it. The binary row gives its length explicitly because its first
    // byte is zero and would end an ordinary C string.
    const std::vector<ParseCase> cases{
        {"plain", "[Desktop Entry]\nType=Application\nName=Chat\nIcon=chat\nExec=chat %U\n", true, "Chat", "chat",
         false, false},
        {"hidden", "[Desktop Entry]\nName=Gone\nHidden=true\n", true, "Gone", "", false, true},
        {"no display", "[Desktop Entry]\nName=Helper\nNoDisplay=true\n", true, "Helper", "", true, false},
        {"false flags", "[Desktop Entry]\nName=X\nNoDisplay=false\nHidden=false\n", true, "X", "", false, false},
        {"spaces and comments", "# a comment\n\n[Desktop Entry]\n  Name = Spaced Out  \nIcon=/opt/x/icon.png\n", true,
         "Spaced Out", "/opt/x/icon.png", false, false},
        {"escapes", "[Desktop Entry]\nName=Tab\\tand\\\\slash\\s\n", true, "Tab\tand\\slash ", "", false, false},
        {"localized names are not the name", "[Desktop Entry]\nName[de]=Plaudern\nName=Chat\n", true, "Chat", "", false,
         false},
        {"no name falls back to the id", "[Desktop Entry]\nIcon=x\n", true, "the.id", "x", false, false},
        {"keys of action groups are ignored",
         "[Desktop Entry]\nName=Main\n[Desktop Action new]\nName=New Window\nHidden=true\n", true, "Main", "", false,
         false},
        {"a second main group does not count", "[Desktop Entry]\nName=First\n[Desktop Entry]\nName=Second\n", true,
         "First", "", false, false},
        {"keys before any group are ignored", "Name=Loose\n[Desktop Entry]\nIcon=i\n", true, "the.id", "i", false,
         false},
        {"no main group", "[Something Else]\nName=Nope\n", false, "", "", false, false},
        {"empty file", "", false, "", "", false, false},
        {"not UTF-8", "[Desktop Entry]\nName=\xff\xfe\n", false, "", "", false, false},
        {"binary noise", QByteArray("\x00\x01\x02[Desktop", 10), false, "", "", false, false},
        {"too large", "[Desktop Entry]\nName=Big\n" + QByteArray(300 * 1024, '#'), false, "", "", false, false},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The id comes from the caller and not from the text. It also serves as the name when the
        // main group has none, as in the rows expecting "the.id".
        const auto entry = parseDesktopEntry(c.text, QStringLiteral("the.id"));
        // A mismatch ends the whole test, so later rows do not run. That keeps the code below from
        // reading an entry that is not there.
        ASSERT_EQ(entry.has_value(), c.readable);
        if (!entry) {
            continue;
        }
        EXPECT_EQ(entry->id, "the.id");
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->icon, c.icon);
        EXPECT_EQ(entry->noDisplay, c.noDisplay);
        EXPECT_EQ(entry->hidden, c.hidden);
    }
}

TEST(DesktopEntryTest, LocalizedNameFollowsTheLocale)
{
    const QByteArray text = "[Desktop Entry]\nName=Chat\nName[de]=Plaudern\nName[pt_BR]=Papo\nName[pt]=Conversa\n";
    struct Case {
        const char* locale;
        QString name;
    };
    // Lookup goes from the specific to the general. "de_AT.UTF-8" loses its encoding, finds no
    // Name[de_AT] and settles for Name[de]; "pt_BR@latin" has no entry with the modifier and takes
    // Name[pt_BR]; "pt_PT" falls back to Name[pt]. French matches nothing, so the plain Name
    // stands, as it does for an empty locale.
    for (const Case& c : std::vector<Case>{{"", "Chat"},
                                           {"de_DE", "Plaudern"},
                                           {"de_AT.UTF-8", "Plaudern"},
                                           {"pt_BR", "Papo"},
                                           {"pt_PT", "Conversa"},
                                           {"pt_BR@latin", "Papo"},
                                           {"fr_FR", "Chat"}}) {
        SCOPED_TRACE(c.locale);
        // The result is read without a check because the text is valid for every row, whatever the
        // locale.
        EXPECT_EQ(parseDesktopEntry(text, "chat", {}, QString::fromLatin1(c.locale))->name, c.name);
    }
}

TEST(DesktopEntryTest, DesktopFileIdsFollowTheSubfolderRule)
{
    // Just the final suffix is cut off; the other dots belong to the id.
    EXPECT_EQ(desktopFileIdOf("org.gnome.Calendar.desktop"), "org.gnome.Calendar");
    // A subfolder becomes part of the id, with a hyphen in place of the slash.
    EXPECT_EQ(desktopFileIdOf("kde4/kmail.desktop"), "kde4-kmail");
    EXPECT_EQ(desktopFileIdOf("readme.txt"), "");
    // The suffix is right, but the path must be relative to an applications folder, so an absolute
    // one gives an empty id.
    EXPECT_EQ(desktopFileIdOf("/abs/x.desktop"), "");
}

TEST(DesktopEntryTest, UserFolderWinsAndAHiddenWinnerRemovesTheApplication)
{
    QTemporaryDir root;
    const QString user = root.path() + "/user/applications";
    const QString system = root.path() + "/system/applications";
    const QString other = root.path() + "/other/applications";
    writeFile(system + "/chat.desktop", "[Desktop Entry]\nName=System Chat\n");
    writeFile(user + "/chat.desktop", "[Desktop Entry]\nName=My Chat\n");
    // This id exists in all three folders, and the hidden copy is in the one searched first. It
    // has to mask both of the others.
    writeFile(system + "/mail.desktop", "[Desktop Entry]\nName=Mail\n");
    writeFile(user + "/mail.desktop", "[Desktop Entry]\nName=Mail\nHidden=true\n");
    writeFile(other + "/mail.desktop", "[Desktop Entry]\nName=Other Mail\n");
    // Covers two rules at once: the subfolder shows up in the id as "vendor-tool", and NoDisplay,
    // unlike Hidden, leaves the entry in the results with its flag set.
    writeFile(system + "/vendor/tool.desktop", "[Desktop Entry]\nName=Tool\nNoDisplay=true\n");
    writeFile(system + "/broken.desktop", "no group here\n");
    // The order is the priority: for an id found in several folders, the earliest folder decides.
    const QStringList folders{user, system, other};

    const auto entries = scanDesktopEntries(folders);
    QStringList seen;
    for (const DesktopEntry& e : entries) {
        seen << e.id + "=" + e.name;
    }
    // Comparing the whole list checks the order as well as the content, and shows that the file
    // without a group was left out without spoiling the scan.
    EXPECT_EQ(seen, (QStringList{"chat=My Chat", "vendor-tool=Tool"}));

    ASSERT_TRUE(findDesktopEntry("chat", folders).has_value());
    EXPECT_EQ(findDesktopEntry("chat", folders)->name, "My Chat");
    // The search must stop at the user's hidden file. Going on to the next folder would bring back
    // "Mail", and the one after it "Other Mail".
    EXPECT_FALSE(findDesktopEntry("mail", folders).has_value());
    ASSERT_TRUE(findDesktopEntry("vendor-tool", folders).has_value());
    EXPECT_TRUE(findDesktopEntry("vendor-tool", folders)->noDisplay);
    EXPECT_FALSE(findDesktopEntry("../system/applications/chat", folders).has_value());
    EXPECT_FALSE(findDesktopEntry("", folders).has_value());
}

TEST(DesktopEntryTest, IconsAreFoundByPathOrThemeName)
{
    QTemporaryDir root;
    const QString icons = root.path() + "/icons";
    const QString pixmaps = root.path() + "/pixmaps";
    // The files hold dummy text, so a lookup that tried to decode the images would fail; paths and
    // names are what counts.
    writeFile(icons + "/hicolor/48x48/apps/chat.png", "png");
    writeFile(icons + "/hicolor/128x128/apps/chat.png", "png");
    writeFile(icons + "/hicolor/scalable/apps/mail.svg", "svg");
    writeFile(pixmaps + "/old.xpm", "xpm");
    writeFile(root.path() + "/abs.png", "png");
    const QStringList folders{icons, pixmaps};

    // Both sizes match the name, and the larger one, 128x128, is chosen over 48x48.
    EXPECT_EQ(findIconFile("chat", folders), icons + "/hicolor/128x128/apps/chat.png");
    EXPECT_EQ(findIconFile("mail", folders), icons + "/hicolor/scalable/apps/mail.svg");
    // The second folder has no theme layout; the file lies directly in it and is found by its bare
    // name.
    EXPECT_EQ(findIconFile("old", folders), pixmaps + "/old.xpm");
    EXPECT_EQ(findIconFile(root.path() + "/abs.png", folders), root.path() + "/abs.png");
    // An absolute path is taken as it stands or not at all: when the file is missing the answer is
    // empty.
    EXPECT_EQ(findIconFile(root.path() + "/missing.png", folders), "");
    // Joined to the icons folder, this name would lead to the existing pixmaps/old.xpm, so the
    // empty result shows that names with path parts are refused.
    EXPECT_EQ(findIconFile("../pixmaps/old", folders), "");
    EXPECT_EQ(findIconFile("", folders), "");
}

TEST(WindowIdentityTest, DesktopFileHintsComeBeforeWmClassAndOddHintsAreSkipped)
{
    struct Case {
        const char* label;
        WindowIdentityHints hints;
        QString expected;
    };
    // The hints are listed in falling priority: GTK id, KDE file name, BAMF path, then the
    // WM_CLASS class and instance. The BAMF path is reduced to its id, "thunderbird". The check
    // for odd text applies to the desktop-file hints alone: "bad id" is skipped for its space,
    // while the class "Mozilla Firefox" is kept.
    const std::vector<Case> cases{
        {"GTK application id",
         {"org.gnome.Calendar", "", "", "gnome-calendar", "gnome-calendar"},
         "org.gnome.Calendar"},
        {"KDE desktop file name", {"", "org.kde.kmail2", "", "kmail", "kmail"}, "org.kde.kmail2"},
        {"BAMF desktop file path",
         {"", "", "/usr/share/applications/thunderbird.desktop", "Thunderbird", "Mail"},
         "thunderbird"},
        {"GTK wins over KDE", {"org.a.One", "org.b.Two", "", "", ""}, "org.a.One"},
        {"only WM_CLASS", {"", "", "", "TelegramDesktop", "telegram-desktop"}, "TelegramDesktop"},
        {"class empty: instance", {"", "", "", "", "xterm"}, "xterm"},
        {"class with spaces is kept", {"", "", "", "Mozilla Firefox", "x"}, "Mozilla Firefox"},
        {"hint with a space is skipped", {"bad id", "", "", "Good", ""}, "Good"},
        {"hint of dots is skipped", {"..", "", "", "Good", ""}, "Good"},
        {"hint with a control character is skipped", {QStringLiteral("a\nb"), "", "", "Good", ""}, "Good"},
        {"overlong hint is skipped", {QString(300, u'a'), "", "", "Good", ""}, "Good"},
        {"nothing usable", {"", "", "", "", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No index is passed here, so a class or instance comes back unchanged, with no lookup
        // among installed applications.
        EXPECT_EQ(applicationIdOf(c.hints), c.expected);
    }
}

TEST(WindowIdentityTest, InstalledDesktopFilesNameWindowsWhoseWmClassIsNotTheirId)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString user = root.path() + "/user/applications";
    const QString system = root.path() + "/system/applications";
    writeFile(user + "/signal-desktop.desktop", "[Desktop Entry]\nName=Signal\nStartupWMClass=Signal\n");
    // Has the same id as the user's file and so loses to it; its class, OldSignal, must vanish
    // along with it.
    writeFile(system + "/signal-desktop.desktop", "[Desktop Entry]\nName=Old\nStartupWMClass=OldSignal\n");
    // The id itself ends in ".desktop". With one suffix removed, "org.telegram.desktop" has to
    // remain.
    writeFile(system + "/org.telegram.desktop.desktop",
              "[Desktop Entry]\nName=Telegram\nStartupWMClass=TelegramDesktop\n");
    writeFile(system + "/element-desktop.desktop", "[Desktop Entry]\nName=Element\nStartupWMClass=Element\n");
    // This entry and the next declare no StartupWMClass, so a window can be tied to them by the id
    // alone.
    writeFile(system + "/slack.desktop", "[Desktop Entry]\nName=Slack\n");
    writeFile(system + "/thunderbird.desktop", "[Desktop Entry]\nName=Thunderbird\n");
    // Entries whose StartupWMClass differs from the window's class in case only.
    writeFile(system + "/courier-messenger.desktop",
              "[Desktop Entry]\nName=Courier\nStartupWMClass=couriermessenger\n");
    writeFile(system + "/org.example.Vault.desktop", "[Desktop Entry]\nName=Vault\nStartupWMClass=VAULT\n");
    const std::vector<DesktopEntry> entries = scanDesktopEntries({user, system});
    const auto signal =
        std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.id == "signal-desktop"; });
    // Stops the test before the iterator is read, which would be undefined at the end of the list.
    ASSERT_NE(signal, entries.end());
    EXPECT_EQ(signal->startupWMClass, "Signal");
    // Built from the scanned list, where overridden files are already gone, so the index cannot
    // know their classes.
    const DesktopIdIndex index = makeDesktopIdIndex(entries);

    struct Case {
        const char* label;
        WindowIdentityHints hints;
        QString expected;
    };
    // For "Slack"/"slack" the instance equals the id, while "Thunderbird" equals its id once case
    // is ignored. For "Vlt"/"vault" the class matches nothing, but the instance matches VAULT
    // without case and gives "org.example.Vault". OldSignal and Editor find no entry, so the class
    // itself is returned, as it would be without an index.
    const std::vector<Case> cases{
        {"StartupWMClass names the class", {"", "", "", "Signal", "signal"}, "signal-desktop"},
        {"StartupWMClass of another file", {"", "", "", "TelegramDesktop", "telegram-desktop"}, "org.telegram.desktop"},
        {"StartupWMClass", {"", "", "", "Element", "element"}, "element-desktop"},
        {"the overridden file's class counts no more", {"", "", "", "OldSignal", "x"}, "OldSignal"},
        {"the instance is the id", {"", "", "", "Slack", "slack"}, "slack"},
        {"the class is the id but for case", {"", "", "", "Thunderbird", "Mail"}, "thunderbird"},
        {"StartupWMClass without case", {"", "", "", "CourierMessenger", "courier"}, "courier-messenger"},
        {"StartupWMClass without case, by the instance", {"", "", "", "Vlt", "vault"}, "org.example.Vault"},
        {"a desktop-file hint still comes first", {"org.a.One", "", "", "Signal", "signal"}, "org.a.One"},
        {"unknown: WM_CLASS as before", {"", "", "", "Editor", "editor"}, "Editor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(applicationIdOf(c.hints, index), c.expected);
    }
}
