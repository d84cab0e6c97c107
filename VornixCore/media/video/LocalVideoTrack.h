#pragma once
// A local video track (the webcam's "webcam0"): frames handed in by their producer reach every
// attached sink on the producer's thread. A peer client sends it through createSendSource().
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/video/VideoFrame.h"

#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace vornix::media {

class LocalVideoTrack : public VideoTrack {
public:
    using FrameSink = std::function<void(const VideoFramePtr&)>;

    // Frames are sent at most at this size and rate (the send source scales to fit).
    LocalVideoTrack(QString trackId, int sendWidth, int sendHeight, int sendFps);
    ~LocalVideoTrack() override;

    QString trackId() const override { return m_trackId; }
    bool isEnabled() const override { return m_enabled.load(); }
    void setEnabled(bool enabled) { m_enabled.store(enabled); }

    // Producer side (any one thread): hands a frame to every sink; dropped while disabled.
    void deliver(const VideoFramePtr& frame);
    quint64 deliveredFrameCount() const { return m_delivered.load(); }

    // Returns a token for removeSink().
    int addSink(FrameSink sink);
    void removeSink(int token);

    // A live source bin (floating reference) for a peer's pipeline: the track's frames as I420 at
    // the send size (aspect kept, padded), at most at the send rate. Each call makes an
    // independent source.
    GstElement* createSendSource();

private:
    const QString m_trackId;
    const int m_sendWidth;
    const int m_sendHeight;
    const int m_sendFps;
    std::atomic<bool> m_enabled{true};
    std::atomic<quint64> m_delivered{0};
    struct SendSource {
        GWeakRef appsrc; // the source's appsrc; reads null once its pipeline has dropped it
        GstCaps* caps = nullptr; // caps last set on it
        qint64 minIntervalNs = 0;
        qint64 lastPushNs = 0;
        SendSource() { g_weak_ref_init(&appsrc, nullptr); }
        ~SendSource();
        bool push(const VideoFrame& frame); // false once the appsrc is gone
    };

    mutable std::mutex m_lock; // guards m_sinks, m_sendSources and m_nextToken
    std::map<int, std::shared_ptr<FrameSink>> m_sinks;
    std::vector<std::shared_ptr<SendSource>> m_sendSources;
    int m_nextToken = 1;
};

} // namespace vornix::media
