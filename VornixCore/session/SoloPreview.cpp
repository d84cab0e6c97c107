/*
 * Opens and closes the window that shows this side's own shared screen while it shares alone. The
 * window pointer is the shared state: open() fills it and previewClosedByUser() empties it, and
 * the hold on display sleep follows the same two points.
 */
#include "VornixCore/session/SoloPreview.h"

#include "Platform/Log.h"

namespace vornix::session {

SoloPreview::SoloPreview(callflow::PeerSessionStore& peerStore, PreviewWindows& windows,
                         DisplaySleepControl& displaySleep, const ShareState& share)
    : m_peerStore(peerStore)
    , m_windows(windows)
    , m_displaySleep(displaySleep)
    , m_share(share)
{
}

void SoloPreview::open()
{
    if (!m_share.isSoloSharing())
        return;
    media::WebRTCClientPtr client;
    media::VideoTrackPtr track;
    for (const auto& session : m_peerStore.all()) {
        if (const auto& c = session->client()) {
            if (auto t = c->sharedVideoTrack()) {
                client = c;
                track = std::move(t);
                break;
            }
        }
    }
    if (!track)
        return;
    // Reached only with a live track, so an open window isn't raised once no connection carries
    // the screen.
    if (m_window) {
        m_window->bringToFront();
        return;
    }
    m_window = m_windows.openPreview(track, client, *this);
    // No window means no hold, as no close would come to release it.
    if (m_window)
        m_displaySleep.preventDisplaySleep();
}

void SoloPreview::previewClosedByUser()
{
    // The window may be inside its own close handling: it is let go, not destroyed from here.
    m_window.reset();
    if (m_displaySleep.allowDisplaySleep())
        platform::Log::print(QStringLiteral("[Session] Display sleep prevention disabled"));
}

} // namespace vornix::session
