// The autostart entry: written so that a desktop starts exactly our program (also from a path
// with spaces, quotes, '$' or '%'), read back into its four states, a user's switch-off left
// alone, and removed.
#include "Platform/AutostartFile.h"
#include "Platform/SettingsPages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace vornix::platform;

namespace {

// Puts a tiny shell script at the path, creating the parent folders first because opening a QFile
// for writing does not create them. The path comes back unchanged, so a call can stand directly as
// a constructor argument.
QString makeExecutable(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("#!/bin/sh\nexit 0\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// A file that cannot be opened reads as empty, so a missing entry shows up as a failed comparison
// in the calling test.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(AutostartFileTest, WrittenReadBackAndRemoved)
{
    QTemporaryDir dir;
    // One path holds a space, double quotes, a dollar sign and a percent sign. Nothing expands
    // $HOME here: it is a literal part of a folder name that really exists on disk.
    const QString program = makeExecutable(dir.filePath(QStringLiteral("my apps/Vornix \"beta\" $HOME 100%/vornix")));
    const AutostartFile entry(QStringLiteral("com.vornix.app"), QStringLiteral("Vornix"), program,
                              dir.filePath(QStringLiteral("config/autostart")));

    // The config/autostart folder has not been created at this point, so the install below also
    // has to make the folder.
    EXPECT_EQ(entry.path(), dir.filePath(QStringLiteral("config/autostart/com.vornix.app.desktop")));
    EXPECT_EQ(entry.state(), AutostartState::absent);
    EXPECT_EQ(entry.remove(), std::nullopt) << "removing no entry is no error";

    ASSERT_EQ(entry.install(), std::nullopt);
    EXPECT_EQ(entry.state(), AutostartState::enabled);
    const QByteArray text = readAll(entry.path());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.constData();
    // The newline at both ends of the needle ties the match to one complete line, so a longer key
    // or value containing the same text would not pass.
    EXPECT_TRUE(text.contains("\nType=Application\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nX-GNOME-Autostart-enabled=true\n")) << text.constData();
    // The desktop reads the value's string escapes, then the Exec quoting: both undone give the path.
    const qsizetype at = text.indexOf("\nExec=") + 6;
    // The 6 added above skips the newline and the five characters of "Exec=", so the slice runs
    // from the value's first character up to the end of that line.
    const QString exec = QString::fromUtf8(text.mid(at, text.indexOf('\n', at) - at));
    EXPECT_EQ(AutostartFile::programOf(exec), program) << exec.toStdString();
    // Whoever can write this file decides what runs at login, so the write bit for others must be
    // clear.
    EXPECT_EQ(QFile::permissions(entry.path()) & QFileDevice::WriteOther, 0);

    ASSERT_EQ(entry.install(), std::nullopt) << "writing again is harmless";
    EXPECT_EQ(entry.state(), AutostartState::enabled);

    ASSERT_EQ(entry.remove(), std::nullopt);
    EXPECT_FALSE(QFile::exists(entry.path()));
    EXPECT_EQ(entry.state(), AutostartState::absent);
}

TEST(AutostartFileTest, TheUsersSwitchOffIsReadAndKept)
{
    QTemporaryDir dir;
    const QString program = makeExecutable(dir.filePath(QStringLiteral("bin/vornix")));
    const AutostartFile entry(QStringLiteral("com.vornix.app"), QStringLiteral("Vornix"), program,
                              dir.filePath(QStringLiteral("autostart")));

    // Either key can switch an entry off. Each round starts with a removal because install leaves
    // a switched-off entry alone: without it the second round would still find Hidden=true and no
    // enabled line to replace.
    for (const QByteArray& switchOff : {QByteArray("Hidden=true"), QByteArray("X-GNOME-Autostart-enabled=false")}) {
        ASSERT_EQ(entry.remove(), std::nullopt);
        ASSERT_EQ(entry.install(), std::nullopt);
        QByteArray text = readAll(entry.path());
        // In the first round Hidden=true takes the place of the enabled line; in the second the
        // key stays and only its value turns to false.
        text.replace("X-GNOME-Autostart-enabled=true\n", switchOff + '\n');
        QFile f(entry.path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();

        EXPECT_EQ(entry.state(), AutostartState::switchedOff) << switchOff.constData();
        ASSERT_EQ(entry.install(), std::nullopt);
        // The install above reports success although the file must stay byte for byte what the
        // test wrote.
        EXPECT_EQ(readAll(entry.path()), text) << "install never overrides the user's choice";
        EXPECT_EQ(entry.state(), AutostartState::switchedOff);
    }
    // A switch-off holds back install only; an explicit removal still deletes the entry.
    ASSERT_EQ(entry.remove(), std::nullopt);
    EXPECT_EQ(entry.state(), AutostartState::absent);
}

TEST(AutostartFileTest, AnEntryWhoseProgramIsGoneOrUnreadableIsMissing)
{
    QTemporaryDir dir;
    const QString program = makeExecutable(dir.filePath(QStringLiteral("old/vornix")));
    const AutostartFile entry(QStringLiteral("com.vornix.app"), QStringLiteral("Vornix"), program,
                              dir.filePath(QStringLiteral("autostart")));
    ASSERT_EQ(entry.install(), std::nullopt);
    // The entry's text is untouched, so the state can change only if it is worked out from the
    // disk as well as from the file.
    ASSERT_TRUE(QFile::remove(program));
    EXPECT_EQ(entry.state(), AutostartState::programMissing) << "the copy moved away";

    // Truncating leaves nothing of the valid entry. The file still exists but names no program,
    // which must read as programMissing and not as absent.
    QFile f(entry.path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("not a desktop entry\n");
    f.close();
    EXPECT_EQ(entry.state(), AutostartState::programMissing);

    // Installing from the running copy repairs the entry.
    const AutostartFile moved(QStringLiteral("com.vornix.app"), QStringLiteral("Vornix"),
                              makeExecutable(dir.filePath(QStringLiteral("new/vornix"))),
                              dir.filePath(QStringLiteral("autostart")));
    // Same id and folder as the first entry, so this writes over the same file. Unlike a
    // switched-off entry, a broken one is replaced.
    ASSERT_EQ(moved.install(), std::nullopt);
    EXPECT_EQ(moved.state(), AutostartState::enabled);
}

TEST(AutostartFileTest, ExecValuesKeepEveryCharacterLiteral)
{
    struct Case {
        QString program;
        QString exec;
    };
    // Expected values are wrapped in double quotes; inside them a quote, dollar sign, backtick or
    // backslash gains a backslash, and a percent sign is doubled: /50%/%u becomes "/50%%/%%u".
    const std::vector<Case> cases{
        {QStringLiteral("/usr/bin/vornix"), QStringLiteral("\"/usr/bin/vornix\"")},
        {QStringLiteral("/a b/c"), QStringLiteral("\"/a b/c\"")},
        {QStringLiteral("/x\"y"), QStringLiteral("\"/x\\\"y\"")},
        {QStringLiteral("/$HOME/`id`"), QStringLiteral("\"/\\$HOME/\\`id\\`\"")},
        {QStringLiteral("/50%/%u"), QStringLiteral("\"/50%%/%%u\"")},
        {QStringLiteral("/back\\slash"), QStringLiteral("\"/back\\\\slash\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AutostartFile::execValue(c.program), c.exec) << c.program.toStdString();
        // The round trip adds the file's string escapes on top of the Exec quoting, the form in
        // which install's value is read back.
        EXPECT_EQ(AutostartFile::programOf(AutostartFile::escapedValue(AutostartFile::execValue(c.program))), c.program)
            << c.program.toStdString();
    }
    // An unquoted value ends at the first space, so the argument is dropped. An unclosed quote or
    // an empty value yields an empty path.
    EXPECT_EQ(AutostartFile::programOf(QStringLiteral("vornix --hidden")), QStringLiteral("vornix"));
    EXPECT_EQ(AutostartFile::programOf(QStringLiteral("\"/unterminated")), QString());
    EXPECT_EQ(AutostartFile::programOf(QString()), QString());
}

TEST(SettingsPagesTest, OnlyPagesThisDesktopHasAreOpened)
{
    // These lookups replace the search for installed programs, so the result does not depend on
    // the machine running the test.
    const auto everything = [](const QString& name) { return QStringLiteral("/usr/bin/") + name; };
    const auto nothing = [](const QString&) { return QString(); };
    struct Case {
        SettingsPage page;
        QString desktop;
        std::optional<SettingsPageCommand> command;
    };
    // The desktop is a colon-separated list matched by whole names: "ubuntu:GNOME" counts as
    // GNOME, while "KDEish" is not KDE. An empty desktop gets no command.
    const std::vector<Case> cases{
        {SettingsPage::startupApplications, QStringLiteral("KDE"),
         SettingsPageCommand{QStringLiteral("/usr/bin/systemsettings"), {QStringLiteral("kcm_autostart")}}},
        {SettingsPage::startupApplications, QStringLiteral("ubuntu:GNOME"),
         SettingsPageCommand{QStringLiteral("/usr/bin/gnome-tweaks"), {}}},
        {SettingsPage::startupApplications, QStringLiteral("XFCE"),
         SettingsPageCommand{QStringLiteral("/usr/bin/xfce4-session-settings"), {}}},
        {SettingsPage::startupApplications, QString(), std::nullopt},
        {SettingsPage::startupApplications, QStringLiteral("KDEish"), std::nullopt},
        {SettingsPage::screenCapture, QStringLiteral("GNOME"), std::nullopt},
        {SettingsPage::accessibility, QStringLiteral("KDE"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settingsPageCommand(c.page, c.desktop, everything), c.command) << c.desktop.toStdString();
        EXPECT_EQ(settingsPageCommand(c.page, c.desktop, nothing), std::nullopt) << "a page whose program is missing";
    }
}

TEST(SettingsPagesTest, ScreenCaptureNeedsAnX11Session)
{
    // Arguments are the session type, the Wayland display and the X display, in that order; the
    // last member stays empty.
    const auto session = [](const char* type, const char* wayland, const char* display) {
        return SessionEnvironment{
            QString::fromLatin1(type), QString::fromLatin1(wayland), QString::fromLatin1(display), {}};
    };
    EXPECT_TRUE(screenCaptureAllowed(session("x11", "", ":0"), false));
    // With no session type given, an X display without a Wayland one is enough to count as X11.
    EXPECT_TRUE(screenCaptureAllowed(session("", "", ":99"), false));
    EXPECT_FALSE(screenCaptureAllowed(session("wayland", "", ":0"), false)) << "XWayland sees no windows";
    EXPECT_TRUE(screenCaptureAllowed(session("wayland", "", ":0"), true)) << "the portal casts the screen";
    EXPECT_FALSE(screenCaptureAllowed(session("", "wayland-0", ":0"), false)) << "a compositor without a session type";
    EXPECT_TRUE(screenCaptureAllowed(session("", "wayland-0", ":0"), true));
    // The portal flag lifts the Wayland refusals above, but not this one: an x11 session with no
    // display is still refused.
    EXPECT_FALSE(screenCaptureAllowed(session("x11", "", ""), true));
}
