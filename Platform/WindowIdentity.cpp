#include "Platform/WindowIdentity.h"

namespace vornix::platform {
namespace {

constexpr qsizetype kMaxIdLength = 255;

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

} // namespace vornix::platform
