#pragma once
// Which end reason the call's logs record: the reason given, unless some peer's media path dropped,
// which makes it "ice_disconnected". A peer that hung up normally is excused for a drop seen up to
// 2 s before its "call-end" arrived.
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace vornix::session::CallEndReason {

inline const QString remotePeerEnded = QStringLiteral("remote_peer_ended");
inline const QString iceDisconnected = QStringLiteral("ice_disconnected");
inline constexpr double departureExcuseSeconds = 2.0;

// One peer of the call when the reason is chosen.
struct Peer {
    QString id;
    bool iceDisconnected = false;
    std::optional<QDateTime> iceDisconnectedAt;
    bool operator==(const Peer&) const = default;
};

QString endReasonToLog(const QString& reason, const std::optional<QString>& departingPeerId,
                       const std::vector<Peer>& peers, const QDateTime& now);

// "peer_ended_" + the connection-loss reason lower-cased with each blank made an underscore: the
// reason a call ends with when its last peer's connection is lost.
QString peerEnded(const QString& lossReason);

} // namespace vornix::session::CallEndReason
