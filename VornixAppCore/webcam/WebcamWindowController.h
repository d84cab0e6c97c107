#pragma once
// The floating webcam panel of a call: one tile for the local camera, one for the primary peer and
// one more for a further peer, side by side or stacked, over a capsule of four round buttons
// (microphone, camera, settings, end call). Before the camera is sent, the panel can show a
// preview ("PREVIEW" badge, "Activate Video" pill). While the primary peer's camera plays, a
// monitor covers a stalled picture with the person's placeholder and uncovers it once frames
// flow again.
//
// The session drives it through its panel role; its buttons call the session back through
// `Services`. Main thread only; every timer runs on the clock seam.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/webcam/RemoteFrameMonitor.h"
#include "VornixAppCore/webcam/WebcamViews.h"
#include "VornixCore/session/WebcamPanel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QLabel;

namespace vornix::media {
class WebcamManager;
class VideoRenderer;
} // namespace vornix::media

namespace vornix::webcam {

class WebcamPanelWindow;

class WebcamWindowController final : public session::WebcamPanel {
public:
    struct Person {
        QString name;
        std::optional<QUrl> avatarURL;
        QString userId;
    };
    // What the panel's buttons reach; empty members do nothing.
    struct Services {
        std::function<bool()> isMuted;
        std::function<void()> toggleMute;
        std::function<void()> toggleWebcam;
        std::function<void()> endCall; // the call ends with "user_button_webcam"
        // The camera the preview switches by itself, and the settings menu's choices.
        media::WebcamManager* camera = nullptr;
        // The signed-in user (none: "You"), and the call's primary peer (none: "Peer").
        std::function<std::optional<Person>()> me;
        std::function<std::optional<Person>()> primaryPeer;
        // The blur switch's event (camera running, blur now).
        std::function<void(bool enabled, bool blurEnabled)> webcamChange;
        // Automated runs bring the panel forward without making it the active window.
        bool automated = false;
        platform::Clock* clock = nullptr;               // none: the system clock
        platform::NotificationCenter* center = nullptr; // none: the default centre
    };

    explicit WebcamWindowController(Services services);
    ~WebcamWindowController() override;
    WebcamWindowController(const WebcamWindowController&) = delete;
    WebcamWindowController& operator=(const WebcamWindowController&) = delete;

    // ---- the session's panel role ----
    void setOnClose(std::function<void()> handler) override { m_onClose = std::move(handler); }
    void setOnActivate(std::function<void()> handler) override { m_onActivate = std::move(handler); }
    bool hasPanel() const override { return m_window && m_panelShown; }
    bool hasRemote() const override { return m_hasRemote; }
    void showLocalOnly() override;
    void close() override;
    void setLocalTrack(const media::VideoTrackPtr& track) override;
    void showLocalCamera() override;
    void hideLocalCamera() override;
    void showLocalPlaceholder() override;
    void updateCameraState(bool enabled) override;
    void enterPreviewMode() override;
    void exitPreviewMode() override;
    void showRemotePlaceholder(const std::optional<QString>& name, const std::optional<QUrl>& avatarURL,
                               const std::optional<QString>& userId) override;
    void setRemoteTrack(const media::VideoTrackPtr& track, bool cameraOn) override;
    void removeRemote() override;
    void setRemoteMuted(bool muted) override;
    std::optional<int> addPeerTile(const QString& peerId, const QString& name,
                                   const std::optional<QUrl>& avatarURL) override;
    void setRemoteTrackForPeer(const QString& peerId, const media::VideoTrackPtr& track, const QString& name,
                               const std::optional<QUrl>& avatarURL, bool cameraOn) override;
    void removePeerTile(const QString& peerId) override;

    // ---- what tests and the automation probe read ----
    QWidget* panel() const;
    const std::vector<TileView*>& tiles() const { return m_tiles; }
    CircleButton* micButton() const { return m_micButton; }
    CircleButton* cameraButton() const { return m_cameraButton; }
    QWidget* previewBadge() const { return m_previewBadge; }
    ActivatePillButton* activateButton() const { return m_activateButton; }
    bool isInPreviewMode() const { return m_isInPreviewMode; }
    bool isHorizontal() const { return m_isHorizontal; }
    bool isMonitoring() const { return m_monitorTimer.isActive(); }
    bool isWaitingForFirstFrame() const { return m_firstFrameTimer.isActive(); }
    // The settings menu as a click would pop it up (built anew each time).
    std::unique_ptr<QMenu> buildSettingsMenu();
    // The window manager resized the panel (what its resize handler does).
    void windowDidResize();
    // Runs the tile and panel animations to their end at once.
    void finishAnimations();

private:
    friend class WebcamPanelWindow;
    void buildPanel();
    QWidget* buildControlsBar(QWidget* parent);
    void updateMicButton();
    void cameraTapped();
    TileView* addTile();
    void removeTile(TileView* tile);
    void layoutTiles(bool animated);
    void resizeWindow(int count);
    void snapToLayout(bool horizontal);
    void applyPanelSize(const QSize& size, bool horizontal);
    void bringForward();
    void startRemoteFrameMonitor();
    void monitorTick();
    void waitForFirstFrame(TileView* tile);
    void showBothCameras();
    void windowWillClose();
    Person myself() const;
    TileView* tile(std::size_t index) const { return index < m_tiles.size() ? m_tiles[index] : nullptr; }

    // Tracks hold renderers weakly: each tile's renderer lives here while the tile does.
    void attach(const media::VideoTrackPtr& track, TileView* tile);
    void detach(const media::VideoTrackPtr& track, TileView* tile);

    Services m_services;
    platform::Clock& m_clock;
    // Kept after the user closes it (hidden) until close() lets it go, since the tiles live in it.
    std::unique_ptr<WebcamPanelWindow> m_window;
    bool m_panelShown = false;
    std::vector<TileView*> m_tiles;
    QPointer<QWidget> m_tileContainer;
    QPointer<CircleButton> m_micButton;
    QPointer<CircleButton> m_cameraButton;
    media::VideoTrackPtr m_localTrack;
    media::VideoTrackPtr m_remoteTrack;
    std::map<QString, media::VideoTrackPtr> m_remoteTracks;
    std::map<QString, int> m_peerTileIndex;
    std::map<const TileView*, std::shared_ptr<media::VideoRenderer>> m_renderers;
    bool m_hasRemote = false;
    platform::Timer m_monitorTimer;
    RemoteFrameMonitor m_monitor;
    platform::Timer m_firstFrameTimer;
    bool m_isHorizontal = true;
    bool m_isUpdatingLayout = false;
    std::function<void()> m_onClose;
    std::function<void()> m_onActivate;
    QPointer<QWidget> m_previewBadge;
    QPointer<ActivatePillButton> m_activateButton;
    bool m_isInPreviewMode = false;
    platform::Timer m_fadeTimer;
    std::vector<QPointer<QWidget>> m_fading; // badge and pill fading out
    std::vector<QPointer<QObject>> m_animations;
    std::optional<platform::ScopedObserver> m_muteObserver;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::webcam
