/*
 * Stores the final metrics of closed edges and turns a list of edges into report rows. The joined
 * list from allEdges has the shape that rows takes, and both work on copies, so the ledger stays
 * as it was.
 */
#include "VornixCore/stats/EdgeLedger.h"

#include <QSet>

namespace vornix::stats {

void EdgeLedger::recordClosed(const QString& peerId, const SessionMetrics& metrics, const QDateTime& closedAt)
{
    SessionMetrics copy = metrics;
    if (!copy.closedAt) {
        copy.closedAt = closedAt;
    }
    m_closed.push_back({peerId, std::move(copy)});
}

std::vector<Edge> EdgeLedger::allEdges(const std::vector<Edge>& stillOpen) const
{
    std::vector<Edge> all = m_closed;
    all.insert(all.end(), stillOpen.begin(), stillOpen.end());
    return all;
}

std::vector<EdgeTelemetry::Row> EdgeTelemetry::rows(const std::vector<Edge>& edges,
                                                    const std::optional<QString>& callId)
{
    // A set, because one peer may have several edges: edges to A, A and B give two peers, and
    // three participants with the local user.
    QSet<QString> peers;
    for (const Edge& e : edges) {
        peers.insert(e.peerId);
    }
    const int peerCount = static_cast<int>(peers.size()) + 1;
    std::vector<Row> out;
    out.reserve(edges.size());
    for (const Edge& e : edges) {
        out.push_back({e.peerId, e.metrics, callId, peerCount});
    }
    return out;
}

} // namespace vornix::stats
