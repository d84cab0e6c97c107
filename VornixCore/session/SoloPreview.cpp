#include "VornixCore/session/SoloPreview.h"

#include "Platform/Log.h"
#include "Platform/RequiredParts.h"

namespace vornix::session {

SoloPreview::SoloPreview(callflow::PeerSessionStore& peerStore, PreviewWindowFactory makeWindow,
                         DisplaySleepControl& displaySleep, Parts parts)
    : m_peerStore(peerStore)
    , m_makeWindow(std::move(makeWindow))
    , m_displaySleep(displaySleep)
{
    platform::RequiredParts("SoloPreview").need("makeWindow", m_makeWindow).need("isSoloSharing", parts.isSoloSharing);
    m_parts = std::move(parts);
}

void SoloPreview::open()
{
    if (!m_parts.isSoloSharing())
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
    if (m_window) {
        m_window->bringToFront();
        return;
    }
    if (!m_makeWindow)
        return;
    const std::weak_ptr<int> alive = m_alive;
    m_window = m_makeWindow(track, client, [this, alive] {
        if (!alive.expired())
            windowClosed();
    });
    if (m_window)
        m_displaySleep.preventDisplaySleep();
}

void SoloPreview::windowClosed()
{
    // The window may be inside its own close handling: it is let go, not destroyed from here.
    m_window.reset();
    if (m_displaySleep.allowDisplaySleep())
        platform::Log::print(QStringLiteral("[Session] Display sleep prevention disabled"));
}

} // namespace vornix::session
