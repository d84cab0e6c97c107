/*
 * Supplies the built-in hide list as one shared, read-only set, built when it is first asked for
 * and kept until the program ends.
 */
#include "VornixCore/capture/mask/DefaultHiddenApps.h"

namespace vornix::capture {

const std::set<QString>& defaultHiddenApplicationIDs()
{
    // The language makes this initialisation safe across threads, and the returned reference stays
    // valid. A set lookup compares the whole id, case included, so an application known by two ids
    // needs both.
    static const std::set<QString> ids{
        // messaging
        QStringLiteral("org.telegram.desktop"),
        QStringLiteral("signal-desktop"),
        QStringLiteral("org.signal.Signal"),
        QStringLiteral("slack"),
        QStringLiteral("com.slack.Slack"),
        QStringLiteral("element-desktop"),
        QStringLiteral("im.riot.Riot"),
        // mail
        QStringLiteral("thunderbird"),
        QStringLiteral("org.mozilla.Thunderbird"),
        QStringLiteral("org.gnome.Evolution"),
        QStringLiteral("org.gnome.Geary"),
        QStringLiteral("org.kde.kmail2"),
        // calendar
        QStringLiteral("org.gnome.Calendar"),
        // passwords and keys
        QStringLiteral("org.keepassxc.KeePassXC"),
        QStringLiteral("org.gnome.seahorse.Application"),
        QStringLiteral("1password"),
        QStringLiteral("bitwarden"),
        QStringLiteral("com.bitwarden.desktop"),
    };
    return ids;
}

} // namespace vornix::capture
