#pragma once
// One viewer window: the shared screen of one remote peer with the call's toolbar. Built
// invisible when the peer's share starts and revealed by the first fit at the video's first size,
// once its first picture is in
// (one video pixel per device pixel while that fits the screen); it sends the viewer's input (only
// while remote control forwards it), pointer, ink and clicks to the host, probes the latency and
// tells the host this screen's size; it shows that the share ended before it goes. A window the
// user closes runs the same clean-up as close() and tells its manager once.
//
// Main thread only, except the video's per-frame callback (first frame, screen latency), which
// only reads shared state and hops to the main thread.
#include "VornixAppCore/collaboration/InputCaptureView.h"
#include "VornixAppCore/overlays/ConnectionStatusOverlay.h"
#include "VornixAppCore/viewer/CursorPacer.h"
#include "VornixAppCore/viewer/ViewerFrameMemory.h"
#include "VornixAppCore/viewer/ViewerInputRules.h"
#include "VornixAppCore/viewer/ViewerWindowManager.h"
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/ViewerInputSender.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/stats/LatencyMeasurement.h"

#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <optional>

namespace vornix::transfer {
class TossletWindowViews;
}
namespace vornix::ui {
class ToastManager;
}

namespace vornix::viewer {

class CallControlsView;
class ViewerStage;

// What a viewer window uses of the call around it; the application fills it from the session
// controller, tests from fakes. Empty members do nothing.
struct ViewerSession {
    // The viewer's control phase toward the peer; none without a session for it.
    std::function<std::optional<callflow::ViewerControlPhase>(const QString& peerId)> controlPhase;
    std::function<void(const collaboration::ViewerControlEvent&, const QString& peerId)> applyViewerControl;
    // The client of the peer's session now (a restart makes a new one).
    std::function<media::WebRTCClientPtr(const QString& peerId)> sessionClient;
    std::function<bool()> isMuted;
    std::function<void()> toggleMute;
    std::function<void(const QString& reason)> endSession;
    std::function<void(const collaboration::ClickMessage&, const QString& peerId)> sendClick;
    std::function<void(const QString& peerId)> sendViewerClipboardToHost;
    std::function<void(const QString& peerId)> requestHostClipboard;
    std::function<std::optional<QString>(const QString& peerId)> contactName;
    std::function<void(int bit)> markFeature;
    std::function<bool()> isCallConnected;
    std::function<std::optional<QString>()> currentUserName;
    std::function<void()> toggleWebcam;
    // Switches the local camera's background blur; none while the camera is off, else blur's new state.
    std::function<std::optional<bool>()> toggleBlur;
    std::shared_ptr<events::SessionEventSink> eventSink;
    bool automated = false;
    platform::Clock* clock = nullptr;               // none: the system clock
    platform::NotificationCenter* center = nullptr; // none: the default centre
    platform::UserDefaults* defaults = nullptr;     // none: the standard defaults (the window's frame)
};

// The window itself: tells its controller about closing, resizing and focus.
class ViewerWindow final : public QWidget {
    Q_OBJECT
public:
    ViewerWindow() = default;
    std::function<void()> onClose;
    std::function<void()> onResize;
    std::function<void()> onMove;
    std::function<void(bool)> onFocus;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;
};

class ViewerWindowController final : public QObject, public ManagedViewer, public appcore::InputCaptureDelegate {
    Q_OBJECT
public:
    static constexpr double noFrameTimeout = 30.0;   // seconds
    static constexpr double sharingEndedDelay = 3.0; // seconds
    static constexpr double screenInfoDelay = 1.0;
    static constexpr double latencyFirst = 3.0;
    static constexpr double latencyInterval = 2.0;
    static constexpr int inkFeature = 1;
    static constexpr int minimumWidth = 640;
    static constexpr int minimumHeight = 480;

    explicit ViewerWindowController(ViewerSession session);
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
    void bringToFront();
    // Sizes the window to the video; the first fit reveals it.
    void fitToSource();
    void rememberFrame();
    void syncVideoRect();

    // Hooks of the session.
    void applyControlPhase(callflow::ViewerControlPhase phase);
    void updateRemoteMute(bool muted);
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
    void showToast(const QString& text, double seconds);
    void handleTossletChannelClosed();

    // InputCaptureDelegate
    void inputCapture(appcore::InputCaptureView& view, const collaboration::InputEvent& event) override;

    // Drawing (the draw button and Alt).
    void toggleDrawingMode();
    void handleFlagsChanged(uint64_t wireFlags);
    void handleInkDrag(int phase, const QPointF& viewPoint);
    // A key-down the window may keep: true when it is the window's own.
    bool handleLocalShortcut(uint16_t wireKey, uint64_t wireFlags);

    void toggleFilterMode();
    void toggleDebugOverlay();

    QString peerId() const { return m_peerId; }
    bool isRevealed() const { return m_revealed; }
    bool hasSeenFirstFrame() const { return m_firstFrame->load(); }
    bool isDrawingMode() const { return m_modes.isDrawing(); }
    collaboration::InkManager& inkManager() { return m_ink; }
    ViewerWindow* window() const { return m_window; }
    ViewerStage* stage() const { return m_stage; }
    CallControlsView* controls() const { return m_controls; }
    ui::ToastManager* toasts() const { return m_toasts.get(); }
    transfer::TossletWindowViews* transferViews() const { return m_transfer.get(); }
    uint64_t sentEventCount() const { return m_sender.sentEventCount(); }

private:
    media::WebRTCClientPtr client() const;
    bool controlling() const;
    void buildWindow();
    void setupControls();
    void wireInk();
    void wireFrames();
    void revealWhenReady();
    void startLatencyMeasurement();
    void sendViewerScreenInfo();
    void logViewerDisplayInfo();
    void pollDebugStats();
    void tearDown();
    void windowClosedByUser();
    void sendCursor(double x, double y, uint8_t flags);
    void undoOrPass(bool& consumed);

    ViewerSession m_session;
    platform::Clock& m_clock;
    QString m_peerId;
    std::optional<QString> m_announcedName;
    std::function<void(const QString&)> m_onWindowClosed;
    bool m_sharingEndedClose = false;
    bool m_closed = false;
    bool m_revealed = false;
    bool m_didAutoFit = false;
    bool m_sizeKnown = false;    // the video reported its first positive size
    bool m_firstFrameIn = false; // its first picture reached this thread

    collaboration::InkManager m_ink;
    collaboration::ViewerInputSender m_sender;
    CursorPacer m_pacer;
    ViewerFrameMemory m_frames;
    DrawingModes m_modes;
    InkUndoTarget m_inkUndo;
    std::optional<double> m_strokeStart;

    QPointer<ViewerWindow> m_window;
    ViewerStage* m_stage = nullptr;
    CallControlsView* m_controls = nullptr;
    std::unique_ptr<ui::ToastManager> m_toasts;
    std::unique_ptr<transfer::TossletWindowViews> m_transfer;
    std::unique_ptr<overlays::ConnectionStatusOverlayController> m_connection;
    std::weak_ptr<media::WebRTCClientProtocol> m_client;
    std::shared_ptr<stats::LatencyMeasurement> m_latency;
    media::VideoTrackPtr m_track;
    std::shared_ptr<media::VideoRenderer> m_renderer;
    std::shared_ptr<std::atomic<bool>> m_firstFrame = std::make_shared<std::atomic<bool>>(false);
    platform::ScopedObserver m_muteObserver;

    platform::Timer m_latencyTimer;
    platform::Timer m_statsTimer;
    platform::Timer m_noFrameTimer;
    platform::Timer m_screenInfoTimer;
    platform::Timer m_endedTimer;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::viewer
