#pragma once
// Which applications the user can hide and what they are called: the installed applications
// (desktop entries that are shown in menus), the applications with windows open, and the stored
// choice, merged into rows sorted by name.
#include "VornixCore/capture/mask/MaskPreferences.h"

#include "Platform/DesktopEntries.h"

#include <QString>

#include <vector>

namespace vornix::capture {

struct MaskableApp {
    QString id;   // application id (desktop-file id, else WM_CLASS)
    QString name; // display name
    bool isHidden = false;
    bool operator==(const MaskableApp&) const = default;
};

// An application seen running (a window's application id and the best name known for it).
struct RunningApp {
    QString id;
    QString name;
};

// An installed application with a user interface.
struct InstalledApp {
    QString id;
    QString name;
    QString iconFile; // may be empty
};

// Sorts by name: localized, case-insensitive, stable.
void sortByName(std::vector<MaskableApp>& rows);

// The installed applications from desktop entries: NoDisplay ones are left out (they have no
// windows of their own to hide), names from Name, in the entries' precedence order.
std::vector<InstalledApp> installedAppsFrom(const std::vector<platform::DesktopEntry>& entries);

// The scan of installed applications, made once per process (concurrent first callers share one
// scan); each application's icon is put in the shared icon cache.
const std::vector<InstalledApp>& installedApps();

// The installed applications as rows with their stored hidden state, sorted by name.
std::vector<MaskableApp> installedRows(const std::vector<InstalledApp>& installed, const HiddenPreferences& prefs);

// The refresh's merge:
//   installed rows keep the previous list's flag when listed there, else their stored state;
//   running applications not installed take the stored Bool, else the previous flag, else the
//   default; ids stored as hidden that are neither are listed under their id. Sorted by name.
std::vector<MaskableApp> mergeMaskableApps(const std::vector<MaskableApp>& previous,
                                           const std::vector<InstalledApp>& installed,
                                           const std::vector<RunningApp>& running, const HiddenPreferences& prefs);

// The rows the privacy settings show when opened: the ids stored as hidden (all default ids when
// nothing is stored) whose application is installed, named and sorted.
std::vector<MaskableApp> loadHiddenApps(const HiddenPreferences& prefs, const std::vector<InstalledApp>& installed);

// The row for a desktop file the user picked; nothing when it is no readable, visible entry.
// Its icon is put in the shared icon cache.
std::optional<MaskableApp> resolveApp(const QString& desktopFilePath);

// The name of an installed application, or nothing.
std::optional<QString> appName(const QString& id, const std::vector<InstalledApp>& installed);

} // namespace vornix::capture
