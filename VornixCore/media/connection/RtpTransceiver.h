#pragma once
// One of the three fixed media lines of a connection, as the client sees it: its send branch and
// sender track, its receive track, its codec and direction. The connection that made it sets it up
// (main thread); the decoder probe is set on a streaming thread.
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/VideoCodecPolicy.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/stats/FrameProbe.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GstPad GstPad;
typedef struct _GstWebRTCRTPTransceiver GstWebRTCRTPTransceiver;

namespace vornix::media {

// Which of the three fixed lines a transceiver is.
enum class MediaSlot { audio = 0, screen = 1, webcam = 2 };

class RtpTransceiver {
public:
    // What a line is when it is made.
    struct Line {
        std::string kind; // "audio" or "video"
        int mline = -1;
        std::string streamId;
        int payloadType = 0;
        std::string codecName;
        bool doNack = false;
        std::optional<std::string> offeredMid; // the offer's mid until webrtcbin assigns one
    };

    // Takes a reference of `gst` and of `sinkPad` (either may be null; the pad may come later).
    RtpTransceiver(Line line, GstWebRTCRTPTransceiver* gst, GstPad* sinkPad);
    ~RtpTransceiver();
    RtpTransceiver(const RtpTransceiver&) = delete;
    RtpTransceiver& operator=(const RtpTransceiver&) = delete;

    std::string mediaKind() const { return m_line.kind; }
    int mlineIndex() const { return m_line.mline; }
    std::optional<std::string> mid() const;
    TransceiverDirection direction() const;
    bool setDirection(TransceiverDirection direction);
    std::string streamId() const { return m_line.streamId; }

    // Sender side.
    std::shared_ptr<VideoSendBranch> videoBranch() const { return m_videoBranch; }
    std::shared_ptr<AudioSendBranch> audioBranch() const { return m_audioBranch; }
    std::shared_ptr<FrameVideoTrack> senderVideoTrack() const { return m_senderVideoTrack; }
    // Attaches a track to the sender (no renegotiation): feeding starts; null clears it.
    void setSenderVideoTrack(const std::shared_ptr<FrameVideoTrack>& track);
    // Audio line: whether the microphone branch is heard (it stays linked either way).
    void setAudioSending(bool sending);
    SendEncoding encoding() const; // read back from the elements
    void setEncoding(const SendEncoding& encoding);

    // Receiver side: the track exists from negotiation on; frames arrive once the peer sends.
    std::string receiverId() const { return m_receiverId; }
    std::shared_ptr<FrameVideoTrack> receiverVideoTrack() const { return m_receiverVideoTrack; }
    std::shared_ptr<RemoteAudioTrack> receiverAudioTrack() const { return m_receiverAudioTrack; }

    // Codec of the line (one payload type per video line).
    std::vector<VideoCodecCapability> codecPreferences() const { return m_codecPreferences; }
    std::string codecName() const { return m_line.codecName; }
    int payloadType() const { return m_payloadType.load(); }
    // The peer rejected the line: it carries nothing for the rest of the call.
    bool isUnused() const { return m_unused; }
    bool doNack() const { return m_line.doNack; }

    // The decoder's frame-level figures once the peer's stream on this line is being decoded.
    std::optional<FrameFigures> decoderFigures() const;

    // --- Set-up by the connection that owns the line (main thread) ---
    GstWebRTCRTPTransceiver* gstTransceiver() const { return m_gst; }
    GstPad* sinkPad() const { return m_sinkPad; }
    void setSinkPad(GstPad* pad); // takes the reference
    void setVideoBranch(std::shared_ptr<VideoSendBranch> branch) { m_videoBranch = std::move(branch); }
    void setAudioBranch(std::shared_ptr<AudioSendBranch> branch) { m_audioBranch = std::move(branch); }
    void recordCodecPreferences(std::vector<VideoCodecCapability> codecs) { m_codecPreferences = std::move(codecs); }
    void setCodec(std::string name, bool doNack);
    void setPayloadType(int payloadType) { m_payloadType.store(payloadType); }
    // Every payload type the line negotiated: a peer may send in any of them (a browser sends in
    // the offer's first codec it has, whatever its answer put first).
    void setReceivePayloadTypes(std::vector<int> payloadTypes);
    bool receivesPayload(int payloadType) const;
    // The branch of the negotiated codec takes the place of the one linked before the offer: the
    // sender track, its feeding and the encoding move over.
    void replaceVideoBranch(std::shared_ptr<VideoSendBranch> branch);
    void setUnused();
    // Stops feeding and ends the receive track (the connection is closing).
    void shutDown();
    // Streaming thread: the decoder of the peer's stream on this line.
    void setDecoderProbe(std::shared_ptr<FrameProbe> probe);

private:
    Line m_line;
    std::atomic<int> m_payloadType;    // streaming threads look a line up by it
    mutable std::mutex m_receiveMutex; // guards m_receivePayloadTypes (streaming threads read it)
    std::vector<int> m_receivePayloadTypes;
    bool m_unused = false;
    GstWebRTCRTPTransceiver* m_gst = nullptr;
    GstPad* m_sinkPad = nullptr;
    std::shared_ptr<VideoSendBranch> m_videoBranch;
    std::shared_ptr<AudioSendBranch> m_audioBranch;
    std::shared_ptr<FrameVideoTrack> m_senderVideoTrack;
    std::string m_receiverId;
    std::shared_ptr<FrameVideoTrack> m_receiverVideoTrack;
    std::shared_ptr<RemoteAudioTrack> m_receiverAudioTrack;
    std::vector<VideoCodecCapability> m_codecPreferences;
    mutable std::mutex m_probeMutex; // the decoder probe is set on a streaming thread
    std::shared_ptr<FrameProbe> m_decoderProbe;
};

} // namespace vornix::media

namespace vornix::media {

// The lines of one connection in m-line order. Set on the main thread; streaming threads look a
// line up by payload type (a stream the peer starts), so every access takes the lock.
class TransceiverList {
public:
    void set(std::vector<std::shared_ptr<RtpTransceiver>> lines)
    {
        std::lock_guard lock(m_mutex);
        m_lines = std::move(lines);
    }
    std::vector<std::shared_ptr<RtpTransceiver>> all() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::shared_ptr<RtpTransceiver>> take()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_lines, {});
    }
    std::shared_ptr<RtpTransceiver> forPayload(int payloadType) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& t : m_lines) {
            if (t->payloadType() == payloadType) {
                return t;
            }
        }
        for (const auto& t : m_lines) {
            if (t->receivesPayload(payloadType)) {
                return t;
            }
        }
        return nullptr;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<RtpTransceiver>> m_lines;
};

} // namespace vornix::media
