#pragma once
// One peer connection: a pipeline holding one webrtcbin, its send branches and the decode branches
// of what the peer sends. Owned and driven on the main thread. GStreamer's own threads only post to
// the main thread, and every post checks that the connection is still alive and not closed.
// Closing never blocks the caller: the pipeline goes to NULL on the engine's teardown thread.
#include "VornixCore/media/DataChannel.h"
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/VideoCodecPolicy.h"
#include "VornixCore/media/WebRTCTypes.h"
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
typedef struct _GstPad GstPad;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace vornix::media {

// Which of the three fixed lines a transceiver is.
enum class MediaSlot { audio = 0, screen = 1, webcam = 2 };

// A transceiver as the client sees it. Only the owning PeerConnection changes it (main thread).
class RtpTransceiver {
public:
    std::string mediaKind() const { return m_kind; } // "audio" or "video"
    int mlineIndex() const { return m_mline; }
    std::optional<std::string> mid() const;
    TransceiverDirection direction() const;
    bool setDirection(TransceiverDirection direction);
    std::string streamId() const { return m_streamId; }

    // Sender side.
    std::shared_ptr<VideoSendBranch> videoBranch() const { return m_videoBranch; }
    std::shared_ptr<AudioSendBranch> audioBranch() const { return m_audioBranch; }
    std::shared_ptr<FrameVideoTrack> senderVideoTrack() const { return m_senderVideoTrack; }
    // Attaches a track to the sender (no renegotiation): feeding starts; null clears it.
    void setSenderVideoTrack(const std::shared_ptr<FrameVideoTrack>& track);
    // Audio line: whether the microphone branch is heard (it stays linked either way).
    void setAudioSending(bool sending);
    bool isAudioSending() const { return m_audioSending; }
    SendEncoding encoding() const;        // read back from the elements
    void setEncoding(const SendEncoding& encoding);

    // Receiver side: the track exists from negotiation on; frames arrive once the peer sends.
    std::string receiverId() const { return m_receiverId; }
    std::shared_ptr<FrameVideoTrack> receiverVideoTrack() const { return m_receiverVideoTrack; }
    std::shared_ptr<RemoteAudioTrack> receiverAudioTrack() const { return m_receiverAudioTrack; }

    // Codec of the line (one payload type per video line).
    std::vector<VideoCodecCapability> codecPreferences() const { return m_codecPreferences; }
    std::string codecName() const { return m_codecName; }
    int payloadType() const { return m_payloadType; }
    bool doNack() const { return m_doNack; }

    // The decoder's frame-level figures once the peer's stream on this line is being decoded.
    std::optional<FrameFigures> decoderFigures() const;

    ~RtpTransceiver();

private:
    friend class PeerConnection;
    std::string m_kind;
    int m_mline = -1;
    std::optional<std::string> m_offeredMid; // the offer's mid until webrtcbin assigns one
    std::string m_streamId;
    GstWebRTCRTPTransceiver* m_gst = nullptr;
    GstPad* m_sinkPad = nullptr;
    std::shared_ptr<VideoSendBranch> m_videoBranch;
    std::shared_ptr<AudioSendBranch> m_audioBranch;
    std::shared_ptr<FrameVideoTrack> m_senderVideoTrack;
    bool m_audioSending = false;
    std::string m_receiverId;
    std::shared_ptr<FrameVideoTrack> m_receiverVideoTrack;
    std::shared_ptr<RemoteAudioTrack> m_receiverAudioTrack;
    std::vector<VideoCodecCapability> m_codecPreferences;
    std::string m_codecName;
    int m_payloadType = 0;
    bool m_doNack = false;
    mutable std::mutex m_probeMutex; // the decoder probe is set on a streaming thread
    std::shared_ptr<FrameProbe> m_decoderProbe;
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
public:
    struct Config {
        std::vector<IceServer> iceServers;
        bool relayOnly = false;
        std::string peerId;
        GstElement* audioReceiveSink = nullptr; // consumed: where the peer's decoded audio goes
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
    void setCodecPreferences(const std::shared_ptr<RtpTransceiver>& transceiver, const std::vector<VideoCodecCapability>& codecs);

    std::vector<std::shared_ptr<RtpTransceiver>> transceivers() const; // in m-line order, adopted only

    std::shared_ptr<DataChannel> createDataChannel(const std::string& label, bool ordered, std::optional<int> maxRetransmits);

    void createOffer(DescriptionCallback done);
    void createAnswer(DescriptionCallback done);
    void setLocalDescription(const SessionDescription& description, ResultCallback done);
    void setRemoteDescription(const SessionDescription& description, ResultCallback done);
    std::optional<SessionDescription> localDescription() const;
    std::optional<SessionDescription> remoteDescription() const;
    SignalingState signalingState() const;
    IceConnectionState iceConnectionState() const;

    // Adds a remote candidate (webrtcbin queues it itself until a remote description exists).
    void addIceCandidate(const IceCandidate& candidate);
    // Adds TURN servers to a live connection (webrtcbin cannot remove servers).
    void addIceServers(const std::vector<IceServer>& servers);

    // One statistics report in the parser's form (webrtcbin's reply mended with what this
    // connection knows of its lines and the frame probes). `done` runs exactly once, on any
    // thread: with no entries when the connection is closed or the request goes unanswered.
    void getStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done);
    std::vector<StatsLine> statsLines() const;     // main thread
    std::vector<FrameFigures> frameFigures() const; // any thread
    std::uint64_t receivedPackets() const { return m_rxPackets->load(); }

    // Stops every event, closes the channels, and tears the pipeline down in the background.
    void close();
    bool isClosed() const { return m_closed; }

    // The ICE server URI forms handed to webrtcbin (credentials URI-escaped). Never logged.
    static std::optional<std::string> stunURI(const std::string& url);
    static std::optional<std::string> turnURI(const std::string& url, const std::string& username, const std::string& credential);

private:
    void createDescription(const char* kind, DescriptionCallback done);
    PeerConnection() = default;
    bool build(const Config& config);
    void connectSignals();
    template <typename Fn>
    void post(Fn fn); // hop to main; runs only while alive and not closed
    void handlePadAdded(GstPad* pad);
    bool adoptOfferLines(const std::string& offerSdp);
    void linkViewerBranches();
    GstPad* ensureSinkPad(int mline);
    std::shared_ptr<RtpTransceiver> transceiverForPayload(int pt) const;
    void checkLiveness();
    void openSendGates();
    GstElement* takeAudioReceiveSink(); // streaming thread, once

    Config m_config;
    Events m_events;
    GstElement* m_pipeline = nullptr;
    GstElement* m_webrtc = nullptr;
    bool m_closed = false; // main thread
    bool m_isHost = false;
    bool m_adopted = false;
    bool m_midExtensionApplied = false; // main thread
    int m_descriptionWaitMs = 0; // main thread: how long the pending description waited for audio caps
    std::shared_ptr<AudioSendBranch> m_pendingAudio; // viewer audio until its line is adopted
    mutable std::mutex m_transceiverMutex;           // guards m_transceivers (pad-added reads it on a streaming thread)
    std::vector<std::shared_ptr<RtpTransceiver>> m_transceivers;
    std::vector<std::shared_ptr<DataChannel>> m_channels; // main thread
    std::vector<unsigned long> m_handlers;
    std::mutex m_audioSinkMutex;                 // guards m_audioReceiveSink
    GstElement* m_audioReceiveSink = nullptr;    // held until the peer's audio arrives
    std::shared_ptr<std::atomic<std::int64_t>> m_lastRxMs = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<RtcpReportBook> m_rtcpReports = std::make_shared<RtcpReportBook>();
    // Shared with the receive probe, which may run until the pipeline stops after this is gone.
    std::shared_ptr<std::atomic<std::uint64_t>> m_rxPackets = std::make_shared<std::atomic<std::uint64_t>>(0);
    bool m_alive = true;
    bool m_everConnected = false;
    IceConnectionState m_iceState = IceConnectionState::newState;
    void* m_livenessTimer = nullptr; // QTimer*, main thread
};

} // namespace vornix::media
