/*
 * Turns calls that name a peer into calls on that peer's window, looked up in the registry by
 * `controller`. Where the peer has no window, such a call does nothing or answers null or false,
 * and nothing is kept for a window opened later. Opening tries a window that is still closing
 * before it builds and registers a new one. The local preview stays outside the registry, and
 * notices about a lost partner go to the call windows instead.
 */
#include "VornixAppCore/viewer/ViewerWindows.h"

#include "VornixAppCore/transfer/TossletQtViews.h"
#include "VornixAppCore/transfer/TossletWindowViews.h"
#include "VornixAppCore/viewer/PreviewWindow.h"

namespace vornix::viewer {

ViewerWindows::ViewerWindows(roles::ViewerCalls& calls, avatars::AvatarSource& avatars, ViewerSettings settings,
                             session::CallWindows* callWindows, privacy::CaptureExclusion* exclusion)
    : m_calls(calls)
    , m_avatars(avatars)
    , m_settings(std::move(settings))
    , m_callWindows(callWindows)
    , m_exclusion(exclusion)
{
}

ViewerWindowController* ViewerWindows::controller(const QString& peerId) const
{
    // The cast relies on `openViewer` registering `ViewerWindowController` objects. Registering
    // another type through `manager()` would break it. A null result stays null through the cast.
    return static_cast<ViewerWindowController*>(m_manager.viewer(peerId));
}

transfer::TossletManager* ViewerWindows::transfers(const peer::PeerID& peer) const
{
    const auto* c = controller(peer.rawValue);
    // Null has two causes: no window for the peer, or a window without transfer views. A caller
    // must not read it as proof that the window is closed.
    return c && c->transferViews() ? &c->transferViews()->manager() : nullptr;
}

bool ViewerWindows::hasViewer(const QString& peerId) const
{
    return m_manager.viewer(peerId) != nullptr;
}

session::ViewerOpening ViewerWindows::openViewer(const QString& peerId, const QString& label,
                                                 const media::WebRTCClientPtr& client,
                                                 const media::VideoTrackPtr& track)
{
    // A window of this peer's last share that never showed a picture is still waiting to close:
    // it takes the new share. A peer flipping its status thus never builds one window after another.
    if (auto* closing = static_cast<ViewerWindowController*>(m_manager.closingViewer(peerId));
        closing && closing->resumeShare(track, client)) {
        // Reached only once the window has accepted the new track. If `resumeShare` refuses, the
        // closing window is left as it is and a new one is built below.
        m_manager.reopenClosing(peerId);
        // The label may have changed since the last share, so the reused window gets it again.
        closing->setIdentity(peerId, label);
        return session::ViewerOpening::resumed;
    }
    // Counted after the resume path has returned, so a reused window leaves the number alone.
    ++m_builtWindows;
    auto viewer = std::make_shared<ViewerWindowController>(m_calls, m_avatars, m_settings);
    // Taken before the move below, after which `viewer` no longer holds the window.
    ViewerWindowController* raw = viewer.get();
    // Registered first: building the window reads the peer's id and name.
    m_manager.registerViewer(std::move(viewer), peerId, label);
    raw->showWindow(track, client, m_calls.latencyMeasurement());
    return session::ViewerOpening::built;
}

void ViewerWindows::closeViewer(const QString& peerId, const QString& name)
{
    m_manager.closeViewer(peerId, name, true);
}

void ViewerWindows::replaceViewerConnection(const QString& peerId, const QString& label,
                                            const media::WebRTCClientPtr& client, const media::VideoTrackPtr& track)
{
    // The share goes on: the open window keeps showing with its toolbar live. Closing it would say
    // the share ended and leave the person without a window (and its end button) until the new
    // connection's first picture.
    if (auto* c = controller(peerId); c && c->moveToConnection(track, client))
        return;
    // Reached when the peer has no window or when its window declines the new connection; the base
    // class then handles the replacement.
    SharedScreenWindows::replaceViewerConnection(peerId, label, client, track);
}

int ViewerWindows::openViewerCount() const
{
    return int(m_manager.viewers().size());
}

void ViewerWindows::applyControlPhase(const QString& peerId, callflow::ViewerControlPhase phase)
{
    // The phase is not stored here, so one that arrives before the window exists is lost to it.
    if (auto* c = controller(peerId))
        c->applyControlPhase(phase);
}

void ViewerWindows::closeAllViewers()
{
    m_manager.closeAll();
}

collaboration::InkManager* ViewerWindows::viewerInk(const QString& peerId)
{
    auto* c = controller(peerId);
    // An open window gives an ink manager without exception, so null here does mean there is no
    // window, unlike in `transfers`.
    return c ? &c->inkManager() : nullptr;
}

std::shared_ptr<session::PreviewWindow> ViewerWindows::openPreview(const media::VideoTrackPtr& track,
                                                                   const media::WebRTCClientPtr& client,
                                                                   session::PreviewCloseWatch& watch)
{
    // The preview is not registered: `closeAllViewers` does not reach it and `openViewerCount`
    // leaves it out. This class keeps no pointer to it, so the caller has to hold the returned
    // one.
    auto preview = std::make_shared<PreviewWindowController>(m_settings.automated, m_exclusion);
    preview->show(track, client, watch);
    return preview;
}

void ViewerWindows::hostCursorMoved(const QString& peerId, const collaboration::CursorPositionPacket& packet)
{
    // Positions and looks arrive as separate packets but feed the same cursor object, which picks
    // the handling by the packet's type.
    if (auto* c = controller(peerId))
        c->hostCursor().apply(packet);
}

void ViewerWindows::hostCursorLook(const QString& peerId, const collaboration::CursorMessage& message)
{
    if (auto* c = controller(peerId))
        c->hostCursor().apply(message);
}

void ViewerWindows::showRemoteMuted(const QString& peerId, bool muted)
{
    if (auto* c = controller(peerId))
        c->updateRemoteMute(muted);
}

void ViewerWindows::showHostOverlaysInPicture(const QString& peerId, bool inPicture)
{
    if (auto* c = controller(peerId))
        c->showHostOverlaysInPicture(inPicture);
}

void ViewerWindows::showNotice(const QString& peerId, const QString& text, double seconds)
{
    if (auto* c = controller(peerId))
        c->showToast(text, seconds);
}

bool ViewerWindows::viewerAwaitingFirstFrame(const QString& peerId) const
{
    const auto* c = controller(peerId);
    // False both for a window that has shown a picture and for no window at all; `hasViewer` tells
    // the two apart.
    return c && !c->hasSeenFirstFrame();
}

void ViewerWindows::notifyICEReconnected(const QString& peerId)
{
    if (auto* c = controller(peerId))
        c->notifyICEReconnected();
}

void ViewerWindows::notifyICEDisconnected(const QString& peerId)
{
    if (auto* c = controller(peerId))
        c->notifyICEDisconnected();
}

void ViewerWindows::showConnectedOverlay(const QString& peerId)
{
    const auto* c = controller(peerId);
    auto* overlay = c ? c->connectionOverlay() : nullptr;
    // Once a frame showed the panel is gone for good; a late connect report must not bring it back.
    if (!overlay || overlay->hasReceivedFirstFrame.load() || !overlay->overlay())
        return;
    auto* panel = overlay->overlay();
    // The order matters: the old timers are cancelled before the phase changes, and the new one
    // starts last so that the cancel cannot hit it.
    panel->cancelSlowTimers();
    panel->setPhase(stats::ConnectionStatusOverlayPhase::of(stats::ConnectionStatusOverlayPhase::Kind::connected));
    panel->startPostICETimer();
}

void ViewerWindows::showFailureOverlay(const QString& peerId, std::optional<stats::ICEFailureReason> reason)
{
    const auto* c = controller(peerId);
    auto* overlay = c ? c->connectionOverlay() : nullptr;
    // Unlike the connected report, a failure is shown even after a first frame, as long as the
    // panel still exists.
    if (!overlay || !overlay->overlay())
        return;
    auto* panel = overlay->overlay();
    panel->cancelSlowTimers();
    panel->setPhase(stats::ConnectionStatusOverlayPhase::failed(reason));
}

bool ViewerWindows::showViewerToast(const QString& peerId, const QString& text, double seconds)
{
    auto* c = controller(peerId);
    // The result lets the caller tell the person some other way when there is no window;
    // `showNotice` drops its text silently in that case.
    if (!c)
        return false;
    c->showToast(text, seconds);
    return true;
}

void ViewerWindows::showToastOnEveryViewer(const QString& text, double seconds)
{
    // Uses the same downcast as `controller`. With no windows open the text is shown nowhere, and
    // the caller is not told.
    for (const auto& [id, viewer] : m_manager.viewers())
        static_cast<ViewerWindowController*>(viewer.get())->showToast(text, seconds);
}

void ViewerWindows::showConnectionLost(const QString& name, const QString& friendId)
{
    // The call windows are optional; without them the notice is dropped. No viewer window is
    // needed for it.
    if (m_callWindows)
        m_callWindows->showConnectionLost(name, friendId);
}

void ViewerWindows::showPeerUnreachable(const QString& name, const QString& friendId)
{
    if (m_callWindows)
        m_callWindows->showPeerUnreachable(name, friendId);
}

} // namespace vornix::viewer
