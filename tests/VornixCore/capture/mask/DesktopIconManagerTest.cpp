// Desktop icon hiding: the user's own setting is put back, also after a crash, and desktops
// without a setting are left alone.
#include "VornixCore/capture/mask/DesktopIconManager.h"
#include "Platform/DesktopIconSetting.h"
#include "Platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <gtest/gtest.h>

#include <map>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

using namespace vornix::capture;
using vornix::platform::DesktopIconSetting;
using vornix::platform::UserDefaults;

namespace {

// The desktop's switch as a value in memory, shared by every setting made from it.
struct FakeDesktop {
    // Starts away from the "0" that hides the icons, so a hide and a restore leave different
    // values behind.
    QString value = QStringLiteral("2");
    // When false, read() yields nullopt, although write() would still work.
    bool readable = true;
    bool refuses = false;
    // Holds attempted writes in order, refused ones included.
    QStringList writes;
};

// Keeps only a reference to the FakeDesktop, so settings made by successive managers act on the
// same value, and the desktop has to outlive them.
class FakeSetting final : public DesktopIconSetting {
public:
    FakeSetting(FakeDesktop& d, QString name) : m_d(d), m_name(std::move(name)) {}
    QString desktop() const override { return m_name; }
    std::optional<QString> read() override { return m_d.readable ? std::optional<QString>(m_d.value) : std::nullopt; }
    bool write(const QString& value) override
    {
        // Recorded before the refusal check, so that a test can count attempts that changed
        // nothing.
        m_d.writes << value;
        if (m_d.refuses) {
            return false;
        }
        m_d.value = value;
        return true;
    }
    QString hiddenValue() const override { return QStringLiteral("0"); }

private:
    FakeDesktop& m_d;
    QString m_name;
};

class DesktopIconManagerTest : public ::testing::Test {
protected:
    // Each call of the returned factory makes a fresh setting over the fixture's one desktop. The
    // name is copied into the lambda because the argument may be a temporary.
    DesktopIconManager::SettingFactory factory(const QString& name = QStringLiteral("XFCE"))
    {
        return [this, name] { return std::make_unique<FakeSetting>(desktop, name); };
    }
    FakeDesktop desktop;
    // A random domain per test keeps a prior value saved by one run out of another. Managers
    // within a test share it, which is how one manager finds what an earlier one left.
    UserDefaults defaults{QStringLiteral("test.icons.") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    vornix::platform::LogCapture logs;
};

} // namespace

// The second hide() must not read the setting again: it would take "0" for the user's value, and
// restore() would then leave the icons hidden. The value goes 2, 0, 2 with exactly two writes.
TEST_F(DesktopIconManagerTest, HidingTwiceWritesOnceAndRestoreBringsBackThePriorValue)
{
    DesktopIconManager manager(factory(), defaults);
    manager.hide();
    manager.hide();
    EXPECT_EQ(desktop.writes, QStringList{"0"});
    EXPECT_TRUE(manager.isHidden());
    manager.restore();
    manager.restore();
    EXPECT_EQ(desktop.writes, (QStringList{"0", "2"}));
    EXPECT_EQ(desktop.value, "2");
    EXPECT_FALSE(manager.isHidden());
}

TEST_F(DesktopIconManagerTest, CrashWhileHiddenIsRestoredToThePriorValueAtTheNextLaunch)
{
    desktop.value = QStringLiteral("1"); // the user's own choice: minimized windows only
    {
        // The scope ends the manager without restore(). The value is still "0" afterwards, so
        // destruction puts nothing back and only the record in defaults can bring back "1".
        DesktopIconManager beforeCrash(factory(), defaults);
        beforeCrash.hide();
    } // the process dies here without restoring
    EXPECT_EQ(desktop.value, "0");
    DesktopIconManager nextLaunch(factory(), defaults);
    nextLaunch.restoreIfNeeded();
    EXPECT_EQ(desktop.value, "1");
    EXPECT_FALSE(nextLaunch.isHidden());
    EXPECT_TRUE(vornix::test::logged(logs, "[DesktopIconManager] Crash recovery: restoring desktop icons"));
    // Nothing left to do afterwards.
    desktop.writes.clear();
    // The first recovery used up the record. A second one must not write, or it could overwrite a
    // choice the user has made since.
    nextLaunch.restoreIfNeeded();
    EXPECT_TRUE(desktop.writes.isEmpty());
}

// Runs each case through hide, hide, restore, except the first, which only restores. Each must end
// with the manager not hidden, because a hide that changed nothing leaves nothing to put back.
TEST_F(DesktopIconManagerTest, NothingIsWrittenWhereNothingNeedsOrCanBeChanged)
{
    struct Case {
        const char* label;
        std::function<void()> arrange;
        // When false, the factory returns a null pointer in place of a setting.
        bool supported;
        QStringList writes;
    };
    const std::vector<Case> cases{
        {"restore without hiding first", [] {}, true, {}},
        {"the user had no icons already", [&] { desktop.value = QStringLiteral("0"); }, true, {}},
        {"the setting cannot be read", [&] { desktop.readable = false; }, true, {}},
        {"the desktop refuses", [&] { desktop.refuses = true; }, true, {"0", "0"}},
        {"the desktop has no such setting", [] {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset comes before arrange(), which changes this same desktop, and the manager is made
        // last so that it meets the arranged state and empty defaults.
        desktop = FakeDesktop{};
        defaults.removeAll();
        c.arrange();
        // The lambda is wrapped in SettingFactory because both arms of the conditional need a
        // common type.
        DesktopIconManager manager(c.supported ? factory() : DesktopIconManager::SettingFactory([] {
                                       return std::unique_ptr<DesktopIconSetting>();
                                   }),
                                   defaults);
        if (std::string(c.label) != "restore without hiding first") {
            // Called twice to show that a refused hide is tried again, giving the writes "0", "0",
            // and that restore() then adds none.
            manager.hide();
            manager.hide();
        }
        manager.restore();
        EXPECT_EQ(desktop.writes, c.writes);
        EXPECT_FALSE(manager.isHidden());
    }
    // Only the last case lacks a setting, and its two hides and one restore together log the line
    // once.
    EXPECT_EQ(logs.count("[DesktopIconManager] This desktop has no setting for desktop icons"), 1);
}

// The record names the desktop it was made on. MATE's manager reports hidden from the shared
// record but writes nothing and keeps it, so XFCE's manager can still restore "2". Both names act
// on one FakeDesktop, so a wrong restore would show up in the writes.
TEST_F(DesktopIconManagerTest, IconsHiddenOnAnotherDesktopWaitForThatDesktop)
{
    DesktopIconManager xfce(factory("XFCE"), defaults);
    xfce.hide();
    DesktopIconManager mate(factory("MATE"), defaults);
    mate.restoreIfNeeded();
    EXPECT_EQ(desktop.writes, QStringList{"0"});
    EXPECT_TRUE(mate.isHidden());
    DesktopIconManager xfceAgain(factory("XFCE"), defaults);
    xfceAgain.restoreIfNeeded();
    EXPECT_EQ(desktop.value, "2");
    EXPECT_FALSE(xfceAgain.isHidden());
}

TEST(DesktopIconSettingTest, EachDesktopRunsItsFixedCommandWithoutAShell)
{
    QStringList calls;
    QString answer;
    auto run = [&](const QString& program, const QStringList& args) -> std::optional<QString> {
        // Joined with a bar so that the boundaries between arguments stay visible in the expected
        // calls.
        calls << program + " " + args.join(u'|');
        return answer;
    };
    EXPECT_EQ(vornix::platform::desktopIconSettingFor("i3", run), nullptr);
    EXPECT_EQ(vornix::platform::desktopIconSettingFor("", run), nullptr);

    auto xfce = vornix::platform::desktopIconSettingFor("XFCE", run);
    ASSERT_NE(xfce, nullptr);
    answer = "2\n";
    EXPECT_EQ(xfce->read(), "2");
    EXPECT_TRUE(xfce->write("0"));
    EXPECT_FALSE(xfce->write("0; rm -rf ~")); // only numbers are ever written
    // The command does run here, so this read appears in the calls below; only its answer is
    // rejected.
    answer = "garbage";
    EXPECT_EQ(xfce->read(), std::nullopt);

    auto mate = vornix::platform::desktopIconSettingFor("MATE", run);
    ASSERT_NE(mate, nullptr);
    answer = "true\n";
    EXPECT_EQ(mate->read(), "true");
    EXPECT_TRUE(mate->write("false"));
    EXPECT_FALSE(mate->write("'false'"));
    // The desktop name may be a colon-separated list; here the Cinnamon entry decides although
    // GNOME follows it.
    auto cinnamon = vornix::platform::desktopIconSettingFor("X-Cinnamon:GNOME", run);
    ASSERT_NE(cinnamon, nullptr);
    EXPECT_EQ(cinnamon->desktop(), "Cinnamon");

    // The refused writes are absent, so values are checked before a command is run. Making a
    // setting, as for Cinnamon, runs nothing either.
    EXPECT_EQ(calls, (QStringList{
                         "xfconf-query -c|xfce4-desktop|-p|/desktop-icons/style",
                         "xfconf-query -c|xfce4-desktop|-p|/desktop-icons/style|-n|-t|int|-s|0",
                         "xfconf-query -c|xfce4-desktop|-p|/desktop-icons/style",
                         "gsettings get|org.mate.background|show-desktop-icons",
                         "gsettings set|org.mate.background|show-desktop-icons|false",
                     }));
}

TEST(DesktopIconSettingTest, GnomeUsesItsDesktopIconsExtensionElseTheFileManagersKey)
{
    QStringList calls;
    std::map<QString, std::optional<QString>> answers; // by the call's first two words
    auto run = [&](const QString& program, const QStringList& args) -> std::optional<QString> {
        calls << program + " " + args.join(u'|');
        // value() gives an empty string for an argument that is not there, so short calls are
        // looked up without an index error.
        const auto it = answers.find(program + " " + args.value(0) + " " + args.value(1));
        // A call without an entry counts as a failed command, which is how the test takes the
        // extension or the key away.
        return it == answers.end() ? std::optional<QString>() : it->second;
    };
    // The extension is installed and on.
    answers["gnome-extensions info ding@rastersoft.com"] =
        "ding@rastersoft.com\n  Name: Desktop Icons NG\n  State: ENABLED\n";
    answers["gnome-extensions disable ding@rastersoft.com"] = "";
    auto gnome = vornix::platform::desktopIconSettingFor("ubuntu:GNOME", run);
    ASSERT_NE(gnome, nullptr);
    EXPECT_EQ(gnome->desktop(), "GNOME");
    EXPECT_EQ(gnome->read(), "true");
    EXPECT_TRUE(gnome->write(gnome->hiddenValue()));
    // The last call is still the disable command, so this value was turned down without running
    // anything.
    EXPECT_FALSE(gnome->write("off; rm"));
    EXPECT_EQ(calls.last(), "gnome-extensions disable|ding@rastersoft.com");

    // No extension: the file manager's key where the schema has it; else nothing can be read.
    answers.clear();
    calls.clear();
    answers["gsettings list-keys org.gnome.desktop.background"] = "picture-uri\nshow-desktop-icons\n";
    answers["gsettings get org.gnome.desktop.background"] = "true\n";
    gnome = vornix::platform::desktopIconSettingFor("GNOME", run);
    EXPECT_EQ(gnome->read(), "true");
    EXPECT_EQ(calls.last(), "gsettings get|org.gnome.desktop.background|show-desktop-icons");
    answers.clear();
    // Made anew after the answers change, so the outcome cannot depend on anything the earlier
    // setting found.
    gnome = vornix::platform::desktopIconSettingFor("GNOME", run);
    EXPECT_EQ(gnome->read(), std::nullopt);
    EXPECT_FALSE(gnome->write("false"));
}

// The value is a JSON list of filters. It is read from the shell's answer, kept as text and placed
// back into a script, so the test follows one list through read, hide and restore.
TEST(DesktopIconSettingTest, PlasmaHidesEveryFileOfEachDesktopAndPutsItsFiltersBack)
{
    QStringList scripts;
    QString answer;
    auto run = [&](const QString& program, const QStringList& args) -> std::optional<QString> {
        EXPECT_EQ(program, "dbus-send");
        EXPECT_EQ(args.mid(0, 5), (QStringList{"--session", "--print-reply=literal", "--dest=org.kde.plasmashell",
                                               "/PlasmaShell", "org.kde.PlasmaShell.evaluateScript"}));
        scripts << args.value(5);
        return answer;
    };
    auto kde = vornix::platform::desktopIconSettingFor("KDE", run);
    ASSERT_NE(kde, nullptr);
    // The leading spaces must be gone from what read() returns, since that text is written back
    // later.
    answer = R"(   [{"m":0,"p":"*"},{"m":1,"p":"*.txt"}])";
    const auto prior = kde->read();
    ASSERT_TRUE(prior.has_value());
    EXPECT_EQ(*prior, R"([{"m":0,"p":"*"},{"m":1,"p":"*.txt"}])");
    EXPECT_TRUE(kde->write(kde->hiddenValue()));
    EXPECT_TRUE(scripts.last().contains("writeConfig('filterMode', 2)"));
    answer = R"([{"m":2,"p":"*"}])";
    // Reading the hidden state must compare equal to hiddenValue(), or icons that are already
    // hidden could not be recognised.
    EXPECT_EQ(kde->read(), kde->hiddenValue());
    EXPECT_TRUE(kde->write(*prior));
    EXPECT_TRUE(scripts.last().startsWith(R"(string:var s = [{"m":0,"p":"*"},{"m":1,"p":"*.txt"}];)"));
    // Nothing but checked filters reaches a script.
    const int before = static_cast<int>(scripts.size());
    // Valid JSON followed by code, then a well-formed list whose mode 7 is not accepted. Both are
    // refused before run is called, so the number of scripts stays the same.
    EXPECT_FALSE(kde->write(R"([{"m":0,"p":"*"}]); evil()//)"));
    EXPECT_FALSE(kde->write(R"([{"m":7,"p":"*"}])"));
    EXPECT_EQ(scripts.size(), before);
    answer = "not json";
    EXPECT_EQ(kde->read(), std::nullopt);
}

TEST(DesktopIconSettingTest, RealCommandRunnerTalksToAFakeDesktopToolAndRestoresItsValue)
{
    // A stand-in for the desktop's configuration tool, found first on PATH: it keeps the value in
    // a file next to itself.
    QTemporaryDir dir;
    const QString tool = dir.path() + "/gsettings";
    QFile script(tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "state=\"$(dirname \"$0\")/value\"\n"
                 "case \"$1\" in\n"
                 "  get) cat \"$state\" ;;\n"
                 "  set) printf '%s\\n' \"$4\" > \"$state\" ;;\n"
                 "  *) exit 2 ;;\n"
                 "esac\n");
    // Closed before the tool is run: the text has to be flushed to disk, and Linux refuses to
    // execute a file that is still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile value(dir.path() + "/value");
    ASSERT_TRUE(value.open(QIODevice::WriteOnly));
    value.write("true\n");
    value.close();
    const QByteArray oldPath = qgetenv("PATH");
    // The directory goes in front so that this gsettings is found before an installed one. The old
    // entries stay because the script itself needs dirname and cat.
    qputenv("PATH", QFile::encodeName(dir.path()) + ":" + oldPath);

    UserDefaults defaults(QStringLiteral("test.icons.") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    DesktopIconManager manager(
        [] { return vornix::platform::desktopIconSettingFor("MATE", vornix::platform::systemCommandRunner()); },
        defaults);
    // Opens the file anew on each call to see what the tool's process wrote; trimming drops the
    // newline that the script adds.
    auto readValue = [&] {
        QFile f(dir.path() + "/value");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    manager.hide();
    EXPECT_EQ(readValue(), "false");
    EXPECT_TRUE(manager.isHidden());
    manager.restore();
    EXPECT_EQ(readValue(), "true");
    EXPECT_FALSE(manager.isHidden());
    // PATH belongs to the whole process, so later tests would inherit the change. The checks since
    // it was set are EXPECTs, which do not return early, so a failed one still reaches this line.
    qputenv("PATH", oldPath);
}
