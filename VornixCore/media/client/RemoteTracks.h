#pragma once
// What one client receives: the remote screen, webcam and audio tracks as the connection reports
// them, classified by stream id and line (a video track that cannot be placed yet waits for the
// lines to be known), handed to the delegate when asked, and the renderers attached to them.
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/client/ClientContext.h"
#include "VornixCore/media/client/ClientLines.h"

#include <QString>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vornix::media {

class RemoteTracks {
public:
    RemoteTracks(ClientContext& context, ClientLines& lines, platform::Clock& clock);
    RemoteTracks(const RemoteTracks&) = delete;
    RemoteTracks& operator=(const RemoteTracks&) = delete;

    // The connection received a track on `t` with the sender's stream ids.
    void trackArrived(const std::shared_ptr<RtpTransceiver>& t, const std::vector<std::string>& streamIds);
    // Places waiting video tracks once the lines' receivers are known.
    void resolveUnclassified();
    // Hands the screen (webcam) line's received track to the delegate, on a later turn of the loop.
    void deliverScreen();
    void deliverWebcam();
    // Attaches a renderer to a live track; an ended one is retried once after a short wait, and
    // when that fails too the peer is asked to share again.
    void addRenderer(const std::shared_ptr<VideoRenderer>& renderer, const VideoTrackPtr& track);

    VideoTrackPtr screen() const { return m_screen; }
    VideoTrackPtr webcam() const { return m_webcam; }

private:
    void retryScreen();

    ClientContext& m_context;
    ClientLines& m_lines;
    platform::Clock& m_clock;

    VideoTrackPtr m_screen;
    VideoTrackPtr m_webcam;
    AudioTrackPtr m_audio;
    std::vector<std::pair<QString, VideoTrackPtr>> m_unclassified; // receiver id and track
    platform::Timer m_retryTimer; // dies with these tracks: a retry never outlives the client

    // Queued deliveries hold this weakly and check it on the main thread, where the client dies.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::media
