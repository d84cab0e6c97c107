#pragma once
// The viewer windows of the running application as the session controller reaches them: it opens
// and closes a host's window on the host's sharing status, sets the control button and input
// forwarding from the viewer's control phase, shows notices and toasts in a peer's window, and
// closes every window when the call ends. It owns the window registry; the windows reach the call
// through the `roles::ViewerCalls` it was made with.
//
// The application's assembly makes one before the session controller, which takes it at birth, and
// keeps it as long. Main thread only.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixAppCore/viewer/ViewerWindowController.h"
#include "VornixAppCore/viewer/ViewerWindowManager.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/ViewerConsent.h"
#include "VornixCore/session/ViewerShareStatus.h"
#include "VornixCore/transfer/TossletManagers.h"
#include "VornixCore/transfer/TossletRouter.h"

#include <functional>
#include <optional>

namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::viewer {

class ViewerWindows final : public session::SharedScreenWindows,
                            public session::ViewerControlWindows,
                            public session::ConnectionWindows,
                            public transfer::ViewerTransfers {
public:
    // Each window reaches the call through `calls` and people's pictures through `avatars`, which
    // outlive the windows, and opens with `settings`. `callWindows` tells of a lost partner;
    // `exclusion` keeps the local preview out of the shared picture (none: the preview shows at
    // once). Both outlive the windows.
    ViewerWindows(roles::ViewerCalls& calls, avatars::AvatarSource& avatars, ViewerSettings settings,
                  session::CallWindows* callWindows = nullptr, privacy::CaptureExclusion* exclusion = nullptr);

    ViewerWindowManager& manager() { return m_manager; }
    // The transfers of the window showing a peer, for the session's transfer router: its channel's
    // messages, buffer reports and closing go there. None without a window.
    transfer::TossletManager* transfers(const peer::PeerID& peer) const override;
    ViewerWindowController* controller(const QString& peerId) const;
    // How many viewer windows this process has built (a resumed one is not built again).
    int builtWindowCount() const { return m_builtWindows; }

    // session::SharedScreenWindows
    bool hasViewer(const QString& peerId) const override;
    session::ViewerOpening openViewer(const QString& peerId, const QString& label, const media::WebRTCClientPtr& client,
                                      const media::VideoTrackPtr& track) override;
    void closeViewer(const QString& peerId, const QString& name) override;
    int openViewerCount() const override;
    void replaceViewerConnection(const QString& peerId, const QString& label, const media::WebRTCClientPtr& client,
                                 const media::VideoTrackPtr& track) override;
    void applyControlPhase(const QString& peerId, callflow::ViewerControlPhase phase) override;
    void showRemoteMuted(const QString& peerId, bool muted) override;
    void showHostOverlaysInPicture(const QString& peerId, bool inPicture) override;
    void closeAllViewers() override;
    collaboration::InkManager* viewerInk(const QString& peerId) override;
    std::shared_ptr<session::PreviewWindow> openPreview(const media::VideoTrackPtr& track,
                                                        const media::WebRTCClientPtr& client,
                                                        session::PreviewCloseWatch& watch) override;

    // session::HostPointerWindows
    void hostCursorMoved(const QString& peerId, const collaboration::CursorPositionPacket& packet) override;
    void hostCursorLook(const QString& peerId, const collaboration::CursorMessage& message) override;

    // session::ViewerControlWindows
    void showNotice(const QString& peerId, const QString& text, double seconds) override;

    // session::ConnectionWindows
    bool viewerAwaitingFirstFrame(const QString& peerId) const override;
    void notifyICEReconnected(const QString& peerId) override;
    void notifyICEDisconnected(const QString& peerId) override;
    void showConnectedOverlay(const QString& peerId) override;
    void showFailureOverlay(const QString& peerId, std::optional<stats::ICEFailureReason> reason) override;
    bool showViewerToast(const QString& peerId, const QString& text, double seconds) override;
    void showToastOnEveryViewer(const QString& text, double seconds) override;
    void showConnectionLost(const QString& name, const QString& friendId) override;
    void showPeerUnreachable(const QString& name, const QString& friendId) override;

private:
    roles::ViewerCalls& m_calls;
    avatars::AvatarSource& m_avatars;
    ViewerSettings m_settings;
    session::CallWindows* m_callWindows;
    privacy::CaptureExclusion* m_exclusion;
    ViewerWindowManager m_manager;
    int m_builtWindows = 0;
};

} // namespace vornix::viewer
