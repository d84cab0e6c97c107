#pragma once
// The connection's diagnostics for one client: the set-up timeline (set-up, description, first
// candidate, checking, connected, first frame), the gathered candidates by type, the ICE state
// lines and events, the ICE failure diagnosis with its candidate pairs, and the BUNDLE and
// transport status. Main thread only, except claimFirstFrame() (render thread).
#include "Platform/Clock.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/client/ClientContext.h"
#include "VornixCore/media/client/ClientLines.h"
#include "VornixCore/media/stats/PeerStatsHost.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace vornix::media {

class ConnectionDiagnostics final : public ConnectionTimeline {
public:
    ConnectionDiagnostics(ClientContext& context, ClientLines& lines, platform::Clock& clock);
    ConnectionDiagnostics(const ConnectionDiagnostics&) = delete;
    ConnectionDiagnostics& operator=(const ConnectionDiagnostics&) = delete;

    // Set-up began: the timeline counts from now.
    void started();
    // A local description was set (the timeline's "sdp" mark).
    void descriptionSet();
    // Logs and records a change of the ICE state and, on failure, the diagnosis; on the first
    // connection, the timeline.
    void iceStateChanged(IceConnectionState state);
    void gatheringStateChanged(IceGatheringState state);
    // Counts a gathered local candidate and hands it to the delegate.
    void localCandidate(const IceCandidate& candidate);
    // Render thread: the first decoded frame was shown (only the first call counts).
    void claimFirstFrame();

    // "T+123ms" since set-up ("?" before it).
    QString elapsed() const;

    // --- ConnectionTimeline ---
    std::optional<QDateTime> setupStartedAt() const override { return m_setupStartedAt; }
    std::optional<QDateTime> iceConnectedAt() const override { return m_iceConnectedAt; }
    std::optional<QDateTime> firstFrameAt() const override { return m_firstFrameAt; }
    QMap<QString, int> candidateTypeCounts() const override { return m_candidateTypeCounts; }
    std::optional<QString> bundleStatusString() const override { return m_bundleStatusString; }
    bool takePendingBundleCheck() override;
    void logBundleAndTransportStatus() override;

private:
    QString candidateSummary() const;
    void logConnectionTimeline();
    void logICEFailureDiagnostics();
    void applyFirstFrame(const QDateTime& at);

    ClientContext& m_context;
    ClientLines& m_lines;
    platform::Clock& m_clock;

    // Main thread.
    std::optional<QDateTime> m_setupStartedAt, m_offerOrAnswerCreatedAt, m_firstCandidateAt, m_iceCheckingAt,
        m_iceConnectedAt, m_firstFrameAt;
    int m_gatheredCandidates = 0;
    QMap<QString, int> m_candidateTypeCounts;
    QString m_previousIceState = QStringLiteral("new");
    std::optional<QString> m_bundleStatusString;
    bool m_pendingBundleCheck = false;
    std::atomic<bool> m_firstFrameTaken{false}; // the render thread claims the first frame

    // Reports and hops hold this weakly; it dies with the client, on the main thread, where they
    // check it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::media
