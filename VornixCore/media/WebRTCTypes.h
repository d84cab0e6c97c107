#pragma once
// Plain value types and small track objects of the peer-connection engine. No GStreamer types
// appear here, so the session layer can include it freely.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VornixCore/media/WebRTCClientProtocol.h"

namespace vornix::media {

enum class IceGatheringState { New = 0, Gathering = 1, Complete = 2 };
enum class SignalingState {
    Stable = 0,
    HaveLocalOffer = 1,
    HaveLocalPrAnswer = 2,
    HaveRemoteOffer = 3,
    HaveRemotePrAnswer = 4,
    Closed = 5
};
// Data-channel ready states: 0 connecting, 1 open, 2 closing, 3 closed.
enum class DataChannelState { Connecting = 0, Open = 1, Closing = 2, Closed = 3 };
enum class TransceiverDirection { SendRecv = 0, SendOnly = 1, RecvOnly = 2, Inactive = 3, Stopped = 4 };

// Names for raw state numbers: "new" ... "closed", "count" for 7, else "unknown(n)".
std::string iceConnectionStateText(int state);
const char* dataChannelStateName(int state); // "connecting" ... "closed", else "unknown"

// Pixel layouts a frame may carry.
enum class PixelFormat { I420, NV12, BGRA, BGRx, RGBA };

// A rectangle of a screen picture with pixels of its own, shown instead of the picture's there:
// what a mask or a mark painted, without a copy of the rest. It covers whole 2x2 blocks (even
// corners, or the picture's edge), so the conversion to I420 lays it over the picture's planes.
struct PixelPatch {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels; // BGRA
};

// One video picture (a captured screen frame, a camera frame or a decoded remote frame). Planes are
// described by strides and offsets into `data`; the bytes are shared, so copying is cheap and the
// producer must not write them afterwards.
class PixelBuffer {
public:
    PixelFormat format = PixelFormat::I420;
    int width = 0;
    int height = 0;
    int strides[3] = {0, 0, 0};
    std::size_t offsets[3] = {0, 0, 0};
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    std::int64_t timestampNs = 0;
    // The latency barcode's 12-bit payload the host painted into this screen picture: each send
    // branch paints it again after scaling the picture, where the scaler would blur its
    // one-pixel bars.
    std::optional<std::uint16_t> latencyMark;
    // A screen picture (BGRA or BGRx) the capture made lies where the capture put it, without
    // `data`: `borrowedOwner` keeps those bytes alive and away from the next capture while this
    // picture (or a copy) lives. Only the send branches' conversion reads them, as it takes the
    // picture, and nothing writes them.
    const std::uint8_t* borrowed = nullptr;
    std::size_t borrowedSize = 0;
    std::shared_ptr<const void> borrowedOwner;
    // Shown over a screen picture's own pixels; read by the conversion only.
    std::vector<PixelPatch> patches;

    bool hasPixels() const { return data || borrowed; }
    int planeCount() const;
    // A frame of the given size with default strides and zeroed pixels.
    static PixelBuffer allocate(PixelFormat format, int width, int height);
    std::uint8_t* mutablePlane(int index); // only valid on a frame this code just allocated
    const std::uint8_t* plane(int index) const;
};

// Receives the frames of one video track. Called on a media thread (the render path):
// implementations only swap in the newest frame under their own lock.
class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
    virtual void setSize(int width, int height)
    {
        (void)width;
        (void)height;
    }
    virtual void renderFrame(const PixelBuffer& frame) = 0;
};

enum class TrackReadyState { Live = 0, Ended = 1 };

// A video track: a named frame source with renderers attached. Local tracks are fed by the
// capture (screen, webcam); remote tracks by the decoder. Thread-safe.
class FrameVideoTrack : public VideoTrack {
public:
    explicit FrameVideoTrack(QString trackId) : m_id(std::move(trackId)) {}
    QString trackId() const override { return m_id; }
    QString kind() const { return QStringLiteral("video"); }
    bool isEnabled() const override { return m_enabled.load(); }
    void setEnabled(bool enabled) { m_enabled.store(enabled); }
    TrackReadyState readyState() const { return m_ended.load() ? TrackReadyState::Ended : TrackReadyState::Live; }
    void end() { m_ended.store(true); }

    // Renderers are held weakly: a view that goes away simply stops receiving.
    void addRenderer(const std::shared_ptr<VideoRenderer>& renderer);
    void removeRenderer(const std::shared_ptr<VideoRenderer>& renderer);

    // Hands a frame to every renderer (disabled or ended tracks drop it). Any thread.
    void deliver(const PixelBuffer& frame);

private:
    const QString m_id;
    std::atomic<bool> m_enabled{true};
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_mutex; // guards m_renderers
    std::vector<std::weak_ptr<VideoRenderer>> m_renderers;
    std::atomic<int> m_lastWidth{0};
    std::atomic<int> m_lastHeight{0};
};

// A remote audio track (its sound goes to the voice path; this is the handle the session sees).
class RemoteAudioTrack : public AudioTrack {
public:
    explicit RemoteAudioTrack(QString trackId) : m_id(std::move(trackId)) {}
    QString trackId() const override { return m_id; }
    QString kind() const { return QStringLiteral("audio"); }
    // A received track is never switched off here: the sender mutes at its end.
    bool isEnabled() const override { return true; }
    TrackReadyState readyState() const { return m_ended.load() ? TrackReadyState::Ended : TrackReadyState::Live; }
    void end() { m_ended.store(true); }

private:
    const QString m_id;
    std::atomic<bool> m_ended{false};
};

} // namespace vornix::media
