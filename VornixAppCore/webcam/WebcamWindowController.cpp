/*
 * Runs the webcam panel of a call: it builds the window when first shown, connects video tracks to
 * tiles, and swaps pictures for placeholders. Tile 0 is the local camera, tile 1 the primary peer,
 * and further peers are found through m_peerTileIndex. A track reaches a tile through a renderer
 * kept in m_renderers, so a track must be detached while that entry still exists. Button presses
 * go out through m_calls or m_onActivate, and the session changes the panel through the public
 * methods. Timers poll frame counters to lift or restore placeholders. close() undoes all of this,
 * after which a new panel can be built.
 */
#include "VornixAppCore/webcam/WebcamWindowController.h"
#include "Platform/OverlayWindows.h"

#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/webcam/WebcamLayout.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/audio/AudioManager.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QVBoxLayout>

namespace vornix::webcam {

namespace {
constexpr int firstFrameTickLimit = 61; // about 3 s of 0.05 s ticks
constexpr double firstFrameInterval = 0.05;
constexpr double fadeSeconds = 0.3;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Gives null for a null track and for one that is not a FrameVideoTrack; attach() and detach()
// then do nothing.
std::shared_ptr<media::FrameVideoTrack> framesOf(const media::VideoTrackPtr& track)
{
    return std::dynamic_pointer_cast<media::FrameVideoTrack>(track);
}
} // namespace

WebcamWindowController::WebcamWindowController(roles::WebcamCalls& calls, avatars::AvatarSource& avatars,
                                               Settings settings)
    : m_calls(calls)
    , m_settings(settings)
    , m_clock(m_settings.clock ? *m_settings.clock : platform::Clock::system())
    , m_strip(avatars)
{
}

// close() stops the timers and detaches the tracks while the members are whole. m_alive is
// declared last, so it is destroyed first, and callbacks holding a weak copy stop acting before
// the other members go.
WebcamWindowController::~WebcamWindowController()
{
    close();
}

QWidget* WebcamWindowController::panel() const
{
    return m_panelShown ? m_window.get() : nullptr;
}

// The fallback has an empty user id. Person lists name, picture, id, while showPlaceholder() takes
// name, id, picture, so pass the fields by name.
WebcamWindowController::Person WebcamWindowController::myself() const
{
    if (auto me = m_calls.signedInUser()) {
        return *me;
    }
    return {QStringLiteral("You"), std::nullopt, QString()};
}

// MARK: building and showing

void WebcamWindowController::showLocalOnly()
{
    // A window the user closed is still held and is shown again with its tiles; a new one is built
    // only after close(). The layout is for two tiles because the remote tile exists from the
    // start.
    if (!m_window) {
        buildPanel();
    }
    m_hasRemote = false;
    m_strip.fit(2);
    bringForward();
}

void WebcamWindowController::buildPanel()
{
    m_window = std::make_unique<WebcamPanelWindow>(static_cast<WebcamPanelWindow::Owner&>(*this));
    auto* column = new QVBoxLayout(m_window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tileContainer = new QWidget(m_window.get());
    tileContainer->setObjectName(QStringLiteral("webcamTiles"));
    column->addWidget(tileContainer, 1);
    m_strip.attach(m_window.get(), tileContainer);
    column->addWidget(buildControlsBar(m_window.get()));
    m_window->resize(WebcamLayout::sideBySideSize(2));
    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), WebcamLayout::sideBySideSize(2));
        frame.moveCenter(screen->availableGeometry().center());
        m_window->move(frame.topLeft());
    }

    // The order of the two addTile() calls fixes the indexes used elsewhere: 0 local, 1 primary
    // peer. A track set before the panel existed was only stored, so it is attached here.
    TileView* local = m_strip.addTile();
    local->setObjectName(QStringLiteral("webcamLocalTile"));
    if (m_localTrack) {
        attach(m_localTrack, local);
    }
    local->setNameLabel(myself().name);
    m_strip.addTile()->setObjectName(QStringLiteral("webcamRemoteTile"));

    auto& center = m_settings.center ? *m_settings.center : platform::NotificationCenter::defaultCenter();
    std::weak_ptr<int> alive = m_alive;
    m_muteObserver.emplace(
        QString::fromLatin1(media::kMuteStateChangedNotification),
        [this, alive](const platform::Notification&) {
            if (!alive.expired()) {
                updateMicButton();
            }
        },
        center);
    // The observer reports only later changes, so the current state is read once, after the local
    // tile exists to carry the muted sign.
    updateMicButton();
}

QWidget* WebcamWindowController::buildControlsBar(QWidget* parent)
{
    // The callbacks test a weak copy of m_alive before touching this, so one that runs after the
    // controller is gone does nothing.
    std::weak_ptr<int> alive = m_alive;
    WebcamControlsBar::Actions actions;
    actions.mic = [this, alive] {
        if (alive.expired()) {
            return;
        }
        m_calls.toggleMute();
        updateMicButton();
    };
    actions.camera = [this, alive] {
        if (!alive.expired()) {
            cameraTapped();
        }
    };
    actions.settings = [this, alive](QPoint anchor) {
        if (alive.expired()) {
            return;
        }
        auto menu = buildSettingsMenu();
        // exec() runs its own event loop until the menu closes, and the controller may be
        // destroyed meanwhile. The menu is a local without a parent, and nothing after this line
        // uses the controller.
        menu->exec(anchor);
    };
    actions.endCall = [this, alive] {
        if (!alive.expired()) {
            m_calls.endSession(QStringLiteral("user_button_webcam"));
        }
    };
    return m_controls.build(parent, std::move(actions));
}

void WebcamWindowController::bringForward()
{
    if (!m_window) {
        return;
    }
    m_panelShown = true;
    // winId() creates the native window if there is none yet, so the marking is done before show()
    // puts the panel on screen.
    platform::markNeverCaptured(m_window->winId());
    m_window->show();
    m_window->raise();
    if (!m_settings.automated) {
        m_window->activateWindow();
    }
}

// MARK: buttons

void WebcamWindowController::updateMicButton()
{
    const bool muted = m_calls.isMuted();
    m_controls.showMuted(muted);
    if (auto* local = tile(0)) {
        local->setMuted(muted);
    }
}

void WebcamWindowController::cameraTapped()
{
    // Outside the preview only the request goes out and the tile is left alone; showLocalCamera()
    // and hideLocalCamera() are what change it.
    if (!m_isInPreviewMode) {
        m_calls.toggleWebcam();
        return;
    }
    // In the preview the panel switches the camera itself: nothing is sent yet.
    if (!m_calls.switchPreviewCamera()) {
        showLocalPlaceholder();
    } else if (auto* local = tile(0)) {
        local->removePlaceholder();
    }
    m_controls.showPreviewing();
}

std::unique_ptr<QMenu> WebcamWindowController::buildSettingsMenu()
{
    auto menu = std::make_unique<QMenu>();
    menu->setObjectName(QStringLiteral("webcamSettingsMenu"));
    menu->addAction(QStringLiteral("Camera"))->setEnabled(false);
    const roles::CameraChoices choices = m_calls.cameraChoices();
    std::weak_ptr<int> alive = m_alive;
    for (const auto& device : choices.cameras) {
        // A device's name comes from its driver: "&" must not become a mnemonic.
        QString title = device.name;
        auto* item = menu->addAction(title.replace(QLatin1Char('&'), QStringLiteral("&&")));
        item->setCheckable(true);
        item->setChecked(choices.currentID == device.uniqueID);
        // The id is captured by value because device belongs to choices, which is gone once this
        // function returns. With the menu as context, the connection ends with the menu.
        QObject::connect(item, &QAction::triggered, menu.get(), [this, alive, id = device.uniqueID] {
            if (!alive.expired()) {
                m_calls.chooseCamera(id);
            }
        });
    }
    menu->addSeparator();
    auto* blur = menu->addAction(QStringLiteral("Background Blur"));
    blur->setCheckable(true);
    blur->setChecked(choices.blurred);
    QObject::connect(blur, &QAction::triggered, menu.get(), [this, alive] {
        if (!alive.expired()) {
            m_calls.toggleBackgroundBlur();
        }
    });
    return menu;
}

// MARK: local camera

void WebcamWindowController::setLocalTrack(const media::VideoTrackPtr& track)
{
    m_localTrack = track;
    if (auto* local = tile(0)) {
        attach(track, local);
    }
}

void WebcamWindowController::showLocalCamera()
{
    auto* local = tile(0);
    if (!local) {
        return;
    }
    local->videoView()->show();
    if (m_localTrack) {
        attach(m_localTrack, local);
    }
    // The placeholder is not removed here: it covers the view until a new frame comes, so no empty
    // picture shows in between.
    waitForFirstFrame(local);
}

void WebcamWindowController::hideLocalCamera()
{
    auto* local = tile(0);
    if (!local) {
        return;
    }
    // Only the renderer is taken off; m_localTrack is kept so that showLocalCamera() can attach it
    // again.
    detach(m_localTrack, local);
    const Person me = myself();
    local->showPlaceholder(me.name, me.userId, me.avatarURL);
}

void WebcamWindowController::showLocalPlaceholder()
{
    if (auto* local = tile(0)) {
        const Person me = myself();
        local->showPlaceholder(me.name, me.userId, me.avatarURL);
    }
}

void WebcamWindowController::updateCameraState(bool enabled)
{
    m_controls.showCameraSent(enabled);
}

void WebcamWindowController::waitForFirstFrame(TileView* tile)
{
    const QPointer<TileView> watched(tile);
    // The view may have counted earlier frames, so arrival means more than the starting value:
    // from 120, a count of 121 is enough. Without a frame the 61st tick ends the wait, after about
    // 61 * 0.05 = 3.05 s.
    const quint64 start = tile->videoView()->frameCount();
    auto ticks = std::make_shared<int>(0);
    m_firstFrameTimer = m_clock.repeating(platform::fromSeconds(firstFrameInterval), [this, watched, start, ticks] {
        ++*ticks;
        if (!watched) {
            m_firstFrameTimer.cancel();
            return;
        }
        const bool arrived = watched->videoView()->frameCount() > start;
        if (arrived || *ticks >= firstFrameTickLimit) {
            // Past the limit the (possibly black) video shows anyway.
            m_firstFrameTimer.cancel();
            watched->videoView()->show();
            watched->removePlaceholder();
        }
    });
}

// MARK: preview

void WebcamWindowController::enterPreviewMode()
{
    auto* local = tile(0);
    if (!local) {
        return;
    }
    m_isInPreviewMode = true;
    auto* badge = new QLabel(QStringLiteral("PREVIEW"), local);
    badge->setObjectName(QStringLiteral("webcamPreviewBadge"));
    badge->setFont(ui::theme::font(9, QFont::Bold));
    badge->setContentsMargins(5, 2, 5, 2);
    badge->setStyleSheet(QStringLiteral("color: white; background: rgb(255, 149, 0); border-radius: 4px;"));
    badge->adjustSize();
    badge->move(8, 8);
    badge->show();
    m_previewBadge = badge;

    auto* pill = new ActivatePillButton(local);
    pill->move((local->width() - pill->width()) / 2, local->height() - 10 - pill->height());
    std::weak_ptr<int> alive = m_alive;
    pill->onClick = [this, alive] {
        if (!alive.expired() && m_onActivate) {
            m_onActivate();
        }
    };
    pill->show();
    m_activateButton = pill;
    m_controls.showPreviewing();
}

// The badge and pill stay until the timer fires. The pill's own click may have led here through
// m_onActivate, and deleting it at once would destroy it inside its mouse handler. A second exit
// before the timer fires adds to the same list, and a widget already deleted with its tile is null
// there.
void WebcamWindowController::exitPreviewMode()
{
    m_isInPreviewMode = false;
    m_fading.emplace_back(m_previewBadge.data());
    m_fading.emplace_back(m_activateButton.data());
    m_previewBadge = nullptr;
    m_activateButton = nullptr;
    m_fadeTimer = m_clock.singleShot(platform::fromSeconds(fadeSeconds), [this] {
        for (const auto& view : std::exchange(m_fading, {})) {
            delete view.data();
        }
    });
    m_controls.showPreviewEnded();
}

// MARK: the primary peer

void WebcamWindowController::showRemotePlaceholder(const std::optional<QString>& name,
                                                   const std::optional<QUrl>& avatarURL,
                                                   const std::optional<QString>& userId)
{
    auto* remote = tile(1);
    if (!hasPanel() || !remote) {
        return;
    }
    m_hasRemote = true;
    // The cover needs both a name and an id; if one is missing it is left as it was. The tag
    // follows the name alone, and a missing name removes it.
    if (name && userId) {
        remote->showPlaceholder(*name, *userId, avatarURL);
    }
    remote->setNameLabel(name.value_or(QString()));
}

void WebcamWindowController::showBothCameras()
{
    auto* remote = tile(1);
    if (!hasPanel() || !remote) {
        return;
    }
    m_hasRemote = true;
    remote->removePlaceholder();
    if (m_remoteTrack) {
        attach(m_remoteTrack, remote);
    }
}

// A null track is ignored. The same track again only changes visibility and does not restart the
// monitor; a different one replaces the old and starts monitoring afresh. With the camera off the
// track is still attached to an existing tile, behind whatever placeholder is there.
void WebcamWindowController::setRemoteTrack(const media::VideoTrackPtr& track, bool cameraOn)
{
    if (!track) {
        return;
    }
    VUru::log(QStringLiteral("[WebcamWindow] setRemoteTrack: id=%1 cameraOn=%2 tiles=%3 hasRemote=%4")
                  .arg(track->trackId(), boolText(cameraOn))
                  .arg(tiles().size())
                  .arg(boolText(m_hasRemote)));
    auto* remote = tile(1);
    if (track == m_remoteTrack) {
        if (remote && cameraOn) {
            remote->removePlaceholder();
            remote->videoView()->show();
            m_monitor.stoppedShown = false;
        }
        VUru::log(QStringLiteral("[WebcamWindow] → same track, cameraOn=") + boolText(cameraOn));
        return;
    }
    if (m_remoteTrack && remote) {
        // The old track must lose the renderer before it is forgotten, or both tracks could feed
        // the same tile.
        detach(m_remoteTrack, remote);
    }
    m_remoteTrack = track;
    m_monitor.stoppedShown = false;
    if (!remote) {
        if (cameraOn) {
            VUru::log(QStringLiteral("[WebcamWindow] → showBothCameras"));
            showBothCameras();
        }
        startRemoteFrameMonitor();
        return;
    }
    attach(track, remote);
    if (cameraOn) {
        remote->videoView()->show();
        remote->removePlaceholder();
        VUru::log(QStringLiteral("[WebcamWindow] → attached to tiles[1], showing video"));
    } else {
        VUru::log(QStringLiteral("[WebcamWindow] → attached to tiles[1], camera off — keeping placeholder"));
    }
    startRemoteFrameMonitor();
}

// Covers the tile but keeps the track attached, so later frames still raise the view's count.
// lastCount takes the present count so that older frames are not mistaken for a resumed picture.
void WebcamWindowController::removeRemote()
{
    auto* remote = tile(1);
    if (!remote) {
        return;
    }
    m_monitor.stoppedShown = true;
    m_monitor.lastCount = remote->videoView()->frameCount();
    const auto peer = m_calls.primaryPeer();
    const Person person = peer.value_or(Person{QStringLiteral("Peer"), std::nullopt, QString()});
    remote->showPlaceholder(person.name, person.userId, person.avatarURL);
}

void WebcamWindowController::setRemoteMuted(bool muted)
{
    if (auto* remote = tile(1)) {
        remote->setMuted(muted);
    }
}

void WebcamWindowController::startRemoteFrameMonitor()
{
    m_monitorTimer.cancel();
    m_monitor.restart();
    const auto interval = platform::fromSeconds(RemoteFrameMonitor::interval);
    m_monitorTimer = m_clock.repeating(interval, interval, [this] { monitorTick(); });
}

void WebcamWindowController::monitorTick()
{
    auto* remote = tile(1);
    if (!remote) {
        return;
    }
    const std::uint64_t count = remote->videoView()->frameCount();
    // Read before check(), which may move lastCount on; the log line needs the old value.
    const std::uint64_t last = m_monitor.lastCount;
    const bool showsPlaceholder = remote->placeholder() != nullptr;
    const auto check = m_monitor.check(count, showsPlaceholder);
    if (check.logFrames) {
        const auto frames = framesOf(m_remoteTrack);
        const int state = m_remoteTrack ? (frames ? int(frames->readyState()) : 0) : -1;
        VUru::log(QStringLiteral("[WebcamWindow] frameMonitor: frames=%1 last=%2 trackEnabled=%3 trackState=%4 "
                                 "videoHidden=%5 alpha=%6 placeholder=%7")
                      .arg(count)
                      .arg(last)
                      .arg(boolText(m_remoteTrack && m_remoteTrack->isEnabled()))
                      .arg(state)
                      .arg(boolText(remote->videoView()->isHidden()))
                      .arg(remote->videoView()->isHidden() ? 0.0 : 1.0)
                      .arg(boolText(m_remoteTrack && showsPlaceholder)));
    }
    if (check.cover) {
        VUru::log(QStringLiteral("[WebcamWindow] frameMonitor: frames stalled for %1 checks, showing placeholder")
                      .arg(check.stalledChecks));
        removeRemote();
        // removeRemote() read the counter again and may have seen a newer frame. Going back to
        // count keeps that frame new: with 500 read above and 501 there, the next check starts
        // from 500.
        m_monitor.lastCount = count;
    }
    if (check.uncover) {
        VUru::log(
            QStringLiteral("[WebcamWindow] frameMonitor: frames resumed (count=%1), hiding placeholder").arg(count));
        remote->removePlaceholder();
        remote->videoView()->show();
    }
}

// MARK: further peers

std::optional<int> WebcamWindowController::addPeerTile(const QString& peerId, const QString& name,
                                                       const std::optional<QUrl>& avatarURL)
{
    if (const auto it = m_peerTileIndex.find(peerId); it != m_peerTileIndex.end()) {
        return it->second;
    }
    // The limit includes the local and primary tiles. At the limit nothing is added and the caller
    // gets no index.
    if (int(tiles().size()) >= WebcamLayout::maxTiles) {
        return std::nullopt;
    }
    TileView* added = m_strip.addTile();
    added->setObjectName(QStringLiteral("webcamPeerTile"));
    // The new tile is the last one, so after the two fixed tiles the first further peer gets index
    // 2.
    const int index = int(tiles().size()) - 1;
    m_peerTileIndex[peerId] = index;
    added->showPlaceholder(name, peerId, avatarURL);
    added->setNameLabel(name);
    m_strip.fit(int(tiles().size()));
    return index;
}

void WebcamWindowController::setRemoteTrackForPeer(const QString& peerId, const media::VideoTrackPtr& track,
                                                   const QString& name, const std::optional<QUrl>& avatarURL,
                                                   bool cameraOn)
{
    if (!track) {
        return;
    }
    VUru::log(QStringLiteral("[WebcamWindow] setRemoteTrackForPeer: %1 track=%2 cameraOn=%3")
                  .arg(peerId, track->trackId(), boolText(cameraOn)));
    if (!m_peerTileIndex.contains(peerId)) {
        addPeerTile(peerId, name, avatarURL);
    }
    // Looked up again because addPeerTile() adds nothing when the panel is full; the track is then
    // not stored.
    const auto it = m_peerTileIndex.find(peerId);
    if (it == m_peerTileIndex.end() || it->second < 0 || it->second >= int(tiles().size())) {
        return;
    }
    TileView* peerTile = tiles()[std::size_t(it->second)];
    if (const auto old = m_remoteTracks.find(peerId); old != m_remoteTracks.end()) {
        detach(old->second, peerTile);
    }
    m_remoteTracks[peerId] = track;
    attach(track, peerTile);
    if (cameraOn) {
        peerTile->removePlaceholder();
    }
}

void WebcamWindowController::removePeerTile(const QString& peerId)
{
    const auto it = m_peerTileIndex.find(peerId);
    if (it == m_peerTileIndex.end() || it->second < 0 || it->second >= int(tiles().size())) {
        return;
    }
    const int removed = it->second;
    TileView* peerTile = tiles()[std::size_t(removed)];
    if (const auto track = m_remoteTracks.find(peerId); track != m_remoteTracks.end()) {
        detach(track->second, peerTile);
        m_remoteTracks.erase(track);
    }
    // Entries are keyed by tile address, so this one goes with its tile; a later tile at the same
    // address would otherwise pick up the old renderer.
    m_renderers.erase(peerTile);
    m_strip.removeTile(peerTile);
    m_peerTileIndex.erase(it);
    // Tiles after the gap move one place down. With peers at 2 and 3, removing the first turns 3
    // into 2; without this a peer's video would go to the wrong tile.
    for (auto& [id, index] : m_peerTileIndex) {
        if (index > removed) {
            --index;
        }
    }
    m_strip.fit(int(tiles().size()));
}

// MARK: tracks

void WebcamWindowController::attach(const media::VideoTrackPtr& track, TileView* tile)
{
    const auto frames = framesOf(track);
    if (!frames || !tile) {
        return;
    }
    // A tile seen for the first time gets an empty entry, which is then filled. Later calls reuse
    // it, so a tile keeps one renderer whichever track feeds it.
    auto& renderer = m_renderers[tile];
    if (!renderer) {
        renderer = tile->videoView()->peerRenderer();
    }
    frames->removeRenderer(renderer); // once per track, however often it is attached
    frames->addRenderer(renderer);
}

void WebcamWindowController::detach(const media::VideoTrackPtr& track, TileView* tile)
{
    // The map entry stays for the next attach(). A null tile is not found, since attach() stores
    // none, so close() may call this without a panel.
    const auto frames = framesOf(track);
    const auto it = m_renderers.find(tile);
    if (frames && it != m_renderers.end()) {
        frames->removeRenderer(it->second);
    }
}

// MARK: closing

void WebcamWindowController::close()
{
    // Also after the user closed the window: the monitor stops and every track lets go.
    m_monitorTimer.cancel();
    m_firstFrameTimer.cancel();
    m_fadeTimer.cancel();
    // The handler is set aside so that closing the window below cannot call it, and is put back at
    // the end for the next panel.
    auto onClose = std::exchange(m_onClose, nullptr);
    detach(m_localTrack, tile(0));
    detach(m_remoteTrack, tile(1));
    for (const auto& [peerId, track] : m_remoteTracks) {
        if (const auto it = m_peerTileIndex.find(peerId); it != m_peerTileIndex.end()) {
            detach(track, tile(std::size_t(std::max(0, it->second))));
        }
    }
    m_remoteTracks.clear();
    m_peerTileIndex.clear();
    // Renderers go only after the detach() calls above, which look them up here.
    m_renderers.clear();
    m_muteObserver.reset();
    m_localTrack.reset();
    m_remoteTrack.reset();
    m_strip.clear();
    m_fading.clear();
    m_isInPreviewMode = false;
    m_hasRemote = false;
    m_panelShown = false;
    // Moving the window out first leaves m_window null, so a nested close() finds no window to
    // close again.
    if (auto window = std::move(m_window)) {
        window->closeFromOwner();
        // It may be inside its own close handling now.
        window.release()->deleteLater();
    }
    m_onClose = std::move(onClose);
}

void WebcamWindowController::panelWindowClosedByUser()
{
    // The window, tiles and tracks stay until close(). The flag is cleared first so that
    // hasPanel() is already false inside the handler.
    m_panelShown = false;
    if (m_onClose) {
        auto handler = m_onClose; // the handler may replace or drop this controller's handlers
        handler();
    }
}

} // namespace vornix::webcam
