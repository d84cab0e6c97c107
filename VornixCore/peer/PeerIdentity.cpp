/*
 * Builds a peer's identity from the optional fields it sent and words it for the screen and the
 * log. stamped() never stores a blank name, and label() combines displayName() with badges(),
 * relying on both using the same "Guest" text.
 */
#include "VornixCore/peer/PeerIdentity.h"

namespace vornix::peer {

QString toString(PeerClientKind kind)
{
    return kind == PeerClientKind::web ? QStringLiteral("web") : QStringLiteral("mac");
}

std::optional<PeerIdentity> PeerIdentity::stamped(const std::optional<QString>& name, std::optional<bool> guest,
                                                  const std::optional<QString>& client)
{
    // Only three absent fields mean no identity. A name of blanks alone still yields one:
    // nameless, not a guest, and mac.
    if (!name && !guest && !client) {
        return std::nullopt;
    }
    PeerIdentity identity;
    if (name) {
        // QString::trimmed() removes white space and line breaks from both ends.
        const QString trimmed = name->trimmed();
        if (!trimmed.isEmpty()) {
            identity.name = trimmed;
        }
    }
    identity.isGuest = guest.value_or(false);
    // The comparison is case-sensitive, so "Web" or an unknown kind becomes mac.
    identity.client = (client && *client == QLatin1String("web")) ? PeerClientKind::web : PeerClientKind::mac;
    return identity;
}

QStringList PeerIdentity::badges() const
{
    QStringList out;
    if (isGuest) {
        out << QStringLiteral("Guest");
    }
    if (client == PeerClientKind::web) {
        out << QStringLiteral("in a browser");
    }
    return out;
}

QString PeerIdentity::displayName(const std::optional<QString>& contactName) const
{
    if (contactName) {
        return *contactName;
    }
    if (name) {
        return *name;
    }
    return isGuest ? QStringLiteral("Guest") : QStringLiteral("Peer");
}

QString PeerIdentity::label(const std::optional<QString>& contactName) const
{
    QStringList parts{displayName(contactName)};
    QStringList extra = badges();
    // A nameless guest in a browser reads "Guest · in a browser". With the contact name "Desk" the
    // badge stays: "Desk · Guest · in a browser".
    if (!contactName && !name) {
        extra.removeAll(QStringLiteral("Guest"));
    }
    parts << extra;
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString PeerIdentity::traceLine(const QString& peerId) const
{
    // The arguments are filled in together in one pass, so a "%1" inside a peer's name is not
    // replaced.
    return QStringLiteral("[E2E] peerIdentity peer=%1 client=%2 guest=%3 name=%4")
        .arg(peerId, toString(client), isGuest ? QStringLiteral("true") : QStringLiteral("false"),
             name.value_or(QString()));
}

} // namespace vornix::peer
