#pragma once
// One viewer window: the shared screen of one remote peer with the call's toolbar. Built
// invisible when the peer's share starts and revealed by the first fit at the video's first size,
// once its first picture is in
// (one video pixel per device pixel while that fits the screen); it sends the viewer's input (only
// while remote control forwards it), pointer, ink and clicks to the host, probes the latency and
// tells the host this screen's size; it shows that the share ended before it goes. A window the
// user closes runs the same clean-up as close() and tells its manager once.
//
// The controller builds the window and hands the work to its parts: ViewerInk (strokes, drawing
// modes, undo, colour), ViewerInputForwarder (input toward the host), ViewerFit (reveal, fit and
// place), ViewerDiagnostics (latency, screen info, statistics, filter) and ViewerToolbar.
//
// Main thread only, except the video's per-frame callback (first frame, screen latency), which
// only reads shared state and hops to the main thread.
#include "VornixAppCore/collaboration/InputCaptureView.h"
#include "VornixAppCore/overlays/ConnectionStatusOverlay.h"
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixAppCore/viewer/ViewerDiagnostics.h"
#include "VornixAppCore/viewer/ViewerFit.h"
#include "VornixAppCore/viewer/ViewerInk.h"
#include "VornixAppCore/viewer/ViewerInputForwarder.h"
#include "VornixAppCore/viewer/ViewerSettings.h"
#include "VornixAppCore/viewer/ViewerToolbar.h"
#include "VornixAppCore/viewer/ViewerWindow.h"
#include "VornixAppCore/viewer/ViewerWindowManager.h"
#include "VornixCore/collaboration/HostCursorPlayback.h"
#include "VornixCore/stats/LatencyMeasurement.h"

#include "Platform/Clock.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>

namespace vornix::avatars {
class AvatarSource;
}
namespace vornix::transfer {
class TossletWindowViews;
}
namespace vornix::ui {
class ToastManager;
}

namespace vornix::viewer {

class ViewerWindowController final : public QObject,
                                     public ManagedViewer,
                                     public appcore::InputCaptureDelegate,
                                     private ViewerToolbarWindow,
                                     private ViewerInkWindow {
    Q_OBJECT
public:
    static constexpr double noFrameTimeout = 30.0;   // seconds
    static constexpr double sharingEndedDelay = 3.0; // seconds
    // How long a window that never showed a picture waits, hidden, for its share to start again.
    static constexpr double parkedDelay = 10.0; // seconds
    static constexpr double screenInfoDelay = ViewerDiagnostics::screenInfoDelay;
    static constexpr double latencyFirst = ViewerDiagnostics::latencyFirst;
    static constexpr double latencyInterval = ViewerDiagnostics::latencyInterval;
    static constexpr int inkFeature = ViewerInk::inkFeature;
    static constexpr int minimumWidth = ViewerFit::minimumWidth;
    static constexpr int minimumHeight = ViewerFit::minimumHeight;

    // `calls` and `avatars` (a transfer's sender's picture) outlive the window.
    ViewerWindowController(roles::ViewerCalls& calls, avatars::AvatarSource& avatars, ViewerSettings settings);
    ~ViewerWindowController() override;

    // ManagedViewer
    void setIdentity(const QString& peerId, const std::optional<QString>& peerName) override;
    void setOnWindowClosed(std::function<void(const QString&)> callback) override;
    void markSharingEndedClose() override { m_sharingEndedClose = true; }
    void close() override;
    void showSharingEnded(const QString& peerName) override;

    // Builds the window for the peer's screen track; the identity must be set first.
    void showWindow(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client,
                    std::shared_ptr<stats::LatencyMeasurement> latency);
    // The host's connection was made anew while its share went on: the window stays as it is (shown,
    // its toolbar live, its ink kept) and shows the new connection's track and sends over it from
    // now on. False when the window is closing or gone; the caller then opens a window anew.
    bool moveToConnection(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client);
    // The peer's share starts again while this window, which never showed a picture, is waiting
    // to close after the last one ended: it shows the new share instead of a new window being
    // built. False when the window showed a picture, is not waiting, or is gone.
    bool resumeShare(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client);
    // Sizes the window to the video; the first fit reveals it.
    void fitToSource() override;
    void rememberFrame();
    void syncVideoRect();

    // Hooks of the session.
    void applyControlPhase(callflow::ViewerControlPhase phase);
    void updateRemoteMute(bool muted);
    // Whether the host's overlays (our ink and pointer as it draws them) are in its picture.
    void showHostOverlaysInPicture(bool inPicture);
    void notifyICEReconnected()
    {
        if (m_connection)
            m_connection->notifyICEReconnected();
    }
    void notifyICEDisconnected()
    {
        if (m_connection)
            m_connection->notifyICEDisconnected();
    }
    // The panel over the video while it connects or reconnects; none once the window is gone.
    overlays::ConnectionStatusOverlayController* connectionOverlay() const { return m_connection.get(); }
    void showToast(const QString& text, double seconds) override;

    // InputCaptureDelegate
    void inputCapture(appcore::InputCaptureView& view, const collaboration::InputEvent& event) override;

    // Drawing (Alt; the draw button goes to the ink itself).
    void handleFlagsChanged(uint64_t wireFlags);
    void handleInkDrag(int phase, const QPointF& viewPoint);
    // A key-down the window may keep: true when it is the window's own.
    bool handleLocalShortcut(uint16_t wireKey, uint64_t wireFlags);

    void toggleFilterMode();
    void toggleDebugOverlay();

    QString peerId() const { return m_peerId; }
    bool isRevealed() const { return m_fit.isRevealed(); }
    bool hasSeenFirstFrame() const { return m_firstFrame->load(); }
    collaboration::InkManager& inkManager() { return m_ink.manager(); }
    ViewerWindow* window() const { return m_widgets.window; }
    transfer::TossletWindowViews* transferViews() const { return m_transfer.get(); }
    uint64_t sentEventCount() const { return m_input.sentEventCount(); }
    // The host's pointer as this window draws it.
    collaboration::HostCursorPlayback& hostCursor() { return *m_hostCursor; }

private:
    media::WebRTCClientPtr client() const;
    bool controlling() const override;
    void sendCursor(double x, double y, uint8_t flags) override;
    void buildWindow();
    void wireWindow();
    void wireTransfer();
    void wireFrames();
    // The view shows `track` of `client`; transfers move to its channel when it is a new one.
    void attachTo(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client, bool newChannel);
    void tearDown();
    void windowClosedByUser();
    void showFilePicker() override;

    roles::ViewerCalls& m_calls;
    avatars::AvatarSource& m_avatars;
    const ViewerSettings m_settings;
    platform::Clock& m_clock;
    // Expires first when the controller goes: every callback it handed out checks it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    QString m_peerId;
    std::optional<QString> m_announcedName;
    std::function<void(const QString&)> m_onWindowClosed;
    bool m_sharingEndedClose = false;
    bool m_closed = false;
    // Ended before its first picture: kept hidden, detached from the video, until it closes.
    bool m_parked = false;

    ViewerWidgets m_widgets;
    ViewerInk m_ink;
    ViewerInputForwarder m_input;
    ViewerFit m_fit;
    ViewerDiagnostics m_diagnostics;
    ViewerToolbar m_toolbar;

    std::unique_ptr<ui::ToastManager> m_toasts;
    std::unique_ptr<transfer::TossletWindowViews> m_transfer;
    std::unique_ptr<overlays::ConnectionStatusOverlayController> m_connection;
    std::weak_ptr<media::WebRTCClientProtocol> m_client;
    media::VideoTrackPtr m_track;
    std::shared_ptr<media::VideoRenderer> m_renderer;
    std::shared_ptr<std::atomic<bool>> m_firstFrame = std::make_shared<std::atomic<bool>>(false);
    // Shared with the video view, which reads it as it draws.
    std::shared_ptr<collaboration::HostCursorPlayback> m_hostCursor =
        std::make_shared<collaboration::HostCursorPlayback>();

    platform::Timer m_noFrameTimer;
    platform::Timer m_endedTimer;
};

} // namespace vornix::viewer
