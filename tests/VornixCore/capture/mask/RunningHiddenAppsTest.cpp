// Which hidden applications run, told by their processes: the desktop's unit they were launched
// in, or the program they run.
#include "VornixCore/capture/mask/RunningHiddenApps.h"

#include "Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QUuid>

using namespace vornix::capture;
using vornix::platform::DesktopEntry;
using vornix::platform::UserProcess;

namespace {

// One row of the table below: a process, one desktop entry and whether the two must match. The
// process is given as its program name, the kernel's name for it and its systemd unit; the first
// text is printed when the row fails.
struct ProcessCase {
    const char* what;
    UserProcess process;
    DesktopEntry app;
    bool belongs;
};

DesktopEntry application(const char* id, const char* name, const char* windowClass = "")
{
    DesktopEntry entry;
    entry.id = QString::fromLatin1(id);
    entry.name = QString::fromLatin1(name);
    entry.startupWMClass = QString::fromLatin1(windowClass);
    return entry;
}

// Each entry covers another way to match: a dotted id found inside a unit name, an id with a dash
// that units escape, an id unlike its program so that only the window class can match, and an id
// equal to the program.
const DesktopEntry kCalendar = application("org.gnome.Calendar", "Calendar");
const DesktopEntry kSignal = application("signal-desktop", "Signal");
const DesktopEntry kSlack = application("com.slack.Slack", "Slack", "Slack");
const DesktopEntry kThunderbird = application("thunderbird", "Thunderbird Mail");

TEST(RunningHiddenApps, AProcessBelongsToAnApplicationByItsUnitOrItsProgram)
{
    // Rows with "x" as the program leave the unit alone to decide. A unit reads app, an optional
    // launcher, the id and a unique suffix, parted by dashes, so a dash inside the id is written
    // \x2d. The id must match whole: signal\x2ddesktop\x2dbeta is signal-desktop-beta, not
    // signal-desktop. The kernel keeps 15 characters of a name, so org.gnome.Calendar (18) shows
    // up as org.gnome.Calen.
    const std::vector<ProcessCase> cases{
        {"launched by GNOME",
         {"gnome-calendar", "gnome-calendar", "app-gnome-org.gnome.Calendar-4242.scope"},
         kCalendar,
         true},
        {"a service unit", {"x", "x", "app-org.gnome.Calendar@1a2b.service"}, kCalendar, true},
        {"a unit without a launcher", {"x", "x", "app-org.gnome.Calendar-7.scope"}, kCalendar, true},
        {"a flatpak's unit", {"x", "x", "app-flatpak-org.gnome.Calendar-99.scope"}, kCalendar, true},
        {"escaped dashes", {"x", "x", "app-gnome-signal\\x2ddesktop-5.scope"}, kSignal, true},
        {"an id that is only the start of another",
         {"x", "x", "app-gnome-signal\\x2ddesktop\\x2dbeta-5.scope"},
         kSignal,
         false},
        {"another application's unit", {"x", "x", "app-gnome-org.gnome.Calculator-5.scope"}, kCalendar, false},
        {"the terminal's session unit", {"bash", "bash", "vte-spawn-1234.scope"}, kCalendar, false},
        {"the program named as the id", {"thunderbird", "thunderbird", "session-2.scope"}, kThunderbird, true},
        {"the window class, case aside", {"slack", "slack", ""}, kSlack, true},
        {"the kernel's name cut to 15", {"", "org.gnome.Calen", ""}, kCalendar, true},
        {"another program", {"thunderbird-bin2", "thunderbird-bin", ""}, kThunderbird, false},
        {"nothing known", {"", "", ""}, kThunderbird, false},
    };
    for (const ProcessCase& c : cases)
        EXPECT_EQ(processIsApplication(c.process, c.app), c.belongs) << c.what;
}

TEST(RunningHiddenApps, NamesTheRunningOnesOnceAndSorted)
{
    const std::vector<UserProcess> processes{
        {"thunderbird", "thunderbird", ""},
        {"thunderbird", "thunderbird", ""}, // a second process of the same application
        {"x", "x", "app-gnome-org.gnome.Calendar-1.scope"},
        {"bash", "bash", ""},
    };
    const DesktopEntry unnamed = application("org.example.Notes", "");
    // The kernel's name is the 17-character id cut to 15.
    const std::vector<UserProcess> notes{{"org.example.Notes", "org.example.Not", ""}};
    // The entries go in with Thunderbird first and come out by name, so the result doesn't follow
    // the argument's order. Signal has no process and drops out.
    EXPECT_EQ(runningApplicationNames({kThunderbird, kSignal, kCalendar}, processes),
              (QStringList{"Calendar", "Thunderbird Mail"}));
    EXPECT_TRUE(runningApplicationNames({kSignal}, processes).isEmpty());
    EXPECT_EQ(runningApplicationNames({unnamed}, notes), QStringList{"org.example.Notes"}) << "no name: the id";
}

TEST(RunningHiddenApps, TheHiddenListIsTheStoredChoiceOverTheDefaults)
{
    const std::set<QString> defaults = hiddenApplicationIDs({});
    EXPECT_TRUE(defaults.count(QStringLiteral("thunderbird")));
    // True hides an application and false shows it. The choices are laid over the defaults one by
    // one, so signal-desktop, which they don't mention, stays hidden.
    const auto chosen =
        hiddenApplicationIDs({{QStringLiteral("thunderbird"), false}, {QStringLiteral("org.example.Notes"), true}});
    EXPECT_FALSE(chosen.count(QStringLiteral("thunderbird"))) << "made visible by the user";
    EXPECT_TRUE(chosen.count(QStringLiteral("org.example.Notes")));
    EXPECT_TRUE(chosen.count(QStringLiteral("signal-desktop")));
}

// The system's reading: this very process, hidden by the stored choice, is found running.
TEST(RunningHiddenApps, TheSystemFindsAHiddenProgramThatRuns)
{
    // A fresh suite name per run keeps choices stored by an earlier run from deciding the first
    // check.
    auto& defaults = vornix::platform::UserDefaults::suite(QStringLiteral("test.runningHidden.")
                                                           + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Built before the choice is stored and asked again afterwards, so the same object must pick
    // up a list that changes during its life.
    SystemHiddenAppsRunning running(defaults);
    EXPECT_FALSE(running.runningHiddenAppNames().contains(self));
    MaskPreferences(defaults).store({{self, true}});
    EXPECT_TRUE(running.runningHiddenAppNames().contains(self));
}

} // namespace
