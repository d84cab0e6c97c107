/*
 * Turns the texts a window announces into one application id. The first desktop-file hint that
 * desktopIdFromHint() accepts wins; failing that, the WM_CLASS names are looked up in tables
 * makeDesktopIdIndex() builds from the installed desktop files, and failing that the class or
 * instance itself is used. resolveApplicationId() keeps one such index for the process, guarded by
 * a mutex and rebuilt when the folders' stamps differ.
 */
#include "Platform/WindowIdentity.h"

#include "Platform/Clock.h"
#include "Platform/DesktopEntries.h"

#include <QDateTime>
#include <QFileInfo>

#include <mutex>
#include <optional>

namespace vornix::platform {
namespace {

constexpr qsizetype kMaxIdLength = 255;

// Spaces pass only where the caller allows them, as for WM_CLASS names. A name of dots alone, such
// as "..", is refused, while "a." passes.
bool plausible(const QString& id, bool spacesAllowed = false)
{
    if (id.isEmpty() || id.size() > kMaxIdLength) {
        return false;
    }
    bool onlyDots = true;
    for (const QChar c : id) {
        if (c.unicode() < 0x20 || (c.unicode() == 0x20 && !spacesAllowed) || c.unicode() == 0x7F || c == u'/') {
            return false;
        }
        onlyDots = onlyDots && c == u'.';
    }
    return !onlyDots;
}

} // namespace

QString desktopIdFromHint(const QString& hint)
{
    QString id = hint.trimmed();
    if (const qsizetype slash = id.lastIndexOf(u'/'); slash >= 0) {
        id = id.mid(slash + 1);
    }
    if (id.endsWith(QStringLiteral(".desktop"))) {
        // Drops the 8 characters of ".desktop": "/usr/share/applications/org.x.desktop" ends as
        // "org.x", and a bare ".desktop" becomes empty and is refused.
        id.chop(8);
    }
    return plausible(id) ? id : QString();
}

QString applicationIdOf(const WindowIdentityHints& hints)
{
    for (const QString* hint : {&hints.gtkApplicationId, &hints.kdeDesktopFile, &hints.bamfDesktopFile}) {
        if (QString id = desktopIdFromHint(*hint); !id.isEmpty()) {
            return id;
        }
    }
    const QString wmClass = hints.wmClass.trimmed();
    // Some toolkits put spaces in WM_CLASS ("Mozilla Firefox"); it is still the class.
    if (plausible(wmClass, true)) {
        return wmClass;
    }
    const QString instance = hints.wmInstance.trimmed();
    return plausible(instance, true) ? instance : QString();
}

DesktopIdIndex makeDesktopIdIndex(const std::vector<DesktopEntry>& entries)
{
    DesktopIdIndex index;
    for (const DesktopEntry& e : entries) {
        if (!e.startupWMClass.trimmed().isEmpty()) {
            // emplace leaves an existing key alone, so the entries must come in order of
            // precedence.
            index.idOfWmClass.emplace(e.startupWMClass.trimmed(), e.id); // the first file wins
            index.idOfFoldedWmClass.emplace(e.startupWMClass.trimmed().toCaseFolded(), e.id);
        }
        index.idOfName.emplace(e.id, e.id);
        index.idOfFolded.emplace(e.id.toCaseFolded(), e.id);
    }
    return index;
}

QString applicationIdOf(const WindowIdentityHints& hints, const DesktopIdIndex& index)
{
    for (const QString* hint : {&hints.gtkApplicationId, &hints.kdeDesktopFile, &hints.bamfDesktopFile}) {
        if (QString id = desktopIdFromHint(*hint); !id.isEmpty()) {
            return id;
        }
    }
    const QString wmClass = hints.wmClass.trimmed();
    const QString instance = hints.wmInstance.trimmed();
    // Both tables are tried exactly before case is ignored, and StartupWMClass beats a file id.
    // With StartupWMClass "Signal" in signal-desktop, class "Signal" gives "signal-desktop" at the
    // first lookup.
    for (const auto* table : {&index.idOfWmClass, &index.idOfName}) {
        for (const QString* name : {&wmClass, &instance}) {
            if (name->isEmpty()) {
                continue;
            }
            if (const auto it = table->find(*name); it != table->end()) {
                return it->second;
            }
        }
    }
    // Class "Firefox" finds the file id "firefox" here; the result keeps the file's own spelling.
    for (const auto* table : {&index.idOfFoldedWmClass, &index.idOfFolded}) {
        for (const QString* name : {&wmClass, &instance}) {
            if (name->isEmpty()) {
                continue;
            }
            if (const auto it = table->find(name->toCaseFolded()); it != table->end()) {
                return it->second;
            }
        }
    }
    return applicationIdOf(hints);
}

QString resolveApplicationId(const WindowIdentityHints& hints)
{
    struct SystemIndex {
        std::mutex lock;
        DesktopIdIndex index;                  // guarded by lock
        QStringList stamps;                    // guarded by lock: each folder's change time
        std::optional<MonotonicTime> lastLook; // guarded by lock
    };
    static SystemIndex system;
    constexpr double kLookEverySeconds = 3.0;

    // Held through the scan and the lookup, so concurrent callers wait for one rebuild and never
    // see a half-replaced index.
    std::lock_guard<std::mutex> guard(system.lock);
    const MonotonicTime now = Clock::system().monotonicNow();
    // The first call has no lastLook and so looks at once; calls less than 3 seconds after a look
    // reuse the index without touching the folders.
    if (!system.lastLook || now - *system.lastLook >= fromSeconds(kLookEverySeconds)) {
        system.lastLook = now;
        const QStringList folders = applicationFolders();
        QStringList stamps;
        for (const QString& folder : folders) {
            const QFileInfo info(folder);
            // The folder's name is part of its stamp, so a changed folder list also triggers a
            // rebuild. A missing folder has an empty time, so its later creation shows as a
            // change.
            stamps << folder + u'@'
                          + (info.exists() ? QString::number(info.lastModified().toMSecsSinceEpoch()) : QString());
        }
        if (stamps != system.stamps) {
            system.stamps = stamps;
            system.index = makeDesktopIdIndex(scanDesktopEntries(folders));
        }
    }
    return applicationIdOf(hints, system.index);
}

} // namespace vornix::platform
