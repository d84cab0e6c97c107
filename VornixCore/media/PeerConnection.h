#pragma once
// One peer connection: a pipeline holding one webrtcbin, its send branches and the decode branches
// of what the peer sends. Owned and driven on the main thread; a facade over its parts: the lines
// (RtpTransceiver), the offering side's own lines (HostLines), the adoption of an offer's lines
// (OfferAdoption), the descriptions exchanged with webrtcbin (DescriptionExchange), webrtcbin's
// events hopped to main (WebrtcbinEvents), the ICE agent's set-up (IceAgentSetup), the receive
// branches, the taps on the transport (TransportTaps), the liveness monitor and the statistics
// collector. GStreamer's own
// threads only post to the main thread, and every post checks that the connection is still alive
// and not closed. Closing never blocks the caller: the pipeline goes to NULL on the engine's
// teardown thread.
#include "Platform/Clock.h"
#include "VornixCore/media/ConnectionOptions.h"
#include "VornixCore/media/DataChannel.h"
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/VideoCodecPolicy.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/connection/IceServerUris.h"
#include "VornixCore/media/connection/LivenessMonitor.h"
#include "VornixCore/media/connection/ReceiveBranch.h"
#include "VornixCore/media/connection/RtpTransceiver.h"
#include "VornixCore/media/connection/StatsCollector.h"
#include "VornixCore/media/connection/WebrtcbinEvents.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "VornixCore/media/stats/GstStatsAdapter.h"
#include "VornixCore/stats/StatEntry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

class PeerConnection final : public WebrtcbinListener, public std::enable_shared_from_this<PeerConnection> {
public:
    struct Config {
        std::vector<IceServer> iceServers;
        bool relayOnly = false;
        std::string peerId;
        GstElement* audioReceiveSink = nullptr; // consumed: where the peer's decoded audio goes
        // Time for the liveness check's 1 s tick and the description's wait for audio caps (tests
        // pass a manual clock); null: the system clock.
        platform::Clock* clock = nullptr;
        // The answering side's codec choice per video line (the line's list, best first).
        std::vector<std::string> screenCodecOrder;
        std::vector<std::string> webcamCodecOrder;
        // The addresses gathered, the liveness time-out and the network the packets cross.
        NetworkOptions network;
    };
    // Delivered on the main thread, never after close().
    struct Events {
        std::function<void(IceConnectionState)> onIceConnectionState;
        std::function<void(IceGatheringState)> onIceGatheringState;
        std::function<void(SignalingState)> onSignalingState;
        std::function<void(const IceCandidate&)> onIceCandidate;
        std::function<void()> onNegotiationNeeded;
        std::function<void(std::shared_ptr<DataChannel>)> onDataChannel;
        // A remote stream started (first packets of a line): the transceiver and the stream ids.
        std::function<void(std::shared_ptr<RtpTransceiver>, std::vector<std::string> streamIds)> onTrack;
        // The liveness check's verdict (no traffic from the peer for the set time, and back).
        std::function<void(bool alive)> onLiveness;
        // An element of the pipeline failed (an encoder, a decoder, the transport).
        std::function<void(const PipelineError&)> onPipelineError;
    };
    using DescriptionCallback = std::function<void(std::optional<SessionDescription>, std::string error)>;
    using ResultCallback = std::function<void(std::string error)>; // empty error = success

    // Null when the pipeline cannot be made (logged).
    static std::shared_ptr<PeerConnection> create(const Config& config, Events events);
    ~PeerConnection();

    // Host: requests the three lines in the fixed order, links their send branches, and sets one
    // codec per video line. `audioSource` is consumed.
    bool addHostTransceivers(GstElement* audioSource, const std::vector<VideoCodecCapability>& screenCodecs,
                             const std::vector<VideoCodecCapability>& webcamCodecs);
    // Viewer: the audio branch waits, made at set-up, until the offer's audio line is adopted.
    void prepareViewerAudio(GstElement* audioSource);
    // Sets the codec list of a video line (before the first offer; later only recorded).
    void setCodecPreferences(const std::shared_ptr<RtpTransceiver>& transceiver,
                             const std::vector<VideoCodecCapability>& codecs);

    std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const; // in m-line order, adopted only

    std::shared_ptr<DataChannel> createDataChannel(const std::string& label, bool ordered,
                                                   std::optional<int> maxRetransmits);

    void createOffer(DescriptionCallback done);
    void createAnswer(DescriptionCallback done);
    void setLocalDescription(const SessionDescription& description, ResultCallback done);
    // A description webrtcbin could not take safely (SdpRemoteCheck) fails with "refused before
    // webrtcbin: " and the reason, leaving the connection as it was.
    void setRemoteDescription(const SessionDescription& description, ResultCallback done);
    std::optional<SessionDescription> localDescription() const;
    // The stream ids the remote description gives the section of m-line `mline` (its a=msid).
    std::vector<std::string> remoteStreamIds(int mline) const;
    std::optional<SessionDescription> remoteDescription() const;
    SignalingState signalingState() const;

    // Adds a remote candidate (webrtcbin queues it itself until a remote description exists).
    void addIceCandidate(const IceCandidate& candidate);
    // Adds TURN servers to a live connection (webrtcbin cannot remove servers).
    void addIceServers(const std::vector<IceServer>& servers);

    // One statistics report in the parser's form (webrtcbin's reply mended with what this
    // connection knows of its lines and the frame probes). `done` runs exactly once, on any
    // thread: with no entries when the connection is closed or the request goes unanswered.
    void getStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done);
    std::uint64_t receivedPackets() const { return m_liveness->receivedPackets(); }
    // The peer's reports about our streams (any thread).
    const std::shared_ptr<RtcpReportBook>& reportBook() const { return m_stats.reportBook(); }
    // One liveness tick (the timer calls it each second; tests call it with their own clock).
    void checkLiveness();
    // The path's round trip as the peer's reports about our own streams measure it (seconds; none
    // before one came).
    std::optional<double> pathRoundTrip() const;

    // Stops every event, closes the channels, and tears the pipeline down in the background.
    void close();

private:
    PeerConnection() = default;
    bool build(const Config& config);
    void connectProbes();
    template <typename Fn>
    void post(Fn fn); // hop to main; runs only while alive and not closed
    void createDescription(const char* kind, DescriptionCallback done);
    void openSendGates();

    // WebrtcbinListener (main thread)
    void webrtcbinNegotiationNeeded() override;
    void webrtcbinIceCandidate(IceCandidate candidate) override;
    void webrtcbinIceGatheringState(IceGatheringState state) override;
    void webrtcbinIceConnectionState(IceConnectionState state) override;
    void webrtcbinSignalingState(SignalingState state) override;
    void webrtcbinDataChannel(std::shared_ptr<DataChannel> channel) override;
    void pipelineError(const PipelineError& error) override;
    void pipelineLatencyChanged() override;

    // Main thread unless noted.
    Config m_config;
    Events m_events;
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    bool m_closed = false;
    bool m_isHost = false;
    bool m_adopted = false;
    bool m_followedAnswer = false;                   // main thread: the video lines took the answer's codecs
    std::shared_ptr<AudioSendBranch> m_pendingAudio; // viewer audio until its line is adopted
    std::shared_ptr<TransceiverList> m_transceivers = std::make_shared<TransceiverList>(); // any thread
    std::shared_ptr<ReceiveBranches> m_receive; // its streaming-thread handler holds it too
    // Whether this side keeps up with what it receives; the report book sends its REMB.
    std::shared_ptr<ReceiveLoad> m_receiveLoad = std::make_shared<ReceiveLoad>();
    std::vector<std::shared_ptr<DataChannel>> m_channels;
    std::vector<unsigned long> m_handlers; // on the webrtcbin or the pipeline, disconnected at teardown
    StatsCollector m_stats;
    // Shared with the receive probe, which may run until the pipeline stops after this is gone.
    std::shared_ptr<LivenessMonitor> m_liveness;
    bool m_everConnected = false;
    IceConnectionState m_iceState = IceConnectionState::newState;
    platform::Clock* m_clock = nullptr;
    platform::Timer m_livenessTimer;   // main thread
    platform::Timer m_descriptionWait; // main thread: a description waiting for the audio line's caps
    int m_descriptionWaitMs = 0;       // main thread: how long the pending description waited
};

} // namespace vornix::media
