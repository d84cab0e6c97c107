#pragma once
// The send side of one transceiver: a branch linked to its webrtcbin sink pad for the whole call.
// Setting or clearing a track only starts or stops feeding it, so nothing is renegotiated. A share
// about to start readies the encoder for its pictures' size (prepare()), so that the encoder's own
// start (libvpx makes its buffers and threads at its first picture) is over before the first one.
//   video: appsrc ! queue ! videoconvert ! videoscale ! capsfilter ! valve ! encoder ! payloader
//          (the frame-rate cap is applied where frames are pushed, so dropped frames cost no
//          conversion; a screen picture in BGRA or BGRx is made I420 as it is pushed, in one pass
//          into a reused buffer, so videoconvert passes it through)
//   audio: <source hook> ! audioconvert ! audioresample ! capsfilter ! volume ! opusenc ! rtpopuspay ! valve
#include "Platform/Clock.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/stats/FrameRateCap.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace vornix::media {

class EncoderStarts;
class PictureBufferPool;

struct VideoCodecElements;
struct FrameFigures;
class FrameProbe;

enum class DegradationPreference { maintainFramerate, maintainResolution, balanced, disabled };

// The encoding parameters of one video sender, applied to real element properties (encoder
// bitrate, capsfilter size, valve) and to the push-side frame-rate cap. Read back from those.
struct SendEncoding {
    std::optional<std::int64_t> maxBitrate; // bit/s
    std::optional<std::int64_t> minBitrate; // bit/s (stored and reported; no encoder control)
    std::optional<double> maxFramerate;
    double scaleResolutionDownBy = 1.0;
    bool active = true;
    std::optional<DegradationPreference> degradationPreference;
    bool operator==(const SendEncoding&) const = default;
};

class VideoSendBranch : public VideoRenderer {
public:
    // Builds the branch inside `pipeline` for `codec` with the line's payload type. Null on failure.
    // The frame-rate cap and the encoder's figures read time from `clock`, which outlives the branch.
    // `ssrc` 0 picks a new one; a branch that replaces another keeps that one's (the peer maps the
    // line's stream by it).
    static std::shared_ptr<VideoSendBranch> create(GstElement* pipeline, const VideoCodecElements& codec,
                                                   int payloadType, const std::string& label,
                                                   const platform::Clock& clock = platform::Clock::system(),
                                                   unsigned ssrc = 0);
    ~VideoSendBranch() override;

    bool linkTo(GstPad* webrtcSinkPad); // main thread
    // Stops the branch and takes it out of `pipeline` and off webrtcbin (main thread; nothing may
    // flow through it yet: the line's negotiation is what replaces it).
    void removeFrom(GstElement* pipeline);
    unsigned ssrc() const { return m_ssrc; }
    const std::string& codecName() const { return m_codecName; }
    int payloadType() const { return m_payloadType; }

    // Parameters (main thread).
    void setParameters(const SendEncoding& encoding);
    SendEncoding parameters() const; // read back from the elements; the bitrate as requested
    // The congestion control's limit, kept on top of the parameters: the encoder's target is the
    // lower of the two bitrates, the picture the smaller, the frame rate the lower (0: none).
    // `pathLimited`: the path's estimate, not the encoder's own load, made the picture smaller or
    // its rate lower; the encoder's figures then name "bandwidth" as what limits it. Main thread.
    void setSendLimit(std::int64_t bitrate, double scaleDownBy, int maxFramerate, bool pathLimited);
    // The shortest time between two key frames a viewer's requests may force at this send limit
    // (0: none): a key frame is several frames' worth, and one forced before the last has drained
    // on a slow link loses packets of both.
    static std::chrono::milliseconds keyFrameGapFor(std::int64_t bitrate);
    static constexpr int kMaxIntraPercent = 300; // a key frame's largest size, in % of a frame's share
    // What the encoder is given, in bit/s (it takes a change with its next picture), and the
    // frame-rate cap in force (0: none).
    std::int64_t encoderTargetBitrate() const;
    double effectiveMaxFramerate() const { return m_effectiveFps.load(); }
    // The pictures' size as they come (0 x 0 before the first) and the frame rate asked for.
    std::pair<int, int> sourceSize() const;
    double requestedMaxFramerate() const { return m_maxFramerate.load(); }
    // The size a source is scaled to: source / factor, rounded down to even numbers, at least 2;
    // factors below 1 (and not numbers) leave the size.
    static std::pair<int, int> scaledSize(int sourceWidth, int sourceHeight, double scaleDownBy);

    // Readies the encoder for screen pictures of `width` x `height` (BGRA or BGRx, made I420 as they
    // are pushed) before the first one comes (main thread). The caps go out now; a libvpx encoder
    // also encodes one blank picture, which is dropped at its output and never counted or sent, so
    // that the buffers and threads it makes at its first picture (a quarter to a whole second at
    // 1080p) are there when the first real picture arrives. Nothing is encoded again when the
    // encoder already runs at that size. Logs "[WebRTC] <label> encoder ready for WxH" (streaming
    // thread) once the blank picture is through.
    void prepare(int width, int height);
    // Sends one blank I420 picture of this source size through the encoder (main thread; prepare()
    // has it posted once the encoder has taken the picture's caps).
    void warmUpEncoder(int width, int height);

    // Feeding: frames are only accepted while a track is set.
    void setFeeding(bool feeding);
    // Frames pass to the encoder only once the connection is negotiated (any thread).
    void setNegotiated(bool negotiated);
    bool isFeeding() const { return m_feeding.load(); }
    // Packets carry the line's mid (RFC 8843) under header-extension `id`: a peer that negotiated
    // the extension maps the stream by it. Main thread, once the mid is known; later calls keep
    // the first.
    bool addMidExtension(int id, const std::string& mid);
    // Packets carry a transport-wide sequence number under header-extension `id` (the RTP session
    // numbers them across the transport): the peer's transport-wide feedback reports their
    // arrival. Main thread; later calls keep the first.
    bool addTransportCcExtension(int id);

    // VideoRenderer: frames of the attached track (capture or render thread).
    void renderFrame(const PixelBuffer& frame) override;
    bool push(const PixelBuffer& frame); // false when not feeding or the frame is unusable
    // The encoder's frame-level figures (any thread); none when its pads could not be probed.
    std::optional<FrameFigures> frameFigures() const;

private:
    VideoSendBranch() = default;
    void applyScaleCaps(); // main thread or push thread under m_capsMutex
    void applyRate();      // main thread
    void announceStream(); // main thread, once linked
    // A BGRA or BGRx picture as I420, its patches laid over it (push thread); nothing when its
    // bytes are too few for its size or a patch does not fit it, which is then never sent unpatched.
    std::optional<PixelBuffer> toI420(const PixelBuffer& frame);
    // The caps appsrc gives for pictures of this kind, set only when they change (under
    // m_capsMutex); true when they were set.
    bool setSourceCaps(PixelFormat format, int width, int height, bool converted);

    const platform::Clock* m_clock = &platform::Clock::system();
    std::string m_label;
    std::string m_codecName;
    int m_payloadType = 0;
    unsigned m_ssrc = 0; // the payloader's, chosen here
    GstElement* m_appsrc = nullptr;
    GstElement* m_scaleCaps = nullptr;
    GstElement* m_valve = nullptr;
    GstElement* m_encoder = nullptr;
    GstElement* m_payloader = nullptr;
    bool m_midAdded = false;          // main thread
    bool m_transportCcAdded = false;  // main thread
    std::vector<GstElement*> m_chain; // every element, source first (own references)
    std::shared_ptr<FrameProbe> m_encoderProbe;
    std::atomic<bool> m_feeding{false};
    std::atomic<bool> m_negotiated{false};
    std::atomic<bool> m_needKeyFrame{false};
    std::atomic<std::uint64_t> m_pushed{0};
    std::atomic<std::uint64_t> m_rateDropped{0};
    std::atomic<bool> m_unfitLogged{false};   // a picture that did not fit its size was logged
    std::atomic<double> m_maxFramerate{30.0}; // as requested
    std::atomic<double> m_effectiveFps{30.0}; // the lower of the request and the limit
    std::optional<std::int64_t> m_requestedBitrate;
    std::int64_t m_limitBitrate = 0; // 0: no limit
    int m_limitFps = 0;
    std::atomic<bool> m_pathLimited{false}; // set on the main thread, read with the figures anywhere
    std::mutex m_rateCapMutex;              // pushes may come from more than one thread
    FrameRateCap m_rateCap;
    mutable std::mutex m_capsMutex; // guards the sizes below and appsrc caps changes
    int m_srcWidth = 0;
    int m_srcHeight = 0;
    PixelFormat m_srcFormat = PixelFormat::I420;
    bool m_srcConverted = false;
    bool m_srcCapsSet = false;   // appsrc has caps for the size and format above
    std::string m_scaleCapsText; // the scaling capsfilter's caps as last set
    double m_scale = 1.0;
    double m_limitScale = 1.0;
    std::optional<std::int64_t> m_minBitrate;
    std::optional<DegradationPreference> m_degradation;
    std::shared_ptr<PictureBufferPool> m_pool; // the converted pictures' storage
    std::shared_ptr<EncoderStarts> m_start;    // shared with the encoder's pad probes
    bool m_warmsUp = false;                    // a libvpx encoder: prepare() sends a blank picture
    bool m_pacesKeyFrames = false;             // a libvpx encoder: forced key frames kept apart by the rate
    std::uint64_t m_pushedAtPrepare = 0;       // main thread: pictures pushed when prepare() ran
    // The encoder's next target bitrate (0: none), set by the encoding thread before its next frame.
    std::shared_ptr<std::atomic<std::int64_t>> m_pendingBitrate = std::make_shared<std::atomic<std::int64_t>>(0);
    // The target the encoder holds or takes with its next picture; read without asking the encoder,
    // whose property reads wait on its lock like its writes.
    std::atomic<std::int64_t> m_targetBitrate{0};
};

class AudioSendBranch {
public:
    static constexpr int kStartBitrate = 64000; // bit/s, until the audio manager sets its own
    static std::shared_ptr<AudioSendBranch> create(GstElement* pipeline, GstElement* source, int payloadType);
    ~AudioSendBranch();
    bool linkTo(GstPad* webrtcSinkPad);
    void setMuted(bool muted); // any thread
    void setBitrate(int bitsPerSecond);
    // The congestion control's ceiling on the voice (0: none); the encoder keeps to the lower of
    // the two (main thread).
    void setBitrateLimit(int bitsPerSecond);
    void setPayloadType(int payloadType);
    void setNegotiated(bool negotiated);
    bool addMidExtension(int id, const std::string& mid); // as for video

private:
    AudioSendBranch() = default;
    void applyBitrate();
    GstElement* m_volume = nullptr;
    GstElement* m_gate = nullptr; // valve, closed until negotiated
    GstElement* m_encoder = nullptr;
    GstElement* m_payloader = nullptr;
    bool m_midAdded = false;                // main thread
    int m_requestedBitrate = kStartBitrate; // main thread
    int m_limitBitrate = 0;                 // main thread; 0: none
};

} // namespace vornix::media
