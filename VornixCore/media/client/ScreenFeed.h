#pragma once
// The screen feed of one client: the capture queue pushes frames here and they go to the shared
// screen track while one is set. Frames that come before a track are dropped and counted.
//
// Threads: push() runs on the capture queue; setTrack() on the main thread; the counters on any
// thread. The warning callback runs on the pushing thread and must only hop threads.
#include "VornixCore/media/WebRTCTypes.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace vornix::media {

class ScreenFeed {
public:
    // A warning for the session log: the printed line and the event's text.
    using Warning = std::function<void(const QString& line, const QString& eventText)>;

    explicit ScreenFeed(Warning warn) : m_warn(std::move(warn)) {}

    // Main thread: where frames go from now on; null stops the feed.
    void setTrack(std::shared_ptr<FrameVideoTrack> track);
    // Capture queue: one frame with its timestamp in nanoseconds.
    void push(const std::shared_ptr<const PixelBuffer>& frame, std::int64_t timestampNs);

    std::uint64_t pushCount() const { return m_pushCount.load(); }
    // The size of the first frame pushed; 0 before any.
    int sourceWidth() const { return m_sourceWidth.load(); }
    int sourceHeight() const { return m_sourceHeight.load(); }

private:
    Warning m_warn;
    mutable std::mutex m_mutex; // guards m_track; never held while a frame is delivered
    std::shared_ptr<FrameVideoTrack> m_track;
    std::atomic<std::uint64_t> m_pushCount{0};
    std::atomic<int> m_sourceWidth{0};
    std::atomic<int> m_sourceHeight{0};
    std::atomic<int> m_droppedBeforeTrack{0};
};

} // namespace vornix::media
