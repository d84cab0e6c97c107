/*
 * Sorts the tracks a connection receives into screen, webcam and audio, and passes them on to the
 * delegate. Audio is reported as soon as it arrives; video is only stored on arrival and is
 * announced later by deliverScreen() or deliverWebcam(), which read the line's receiver afresh.
 * Video that fits no role waits in a queue that resolveUnclassified() goes through again. A
 * renderer put on a track that is not live starts a timed retry, which ends in a new screen
 * announcement or in a request to the peer.
 */
#include "VornixCore/media/client/RemoteTracks.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/RemoteVideoPolicy.h"
#include "VornixCore/media/client/LineText.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace vornix::media {

namespace kinds = events::kinds;

namespace {

using linetext::boolText;
using linetext::print;
using linetext::q;

constexpr auto kRendererRetry = std::chrono::milliseconds(500);

} // namespace

RemoteTracks::RemoteTracks(ClientContext& context, ClientLines& lines, platform::Clock& clock)
    : m_context(context)
    , m_lines(lines)
    , m_clock(clock)
{
}

void RemoteTracks::trackArrived(const std::shared_ptr<RtpTransceiver>& t, const std::vector<std::string>& streamIds)
{
    // The plain ids go to the classification; the quoted ones are only for the log lines.
    QStringList ids;
    QStringList quoted;
    for (const auto& s : streamIds) {
        ids << q(s);
        quoted << "\"" + q(s) + "\"";
    }
    const QString idText = "[" + quoted.join(", ") + "]";
    if (t->mediaKind() == "video") {
        VideoTrackPtr track = t->receiverVideoTrack();
        VUru::log(QStringLiteral("[WebRTC] didAddReceiver: kind=video id=%1 streams=%2").arg(track->trackId(), idText));
        // A line that does not exist yet leaves its optional empty, so the classification sees "no
        // line" and not an empty receiver id.
        std::optional<QString> webcamId;
        std::optional<QString> screenId;
        if (m_lines.webcam) {
            webcamId = q(m_lines.webcam->receiverId());
        }
        if (m_lines.screen) {
            screenId = q(m_lines.screen->receiverId());
        }
        const auto role = RemoteVideoRoles::classify(ids, q(t->receiverId()), webcamId, screenId);
        const char* roleName = role == RemoteVideoRole::webcam   ? "webcam"
                               : role == RemoteVideoRole::screen ? "screen"
                                                                 : "unclassified";
        VUru::log(QStringLiteral("[WebRTC] didAddReceiver VIDEO: id=%1 role=%2 streams=%3")
                      .arg(track->trackId(), roleName, idText));
        // A later track of the same role replaces the stored one. The delegate is not told here.
        if (role == RemoteVideoRole::webcam) {
            m_webcam = track;
            VUru::log(QStringLiteral("[WebRTC] \u2192 stored as WEBCAM (UI via webcam-prompt)"));
        } else if (role == RemoteVideoRole::screen) {
            m_screen = track;
            VUru::log(QStringLiteral("[WebRTC] \u2192 stored as SCREEN SHARE (UI via sharing-status)"));
        } else {
            // Only the receiver id is queued with the track, not its stream ids, so from here on
            // it can be placed only by matching a line's receiver.
            m_unclassified.emplace_back(q(t->receiverId()), track);
            VUru::log(QStringLiteral("[WebRTC] \u2192 unclassified video, queued for retry"));
            resolveUnclassified();
        }
        return;
    }
    AudioTrackPtr audio = t->receiverAudioTrack();
    VUru::log(QStringLiteral("[WebRTC] didAddReceiver: kind=audio id=%1 streams=%2")
                  .arg(audio ? audio->trackId() : QStringLiteral("nil"), idText));
    // The first audio track wins. Later ones are logged above and then ignored, so the delegate
    // hears of remote audio once in this object's life.
    if (!audio || m_audio) {
        return;
    }
    m_audio = audio;
    print(QStringLiteral("[WebRTC] Received remote audio track via didAddReceiver (Unified Plan)"));
    m_context.record(kinds::TrackAdded{events::TrackKind::audio, events::TrackSource::microphone});
    m_context.report(
        [&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidReceiveAudioTrack(c, audio); });
}

// Goes through the whole queue against the lines as they are now. It can be called repeatedly:
// placed tracks leave the queue, and the others keep their order for the next call.
void RemoteTracks::resolveUnclassified()
{
    if (m_unclassified.empty()) {
        return;
    }
    std::optional<QString> webcamId;
    std::optional<QString> screenId;
    if (m_lines.webcam) {
        webcamId = q(m_lines.webcam->receiverId());
    }
    if (m_lines.screen) {
        screenId = q(m_lines.screen->receiverId());
    }
    std::vector<std::pair<QString, VideoTrackPtr>> kept;
    for (auto& [receiverId, track] : m_unclassified) {
        const auto role = RemoteVideoRoles::classify({}, receiverId, webcamId, screenId);
        if (role == RemoteVideoRole::webcam) {
            m_webcam = track;
            VUru::log(QStringLiteral("[WebRTC] resolved a late-classified track as WEBCAM: ") + track->trackId());
        } else if (role == RemoteVideoRole::screen) {
            m_screen = track;
            VUru::log(QStringLiteral("[WebRTC] resolved a late-classified track as SCREEN: ") + track->trackId());
        } else {
            kept.emplace_back(receiverId, track);
        }
    }
    m_unclassified = std::move(kept);
}

void RemoteTracks::deliverScreen()
{
    // Taken from the line and not from m_screen, so a track that was never classified on arrival
    // is still delivered.
    VideoTrackPtr t = m_lines.screen ? VideoTrackPtr(m_lines.screen->receiverVideoTrack()) : nullptr;
    if (!t) {
        VUru::log(QStringLiteral("[WebRTC] deliverRemoteScreenTrack: no track on screen transceiver"));
        return;
    }
    VUru::log(QStringLiteral("[WebRTC] deliverRemoteScreenTrack: track=%1 enabled=%2")
                  .arg(t->trackId(), boolText(t->isEnabled())));
    m_screen = t;
    // The queued call may run after this object is gone, so the token is checked before any member
    // is touched. Capturing t keeps the track itself alive until then.
    std::weak_ptr<int> alive = m_alive;
    platform::MainQueue::async([this, alive, t] {
        if (!alive.expired()) {
            m_context.report(
                [&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidReceiveVideoTrack(c, t); });
        }
    });
}

void RemoteTracks::deliverWebcam()
{
    // The connection is needed as well as the line, because its transceivers are listed below.
    if (!m_lines.connection || !m_lines.webcam) {
        VUru::log(QStringLiteral("[WebRTC] deliverRemoteWebcamTrack: no pc or webcamTransceiver"));
        return;
    }
    VideoTrackPtr t = m_lines.webcam->receiverVideoTrack();
    const auto mid = m_lines.webcam->mid();
    VUru::log(QStringLiteral("[WebRTC] deliverRemoteWebcamTrack: mid=%1 dir=%2 recvTrack=%3 kind=%4 ptr=%5")
                  .arg(mid ? q(*mid) : QStringLiteral("nil"))
                  .arg(int(m_lines.webcam->direction()))
                  .arg(t ? t->trackId() : QStringLiteral("nil"), t ? QStringLiteral("video") : QStringLiteral("nil"))
                  .arg(quintptr(t.get()), 0, 16));
    // Both passes only write log lines. The printed pointers can be compared with the one above to
    // see which transceiver holds the webcam track.
    const auto list = m_lines.connection->transceivers();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto v = list[i]->receiverVideoTrack()) {
            VUru::log(QStringLiteral("[WebRTC]   receiver[%1]: id=%2 enabled=%3 state=%4 ptr=%5")
                          .arg(i)
                          .arg(v->trackId(), boolText(v->isEnabled()))
                          .arg(int(v->readyState()))
                          .arg(quintptr(v.get()), 0, 16));
        }
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto v = list[i]->receiverVideoTrack()) {
            const auto m = list[i]->mid();
            VUru::log(QStringLiteral("[WebRTC]   transceiver[%1]: mid=%2 dir=%3 recvTrack=%4 ptr=%5")
                          .arg(i)
                          .arg(m ? q(*m) : QStringLiteral("nil"))
                          .arg(int(list[i]->direction()))
                          .arg(v->trackId())
                          .arg(quintptr(v.get()), 0, 16));
        }
    }
    // Checked only after the logging, so a failed delivery still leaves the state of the
    // transceivers in the log.
    if (!t) {
        print(QStringLiteral("[WebRTC] deliverRemoteWebcamTrack: receiver track is not a video track"));
        return;
    }
    // Stored at once, while the delegate hears of it on a later turn; webcam() can therefore
    // return the track before the delegate has it.
    m_webcam = t;
    std::weak_ptr<int> alive = m_alive;
    platform::MainQueue::async([this, alive, t] {
        if (!alive.expired()) {
            m_context.report(
                [&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidReceiveWebcamTrack(c, t); });
        }
    });
}

void RemoteTracks::addRenderer(const std::shared_ptr<VideoRenderer>& renderer, const VideoTrackPtr& track)
{
    if (!track) {
        return;
    }
    // A track of another type gives null here: it is logged with state 0 and takes the same retry
    // path as an ended one.
    auto frames = std::dynamic_pointer_cast<FrameVideoTrack>(track);
    const int state = frames ? int(frames->readyState()) : 0;
    print(QStringLiteral("[WebRTC] addRenderer to track %1 enabled=%2 readyState=%3")
              .arg(track->trackId(), boolText(track->isEnabled()))
              .arg(state));
    m_context.record(
        kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("addRenderer: track=%1 enabled=%2 state=%3")
                                                     .arg(track->trackId(), boolText(track->isEnabled()))
                                                     .arg(state)});
    // The only branch that attaches the renderer. The retry below does not keep it: the delegate
    // gets a live track again, and a renderer has to be attached by a new call.
    if (frames && frames->readyState() == TrackReadyState::Live) {
        frames->addRenderer(renderer);
        return;
    }
    print(QStringLiteral("[WebRTC] WARNING: track is ENDED \u2014 will retry in 500ms"));
    m_context.record(
        kinds::Warning{QStringLiteral("webrtc"), QStringLiteral("Track ended before addRenderer \u2014 retrying")});
    // Emptied so that retryScreen() can tell success from failure: a screen track stored by then,
    // from whatever path, means no request to the peer.
    m_screen.reset();
    // The handle is a member: the retry is cancelled with these tracks, on the main thread.
    m_retryTimer = m_clock.singleShot(kRendererRetry, [this] { retryScreen(); });
}

// Looks at the screen line once more after the wait. It sets no further timer, so each failed
// attach leads to one retry at most.
void RemoteTracks::retryScreen()
{
    if (m_lines.screen) {
        auto t = m_lines.screen->receiverVideoTrack();
        if (t && t->readyState() == TrackReadyState::Live) {
            m_screen = t;
            m_context.report([&](WebRTCClientDelegate& d, WebRTCClientProtocol& c) {
                d.webRTCClientDidReceiveVideoTrack(c, VideoTrackPtr(t));
            });
        }
    }
    // Still empty means that neither this retry nor an arrival or delivery during the wait has
    // brought a screen track.
    if (!m_screen) {
        print(QStringLiteral("[WebRTC] Retry failed \u2014 sending reshare request"));
        m_context.client().sendData(QByteArrayLiteral("{\"type\":\"request-reshare\"}"));
    }
}

} // namespace vornix::media
