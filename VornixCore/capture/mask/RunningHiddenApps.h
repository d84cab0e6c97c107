#pragma once
// Which of the applications the user hides from sharing run now, by their processes rather than
// their windows: where the desktop's stream of the screen cannot leave windows out and the app
// cannot list other programs' windows (a Wayland desktop), the user is told their names before a
// share of the whole screen.
#include "VornixCore/capture/mask/MaskPreferences.h"

#include "Platform/DesktopEntries.h"
#include "Platform/UserProcesses.h"

#include <QStringList>

#include <set>
#include <vector>

namespace vornix::capture {

// Whether `process` is one of the application's: started in the desktop's unit of that id (the
// launcher's scope or service, systemd-escaped), or running a program named as the id or as its
// window class (case aside: "Slack" runs "slack").
// The entry's id, name and StartupWMClass are read (an entry that was not found: the id alone).
bool processIsApplication(const platform::UserProcess& process, const platform::DesktopEntry& app);

// The ids hidden by the stored choice, with the default ones the user did not make visible.
std::set<QString> hiddenApplicationIDs(const HiddenPreferences& prefs);

// The names of the applications with a process running, sorted, each once.
QStringList runningApplicationNames(const std::vector<platform::DesktopEntry>& applications,
                                    const std::vector<platform::UserProcess>& processes);

// The role a share's start asks. Main thread.
class HiddenAppsRunning {
public:
    virtual ~HiddenAppsRunning() = default;
    // The names of the hidden applications that run now (empty when none does).
    virtual QStringList runningHiddenAppNames() = 0;
    // The ids of the applications the user hides (the stored choice and the defaults), running
    // or not: a share's first filter leaves them out before its masking starts.
    virtual std::set<QString> hiddenApplicationIds() = 0;
};

// The user's stored choice, the installed desktop entries and this user's processes.
class SystemHiddenAppsRunning final : public HiddenAppsRunning {
public:
    explicit SystemHiddenAppsRunning(platform::UserDefaults& defaults);
    QStringList runningHiddenAppNames() override;
    std::set<QString> hiddenApplicationIds() override;

private:
    platform::UserDefaults& m_defaults;
};

} // namespace vornix::capture
