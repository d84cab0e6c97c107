#pragma once
// The floating webcam panel of a call: one tile for the local camera, one for the primary peer and
// one more for a further peer, side by side or stacked, over a capsule of four round buttons
// (microphone, camera, settings, end call). Before the camera is sent, the panel can show a
// preview ("PREVIEW" badge, "Activate Video" pill). While the primary peer's camera plays, a
// monitor covers a stalled picture with the person's placeholder and uncovers it once frames
// flow again.
//
// The session drives it through its panel role; its buttons call the session back through
// `roles::WebcamCalls`. The controller keeps the panel's media (the tracks on the tiles, the preview, the
// stalled-picture monitor); its collaborators each do one job: the window (WebcamPanelWindow), the
// tiles and their layout (WebcamTileStrip) and the buttons (WebcamControlsBar).
// Main thread only; every timer runs on the clock seam.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixAppCore/webcam/RemoteFrameMonitor.h"
#include "VornixAppCore/webcam/WebcamControlsBar.h"
#include "VornixAppCore/webcam/WebcamPanelWindow.h"
#include "VornixAppCore/webcam/WebcamTileStrip.h"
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
class VideoRenderer;
} // namespace vornix::media

namespace vornix::webcam {

class WebcamWindowController final : public session::WebcamPanel, private WebcamPanelWindow::Owner {
public:
    using Person = roles::CallPerson;
    // How the panel runs beside the call it reaches.
    struct Settings {
        // Automated runs bring the panel forward without making it the active window.
        bool automated = false;
        platform::Clock* clock = nullptr;               // none: the system clock
        platform::NotificationCenter* center = nullptr; // none: the default centre
    };

    // `calls` and `avatars` (the tiles' pictures) outlive the panel.
    WebcamWindowController(roles::WebcamCalls& calls, avatars::AvatarSource& avatars, Settings settings);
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
    const std::vector<TileView*>& tiles() const { return m_strip.tiles(); }
    CircleButton* micButton() const { return m_controls.micButton(); }
    CircleButton* cameraButton() const { return m_controls.cameraButton(); }
    bool isHorizontal() const { return m_strip.isHorizontal(); }
    bool isMonitoring() const { return m_monitorTimer.isActive(); }
    // The settings menu as a click would pop it up (built anew each time).
    std::unique_ptr<QMenu> buildSettingsMenu();
    // Runs the tile and panel animations to their end at once.
    void finishAnimations() { m_strip.finishAnimations(); }

private:
    // WebcamPanelWindow::Owner
    void panelWindowClosedByUser() override;
    void panelWindowResized() override { m_strip.windowResized(); }

    void buildPanel();
    QWidget* buildControlsBar(QWidget* parent);
    void updateMicButton();
    void cameraTapped();
    void bringForward();
    void startRemoteFrameMonitor();
    void monitorTick();
    void waitForFirstFrame(TileView* tile);
    void showBothCameras();
    Person myself() const;
    TileView* tile(std::size_t index) const { return m_strip.tile(index); }

    // Tracks hold renderers weakly: each tile's renderer lives here while the tile does.
    void attach(const media::VideoTrackPtr& track, TileView* tile);
    void detach(const media::VideoTrackPtr& track, TileView* tile);

    roles::WebcamCalls& m_calls;
    Settings m_settings;
    platform::Clock& m_clock;
    // Kept after the user closes it (hidden) until close() lets it go, since the tiles live in it.
    std::unique_ptr<WebcamPanelWindow> m_window;
    bool m_panelShown = false;
    WebcamTileStrip m_strip;
    WebcamControlsBar m_controls;
    media::VideoTrackPtr m_localTrack;
    media::VideoTrackPtr m_remoteTrack;
    std::map<QString, media::VideoTrackPtr> m_remoteTracks;
    std::map<QString, int> m_peerTileIndex;
    std::map<const TileView*, std::shared_ptr<media::VideoRenderer>> m_renderers;
    bool m_hasRemote = false;
    platform::Timer m_monitorTimer;
    RemoteFrameMonitor m_monitor;
    platform::Timer m_firstFrameTimer;
    std::function<void()> m_onClose;
    std::function<void()> m_onActivate;
    QPointer<QWidget> m_previewBadge;
    QPointer<ActivatePillButton> m_activateButton;
    bool m_isInPreviewMode = false;
    platform::Timer m_fadeTimer;
    std::vector<QPointer<QWidget>> m_fading; // badge and pill fading out
    std::optional<platform::ScopedObserver> m_muteObserver;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::webcam
