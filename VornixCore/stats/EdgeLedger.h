#pragma once
// The final metrics of every peer connection ("edge") that closed during a call, so that the
// end-of-call report covers edges closed early as well as those still open. Main thread only.
#include "VornixCore/stats/SessionMetrics.h"

#include <optional>
#include <vector>

namespace vornix::stats {

struct Edge {
    QString peerId;
    SessionMetrics metrics;
    bool operator==(const Edge&) const = default;
};

class EdgeLedger {
public:
    // Keeps a copy; a close time already in the metrics wins over `closedAt`.
    void recordClosed(const QString& peerId, const SessionMetrics& metrics, const QDateTime& closedAt);
    // The recorded edges, then the open ones, nothing merged.
    std::vector<Edge> allEdges(const std::vector<Edge>& stillOpen) const;
    void reset() { m_closed.clear(); }
    const std::vector<Edge>& closed() const { return m_closed; }

private:
    std::vector<Edge> m_closed;
};

struct EdgeTelemetry {
    struct Row {
        QString peerId;
        SessionMetrics metrics;
        std::optional<QString> callId;
        int peerCount = 0; // participants, the local user included
        bool operator==(const Row&) const = default;
    };

    static std::vector<Row> rows(const std::vector<Edge>& edges, const std::optional<QString>& callId);
};

} // namespace vornix::stats
