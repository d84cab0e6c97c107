/*
 * Builds the rows of applications that can be hidden from three sources joined by id: desktop
 * entries, running applications and stored flags. The desktop scan runs once per process and fills
 * the icon cache on the way; the other functions take its result as a parameter. Merging goes
 * through a map keyed by id, so an application gets one row whichever sources name it, and sorting
 * by name comes last.
 */
#include "VornixCore/capture/mask/MaskableApps.h"

#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/capture/mask/DefaultHiddenApps.h"

#include <QCollator>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace vornix::capture {

void sortByName(std::vector<MaskableApp>& rows)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Rows with equal names keep their incoming order, which is id order when they come out of a
    // map.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const MaskableApp& a, const MaskableApp& b) { return collator.compare(a.name, b.name) < 0; });
}

std::vector<InstalledApp> installedAppsFrom(const std::vector<platform::DesktopEntry>& entries)
{
    std::vector<InstalledApp> out;
    std::set<QString> seen;
    for (const platform::DesktopEntry& e : entries) {
        // `insert` reports false for an id already taken, so the first usable entry of an id wins.
        if (e.noDisplay || e.hidden || e.id.isEmpty() || !seen.insert(e.id).second) {
            continue;
        }
        out.push_back(InstalledApp{e.id, e.name.isEmpty() ? e.id : e.name, platform::findIconFile(e.icon)});
    }
    return out;
}

const std::vector<InstalledApp>& installedApps()
{
    // One scan per process; a second refresh started meanwhile waits for the first one's result.
    static std::once_flag once;
    static std::vector<InstalledApp> apps;
    // Callers that arrive during the scan block here until `apps` is filled. It is not changed
    // afterwards, so the returned reference can be read without a lock.
    std::call_once(once, [] {
        apps = installedAppsFrom(platform::scanDesktopEntries());
        for (const InstalledApp& app : apps) {
            AppIconCache::shared().warm(app.id, app.iconFile);
        }
    });
    return apps;
}

std::vector<MaskableApp> installedRows(const std::vector<InstalledApp>& installed, const HiddenPreferences& prefs)
{
    std::vector<MaskableApp> rows;
    rows.reserve(installed.size());
    for (const InstalledApp& app : installed) {
        rows.push_back(MaskableApp{app.id, app.name, MaskPreferences::isHidden(prefs, app.id)});
    }
    sortByName(rows);
    return rows;
}

std::vector<MaskableApp> mergeMaskableApps(const std::vector<MaskableApp>& previous,
                                           const std::vector<InstalledApp>& installed,
                                           const std::vector<RunningApp>& running, const HiddenPreferences& prefs)
{
    std::map<QString, bool> previousFlag;
    for (const MaskableApp& row : previous) {
        previousFlag.emplace(row.id, row.isHidden);
    }
    std::map<QString, MaskableApp> merged;
    for (MaskableApp row : installedRows(installed, prefs)) {
        // Here the previous flag beats the stored one, while for running applications below the
        // stored one wins. With stored false and previous true, an installed application comes out
        // hidden and a merely running one visible.
        if (auto it = previousFlag.find(row.id); it != previousFlag.end()) {
            row.isHidden = it->second;
        }
        merged.emplace(row.id, row);
    }
    for (const RunningApp& app : running) {
        // Also skips repeats within `running`: the first entry of an id supplies the name.
        if (app.id.isEmpty() || merged.count(app.id) != 0) {
            continue;
        }
        bool hidden = defaultHiddenApplicationIDs().count(app.id) != 0;
        if (auto stored = prefs.find(app.id); stored != prefs.end()) {
            hidden = stored->second;
        } else if (auto it = previousFlag.find(app.id); it != previousFlag.end()) {
            hidden = it->second;
        }
        merged.emplace(app.id, MaskableApp{app.id, app.name.isEmpty() ? app.id : app.name, hidden});
    }
    for (const auto& [id, hidden] : prefs) {
        // Only true entries add a row; a stored false for an application neither installed nor
        // running is left out.
        if (hidden && merged.count(id) == 0) {
            merged.emplace(id, MaskableApp{id, id, true});
        }
    }
    std::vector<MaskableApp> rows;
    rows.reserve(merged.size());
    for (auto& [id, row] : merged) {
        rows.push_back(std::move(row));
    }
    sortByName(rows);
    return rows;
}

std::vector<MaskableApp> loadHiddenApps(const HiddenPreferences& prefs, const std::vector<InstalledApp>& installed)
{
    HiddenPreferences effective = prefs;
    // Only an empty map brings in the defaults. A map holding nothing but false entries is a real
    // choice and gives no rows.
    if (effective.empty()) {
        for (const QString& id : defaultHiddenApplicationIDs()) {
            effective[id] = true;
        }
    }
    std::vector<MaskableApp> rows;
    for (const auto& [id, hidden] : effective) {
        if (!hidden) {
            continue;
        }
        // Ids that are not installed are dropped here, whereas mergeMaskableApps lists them under
        // their id.
        if (const auto name = appName(id, installed)) {
            rows.push_back(MaskableApp{id, *name, true});
        }
    }
    sortByName(rows);
    return rows;
}

std::optional<MaskableApp> resolveApp(const QString& desktopFilePath)
{
    const QFileInfo info(desktopFilePath);
    if (!info.isFile() || info.suffix() != QStringLiteral("desktop")) {
        return std::nullopt;
    }
    // The id comes from the file name alone, not from the folder the file lies in.
    const QString id = platform::desktopFileIdOf(info.fileName());
    const auto entry = platform::readDesktopEntry(desktopFilePath, id);
    if (!entry || entry->hidden || id.isEmpty()) {
        return std::nullopt;
    }
    // The picked file may lie outside the scanned entries, so its icon is cached here as well.
    AppIconCache::shared().warm(id, platform::findIconFile(entry->icon));
    return MaskableApp{id, entry->name, true};
}

std::optional<QString> appName(const QString& id, const std::vector<InstalledApp>& installed)
{
    for (const InstalledApp& app : installed) {
        if (app.id == id) {
            return app.name;
        }
    }
    return std::nullopt;
}

} // namespace vornix::capture
