#pragma once
// Peer vocabulary below the call flow, the signalling and the media layers: who a remote
// participant is (its user id, the kind of client it runs, the identity it introduced itself
// with) and the membership summary the call flow reads. Plain values, no shared state.
#include <QHash>
#include <QString>
#include <QStringList>

#include <compare>
#include <optional>

namespace vornix::peer {

// A remote participant's user id; the key of the peer store.
struct PeerID {
    QString rawValue;

    PeerID() = default;
    explicit PeerID(QString raw) : rawValue(std::move(raw)) {}
    PeerID(const char* raw) : rawValue(QString::fromUtf8(raw)) {} // NOLINT: literal form

    static PeerID fromRawValue(const QString& raw) { return PeerID(raw); }

    const QString& description() const { return rawValue; }
    bool isEmpty() const { return rawValue.isEmpty(); }

    friend bool operator==(const PeerID& a, const PeerID& b) { return a.rawValue == b.rawValue; }
    // Plain string order of the raw values.
    friend std::strong_ordering operator<=>(const PeerID& a, const PeerID& b)
    {
        const int c = QString::compare(a.rawValue, b.rawValue, Qt::CaseSensitive);
        return c < 0 ? std::strong_ordering::less
                     : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
};

inline size_t qHash(const PeerID& id, size_t seed = 0)
{
    return qHash(id.rawValue, seed);
}

// The kind of client a participant runs: the desktop application ("mac" on the wire, kept as is)
// or a browser ("web").
enum class PeerClientKind { mac, web };

QString toString(PeerClientKind kind);

struct PeerIdentity {
    std::optional<QString> name; // as the participant introduced itself; none when it sent none
    bool isGuest = false;        // joined through a call or meeting link without an account
    PeerClientKind client = PeerClientKind::mac;

    static PeerIdentity unknown() { return {}; }

    // From the three optional wire fields: nothing when all three are absent; otherwise the
    // name trimmed (empty counts as absent), the guest flag (false when absent), and web only
    // for exactly "web".
    static std::optional<PeerIdentity> stamped(const std::optional<QString>& name, std::optional<bool> guest,
                                               const std::optional<QString>& client);

    // "Guest" for a guest, then "in a browser" for a web client.
    QStringList badges() const;
    // The contact name when given, else the introduced name, else "Guest" or "Peer".
    QString displayName(const std::optional<QString>& contactName = std::nullopt) const;
    // The display name and the badges joined with " · "; the Guest badge is left out when the
    // base text already is "Guest".
    QString label(const std::optional<QString>& contactName = std::nullopt) const;
    // The line automated runs read.
    QString traceLine(const QString& peerId) const;

    friend bool operator==(const PeerIdentity&, const PeerIdentity&) = default;
};

// Connection state of a peer session. The peer session nests it as `PeerSession::State`.
enum class PeerSessionState { connecting, connected };

// One member of the room as the call flow reads it.
struct PeerMembership {
    QString peerId;
    QString name;
    bool isHost = false;
    PeerSessionState state = PeerSessionState::connecting;

    friend bool operator==(const PeerMembership&, const PeerMembership&) = default;
};

} // namespace vornix::peer
