/*
 * Passes captured frames to the current screen track, stamping each with its capture time. Frames
 * that find no track are counted, and the count is reported once a track takes over.
 */
#include "VornixCore/media/client/ScreenFeed.h"

#include "Platform/Log.h"

namespace vornix::media {

void ScreenFeed::setTrack(std::shared_ptr<FrameVideoTrack> track)
{
    std::lock_guard lock(m_mutex);
    m_track = std::move(track);
}

void ScreenFeed::push(const std::shared_ptr<const PixelBuffer>& frame, std::int64_t timestampNs)
{
    std::shared_ptr<FrameVideoTrack> track;
    {
        // Copies the pointer under the lock, so a concurrent setTrack() cannot destroy the track
        // during delivery.
        std::lock_guard lock(m_mutex);
        track = m_track;
    }
    if (!track) {
        // fetch_add returns the old value, so only the first drop of a run warns; the exchange
        // below re-arms it.
        if (m_droppedBeforeTrack.fetch_add(1) + 1 == 1 && m_warn) {
            m_warn(QStringLiteral("[WebRTC] Dropping frames: videoCapturer/videoSource not ready"),
                   QStringLiteral("Frames arriving before video track ready"));
        }
        return;
    }
    if (const int dropped = m_droppedBeforeTrack.exchange(0); dropped >= 1 && m_warn) {
        m_warn(QStringLiteral("[WebRTC] Recovered: %1 frames dropped before track was ready").arg(dropped),
               QStringLiteral("Dropped %1 frames before track ready").arg(dropped));
    }
    if (!frame) {
        return;
    }
    // The shared frame is const, so the timestamp goes on a copy.
    PixelBuffer copy = *frame;
    copy.timestampNs = timestampNs;
    track->deliver(copy);
    const std::uint64_t count = m_pushCount.fetch_add(1) + 1;
    if (count == 1) {
        m_sourceWidth.store(frame->width);
        m_sourceHeight.store(frame->height);
    }
    if (count == 1 || count % 100 == 0) {
        platform::Log::print(
            QStringLiteral("[WebRTC] Pushed frame #%1 %2x%3").arg(count).arg(frame->width).arg(frame->height));
    }
}

} // namespace vornix::media
