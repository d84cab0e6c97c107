/*
 * Picks the end reason a call's log shows by scanning its peers for a dropped media path, and
 * builds the reason used when the last peer is lost.
 */
#include "VornixCore/session/CallEndReason.h"

namespace vornix::session {

namespace CallEndReason {

QString endReasonToLog(const QString& reason, const std::optional<QString>& departingPeerId,
                       const std::vector<Peer>& peers, const QDateTime& now)
{
    for (const auto& peer : peers) {
        if (!peer.iceDisconnected) {
            continue;
        }
        // With a hang-up at 12:00:05.0, the leaving peer's drop at 12:00:03.5 is 1.5 s old and
        // excused.
        const bool excused =
            reason == remotePeerEnded && departingPeerId && *departingPeerId == peer.id && peer.iceDisconnectedAt
            && static_cast<double>(peer.iceDisconnectedAt->msecsTo(now)) / 1000.0 <= departureExcuseSeconds;
        if (!excused) {
            return iceDisconnected;
        }
    }
    return reason;
}

QString peerEnded(const QString& lossReason)
{
    QString text = lossReason.toLower();
    for (auto& c : text) {
        if (c.isSpace()) {
            c = QLatin1Char('_');
        }
    }
    return QStringLiteral("peer_ended_") + text;
}

} // namespace CallEndReason

} // namespace vornix::session
