/*
 * Stands in for a peer connection with no network or media behind it, so that a test can see what
 * its callers asked for. A request leaves its name in `calls`, a value in another member, or a
 * setting that its getter gives back; some leave nothing. The delegate and the event sink are
 * stored but never called, so a test has to raise their events itself. Negotiation and statistics
 * finish within the call, without an event loop.
 */
#pragma once
// A peer-connection client that records what it is asked and does nothing else, for tests of the
// call flow and the session controller. Negotiation answers with nothing.
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/events/SnapshotData.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/peer/PeerIdentity.h"
#include "VornixCore/stats/ConnectionQuality.h"
#include "VornixCore/stats/LiveStats.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/VideoQuality.h"

#include <QStringList>

namespace vornix::test {

class FakeWebRTCClient : public media::WebRTCClientProtocol {
public:
    explicit FakeWebRTCClient(const QString& peerId = {}) : m_peerId(peerId) {}

    // An empty list does not prove the client untouched: frames, tracks, muting, candidates,
    // negotiation and the plain settings add no entry.
    QStringList calls; // names of the operations called, in order
    // Kept in the order they came, repeats included. Their order relative to the entries in
    // `calls` is not recorded.
    std::vector<media::IceCandidate> addedCandidates;
    int closeCount = 0;
    // Null until the test sets it; fetchLiveStats() does not fill it.
    std::shared_ptr<const stats::DetailedStats> detailedStats; // what the last statistics poll gave

    std::weak_ptr<media::WebRTCClientDelegate> delegate() const override { return m_delegate; }
    void setDelegate(std::weak_ptr<media::WebRTCClientDelegate> d) override { m_delegate = std::move(d); }
    std::shared_ptr<events::SessionEventSink> eventSink() const override { return m_sink; }
    void setEventSink(std::shared_ptr<events::SessionEventSink> s) override { m_sink = std::move(s); }
    peer::PeerID peerId() const override { return m_peerId; }
    void setPeerId(const peer::PeerID& id) override { m_peerId = id; }
    stats::PreferredCodec preferredCodec() const override { return m_codec; }
    void setPreferredCodecValue(stats::PreferredCodec c) override { m_codec = c; }
    peer::PeerClientKind remoteClient() const override { return m_remote; }
    void setRemoteClient(peer::PeerClientKind k) override { m_remote = k; }

    // Frames are neither kept nor counted, so the caller's buffer is not held here.
    void pushFrame(const std::shared_ptr<const media::PixelBuffer>&, std::int64_t) override {}
    // Only the name is recorded, here and in the other send operations; the bytes are dropped, so
    // a test cannot check a payload through `calls`.
    void sendLatencyData(const QByteArray&) override { calls << QStringLiteral("sendLatencyData"); }
    void sendTossletControlData(const QByteArray&) override { calls << QStringLiteral("sendTossletControlData"); }
    void sendTossletBinaryData(const QByteArray&) override { calls << QStringLiteral("sendTossletBinaryData"); }
    // Reports an empty queue however much was sent, so a sender that waits for the buffer to drain
    // is not held back.
    std::uint64_t tossletBufferedAmount() const override { return 0; }

    void setup(bool, const std::vector<media::IceServer>&, bool) override { calls << QStringLiteral("setup"); }
    // Changes no other state: settings, delegate and sink stay as they were, and a second close is
    // counted again.
    void close() override
    {
        ++closeCount;
        calls << QStringLiteral("close");
    }
    void updateICEServers(const std::vector<media::IceServer>&) override
    {
        calls << QStringLiteral("updateICEServers");
    }

    std::optional<media::SessionDescription> offer; // what createOffer gives; none fails it
    // Returns a copy of the member, so repeated calls give the same offer until the test changes
    // it.
    QCoro::Task<std::optional<media::SessionDescription>> createOffer() override { co_return offer; }
    // Answers and restart offers have no member to set, so a caller gets the failure result
    // whatever the test put in `offer`.
    QCoro::Task<std::optional<media::SessionDescription>> createAnswer() override { co_return std::nullopt; }
    QCoro::Task<std::optional<media::SessionDescription>> createRestartOffer() override { co_return std::nullopt; }
    // Refuses any description, so a caller that checks the result takes its failure path.
    QCoro::Task<bool> setRemoteDescription(media::SessionDescription) override { co_return false; }
    QCoro::Task<media::RemoteOfferOutcome> handleRemoteOffer(media::SessionDescription) override
    {
        co_return media::RemoteOfferOutcome::ignored;
    }
    void addCandidate(const media::IceCandidate& c) override { addedCandidates.push_back(c); }

    bool addVideoTrack() override { return false; }
    void removeVideoTrack() override {}
    // The size is part of the entry, so a test can tell two requests apart: 1280 and 720 give
    // "prepareScreenEncoder 1280x720".
    void prepareScreenEncoder(int width, int height) override
    {
        calls << QStringLiteral("prepareScreenEncoder %1x%2").arg(width).arg(height);
    }
    bool addWebcamTrack(const media::VideoTrackPtr&) override { return false; }
    void removeWebcamTrack() override {}
    void addRenderer(const std::shared_ptr<media::VideoRenderer>&, const media::VideoTrackPtr&) override {}
    void deliverRemoteScreenTrack() override {}
    void deliverRemoteWebcamTrack() override {}
    void recordFirstFrame() override {}
    media::VideoTrackPtr remoteVideoTrack() const override { return nullptr; }
    media::VideoTrackPtr remoteWebcamTrack() const override { return nullptr; }
    media::VideoTrackPtr sharedVideoTrack() const override { return nullptr; }
    bool hasPreNegotiatedWebcam() const override { return false; }

    // Muting is real state, though not recorded in `calls`: after setAudioMuted(true), one toggle
    // makes isAudioMuted() false.
    void setAudioMuted(bool m) override { m_muted = m; }
    void toggleAudioMute() override { m_muted = !m_muted; }
    bool isAudioMuted() const override { return m_muted; }

    void sendData(const QByteArray&) override { calls << QStringLiteral("sendData"); }
    void sendClipboardData(const QByteArray&) override { calls << QStringLiteral("sendClipboardData"); }
    void sendInkData(const QByteArray&) override { calls << QStringLiteral("sendInkData"); }
    void sendClickData(const QByteArray&) override { calls << QStringLiteral("sendClickData"); }
    void sendRemoteControlState(bool) override { calls << QStringLiteral("sendRemoteControlState"); }
    // The send operations do not look at this. A send made while the channel says it is not ready
    // is still recorded.
    bool controlChannelReady() const override { return false; }
    bool latencyChannelReady() const override { return false; }
    std::uint64_t inkBufferedAmount() const override { return 0; }

    // Writes the same field as setQualityModeValue(), as setPreferredCodec() does with
    // setPreferredCodecValue(). A test sees the resulting value but not which of the two was
    // called.
    void setQualityMode(stats::VideoQualityMode m) override { m_mode = m; }
    void setPreferredCodec(stats::PreferredCodec c) override { m_codec = c; }
    void setAdaptiveResolution(std::int32_t, std::int32_t) override {}
    void reapplyEncoderParams() override {}
    void resetAutoCodecCounters() override {}

    // The callback runs before this returns, so a caller must not hold a lock that its callback
    // also takes. It gets default-constructed statistics.
    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion) override
    {
        completion(stats::LiveStats{});
    }
    void fetchAudioStats(std::function<void(const events::AudioSnapshotData*)> completion) override
    {
        // Null in place of a snapshot: the callback has to check before reading.
        completion(nullptr);
    }

    stats::VideoQualityMode qualityMode() const override { return m_mode; }
    void setQualityModeValue(stats::VideoQualityMode m) override { m_mode = m; }
    bool isInMotionMode() const override { return m_motion; }
    void setInMotionMode(bool v) override { m_motion = v; }
    bool autoCodecSwitching() const override { return m_autoSwitching; }
    void setAutoCodecSwitching(bool v) override { m_autoSwitching = v; }
    stats::ConnectionQuality connectionQuality() const override { return stats::ConnectionQuality::good; }
    std::shared_ptr<const stats::DetailedStats> latestDetailedStats() const override { return detailedStats; }
    // Both overloads give the fake's own object, so what the code under test writes here can be
    // read by the test. The reference is valid only while the fake lives.
    stats::SessionMetrics& metrics() override { return m_metrics; }
    const stats::SessionMetrics& metrics() const override { return m_metrics; }

private:
    // Weak, so the fake does not keep its delegate alive; the sink below is shared and does stay
    // alive while held here.
    std::weak_ptr<media::WebRTCClientDelegate> m_delegate;
    std::shared_ptr<events::SessionEventSink> m_sink;
    peer::PeerID m_peerId;
    // This and the next defaults are what a caller reads before anything is set, so changing one
    // may change the branch a test takes.
    stats::PreferredCodec m_codec = stats::PreferredCodec::av1;
    peer::PeerClientKind m_remote = peer::PeerClientKind::mac;
    stats::VideoQualityMode m_mode = stats::VideoQualityMode::sharp;
    bool m_muted = false;
    bool m_motion = false;
    bool m_autoSwitching = false;
    stats::SessionMetrics m_metrics;
};

} // namespace vornix::test
