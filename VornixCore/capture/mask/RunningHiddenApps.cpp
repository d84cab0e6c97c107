/*
 * Decides which hidden applications are running by matching the user's processes against desktop
 * entries. The hidden set is built from the defaults and the stored choice, each hidden id is
 * turned into an entry, and each entry is then tested against the process list. The stored choice
 * is loaded for each question and nothing is kept here between calls.
 */
#include "VornixCore/capture/mask/RunningHiddenApps.h"

#include "VornixCore/capture/mask/DefaultHiddenApps.h"

#include "Platform/DesktopEntries.h"

#include <algorithm>

namespace vornix::capture {

namespace {

// A desktop-file id as systemd writes it into a unit's name: '-' becomes "\x2d".
QString unitEscaped(const QString& id)
{
    return QString(id).replace(u'-', QStringLiteral("\\x2d"));
}

// The application id part of a launched application's unit: "app-[LAUNCHER-]ID-RANDOM.scope" or
// "app-[LAUNCHER-]ID[@RANDOM].service", ids escaped so that '-' only separates the parts.
bool unitIsApplication(const QString& unit, const QString& id)
{
    // An empty id must not reach the comparisons below: it would match a rest that is empty or
    // starts with '-' or '@'.
    if (!unit.startsWith(QLatin1String("app-")) || id.isEmpty())
        return false;
    QString rest = unit.mid(4);
    for (const QLatin1String suffix : {QLatin1String(".scope"), QLatin1String(".service")}) {
        if (rest.endsWith(suffix))
            rest.chop(suffix.size());
    }
    const QString escaped = unitEscaped(id);
    // What follows the id must be a separator, so "edit" matches "edit-123" and "edit@1" but not
    // "editor-123".
    const auto names = [&](const QString& part) {
        return part == escaped || part.startsWith(escaped + u'-') || part.startsWith(escaped + u'@');
    };
    if (names(rest))
        return true;
    // With a launcher in front the id is the second part: "app-gnome-edit-123.scope" leaves
    // "gnome-edit-123", its first '-' is at 5, and "edit-123" is compared. Without a '-' the index
    // is -1 and nothing matches.
    const qsizetype dash = rest.indexOf(u'-');
    return dash > 0 && names(rest.mid(dash + 1));
}

} // namespace

bool processIsApplication(const platform::UserProcess& process, const platform::DesktopEntry& app)
{
    if (unitIsApplication(process.unit, app.id))
        return true;
    // The kernel's name is cut to 15 characters.
    const auto same = [](const QString& program, const QString& name, qsizetype cut) {
        return !program.isEmpty() && !name.isEmpty() && program.compare(name.left(cut), Qt::CaseInsensitive) == 0;
    };
    // Both comparisons with the id are case-sensitive, unlike those with the window class.
    if (process.program == app.id || process.name == app.id.left(15))
        return true;
    // A cut of -1 makes left() return the whole string, so the program is held against the full
    // window class and the process name against its first 15 characters.
    return same(process.program, app.startupWMClass, -1) || same(process.name, app.startupWMClass, 15);
}

std::set<QString> hiddenApplicationIDs(const HiddenPreferences& prefs)
{
    std::set<QString> candidates = defaultHiddenApplicationIDs();
    // The stored value is not looked at here: an id joins as a candidate either way, and
    // isHidden() decides below.
    for (const auto& [id, hidden] : prefs)
        candidates.insert(id);
    std::set<QString> hidden;
    for (const QString& id : candidates) {
        if (MaskPreferences::isHidden(prefs, id))
            hidden.insert(id);
    }
    return hidden;
}

QStringList runningApplicationNames(const std::vector<platform::DesktopEntry>& applications,
                                    const std::vector<platform::UserProcess>& processes)
{
    QStringList names;
    for (const platform::DesktopEntry& app : applications) {
        const bool runs = std::any_of(processes.begin(), processes.end(),
                                      [&](const platform::UserProcess& p) { return processIsApplication(p, app); });
        const QString name = app.name.isEmpty() ? app.id : app.name;
        // Two entries can share a display name; it is listed once, whichever of them runs.
        if (runs && !names.contains(name))
            names << name;
    }
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    return names;
}

SystemHiddenAppsRunning::SystemHiddenAppsRunning(platform::UserDefaults& defaults) : m_defaults(defaults) {}

QStringList SystemHiddenAppsRunning::runningHiddenAppNames()
{
    std::vector<platform::DesktopEntry> applications;
    for (const QString& id : hiddenApplicationIDs(MaskPreferences(m_defaults).load())) {
        // One entry per hidden id: a few small files, not the scan of every installed application.
        platform::DesktopEntry app = platform::findDesktopEntry(id).value_or(platform::DesktopEntry{});
        app.id = id; // a hidden id without an entry is named by its id
        applications.push_back(std::move(app));
    }
    return runningApplicationNames(applications, platform::userProcesses());
}

std::set<QString> SystemHiddenAppsRunning::hiddenApplicationIds()
{
    return hiddenApplicationIDs(MaskPreferences(m_defaults).load());
}

} // namespace vornix::capture
