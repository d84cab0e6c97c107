/*
 * Runs this side's camera and the one panel that shows it beside the peers' cameras. The local
 * camera goes from off through a preview to live the first time, and from off straight to live
 * after that, with m_hasActivated keeping the difference. Remote tracks go to the panel, or wait
 * in m_pending until one is made. m_trackedClients records which connection of each peer already
 * has the local track, so a re-made connection gets it again. Callbacks that can outlive this
 * object are tied to m_alive.
 */
#include "VornixCore/session/WebcamDesk.h"

#include "Platform/Log.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/webcam/WebcamManager.h"

namespace vornix::session {

namespace kinds = events::kinds;

namespace {
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A missing track is accepted, so callers can pass on whatever the camera returns.
void setTrackEnabled(const std::shared_ptr<media::FrameVideoTrack>& track, bool enabled)
{
    if (track) {
        track->setEnabled(enabled);
    }
}
} // namespace

QString webcamStateName(WebcamState state)
{
    switch (state) {
    case WebcamState::off: return QStringLiteral("off");
    case WebcamState::previewing: return QStringLiteral("previewing");
    case WebcamState::live: return QStringLiteral("live");
    }
    // Reached only by a value outside the enumerators, which the switch leaves without a case.
    return QStringLiteral("off");
}

WebcamDesk::WebcamDesk(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                       callflow::PresenceManager& presence, LocalCamera& camera, WebcamPanelFactory& panels,
                       std::shared_ptr<events::SessionEventSink> eventSink, platform::NotificationCenter& center,
                       platform::Clock& clock, ShareState& share, InCallState& inCall)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_presence(presence)
    , m_cameraProvider(camera)
    , m_panels(panels)
    , m_eventSink(std::move(eventSink))
    , m_center(center)
    , m_clock(clock)
    , m_share(share)
    , m_inCall(inCall)
{
}

WebcamDesk::~WebcamDesk()
{
    // The camera is held by plain pointer and belongs to its provider, so the callback that
    // captures this object is taken off it here.
    if (m_window) {
        m_window->close();
    }
    if (m_camera) {
        m_camera->onCameraAccessGranted = nullptr;
    }
}

media::WebcamManager& WebcamDesk::camera()
{
    // Fetched from the provider at first use and kept. Code that must not fetch it just to clean
    // up, such as teardown, tests m_camera instead of calling this.
    if (!m_camera) {
        m_camera = &m_cameraProvider.camera();
    }
    return *m_camera;
}

// MARK: the local camera

void WebcamDesk::toggleWebcam()
{
    if (m_peerStore.count() == 0) {
        return;
    }
    VUru::log(QStringLiteral("[Session] toggleWebcam: current state=%1 hasActivated=%2")
                  .arg(webcamStateName(m_state), boolText(m_hasActivated)));
    // Both previewing and live count as on, so a toggle during the preview turns the camera off.
    // From off, the first use goes through the preview and later ones return straight to live.
    if (m_state != WebcamState::off) {
        disableWebcam();
    } else if (!m_hasActivated) {
        startWebcamPreview();
    } else {
        reEnableWebcam();
    }
}

void WebcamDesk::startWebcamPreview()
{
    // Asked again although toggleWebcam has checked, because the access callback below also calls
    // this method, possibly after the last peer has left.
    if (m_peerStore.count() == 0) {
        return;
    }
    const auto track = camera().createWebcamTrack();
    if (!track) {
        std::weak_ptr<int> alive = m_alive;
        // The preview starts over from the top once access is granted. The weak pointer guards
        // against a grant that comes after this object has gone.
        camera().onCameraAccessGranted = [this, alive] {
            if (!alive.expired()) {
                startWebcamPreview();
            }
        };
        platform::Log::print(QStringLiteral("[Session] Webcam track not ready (permission pending or denied)"));
        VUru::log(QStringLiteral("[Session] webcam preview deferred — track not ready (permission pending or "
                                 "denied); retries on grant"));
        return;
    }
    camera().start();
    // Closing puts the remote tracks shown so far into m_pending, and applyPendingRemoteWebcam
    // below hands them to the new panel. That call therefore has to wait until m_window is set.
    closeExistingWebcamWindow();
    auto panel = makePanel();
    if (panel) {
        panel->setLocalTrack(track);
        panel->showLocalOnly();
        panel->enterPreviewMode();
        // The primary peer gets its placeholder at once, so its place is filled before a remote
        // track arrives.
        if (const auto& primary = m_callFlow.primaryPeerId()) {
            panel->showRemotePlaceholder(label(*primary), avatarURL(*primary), *primary);
        }
    }
    m_window = std::move(panel);
    m_state = WebcamState::previewing;
    applyPendingRemoteWebcam();
    callStateChanged();
}

void WebcamDesk::activateWebcam()
{
    // The panel's activate handler can arrive here without a track, so one is made and given to
    // the panel before going live. If none can be made, the check below returns with state and
    // peers unchanged.
    if (!camera().webcamTrack() && m_peerStore.count() > 0) {
        if (const auto made = camera().createWebcamTrack()) {
            camera().start();
            if (m_window) {
                m_window->setLocalTrack(made);
                m_window->showLocalCamera();
            }
        } else {
            VUru::log(QStringLiteral("[Session] activateWebcam: could not create a webcam track (permission denied?)"));
        }
    }
    const auto track = camera().webcamTrack();
    if (!track || m_peerStore.count() == 0) {
        return;
    }
    VUru::log(
        QStringLiteral("[Session] activateWebcam: trackId=%1 peers=%2").arg(track->trackId()).arg(m_peerStore.count()));
    VUru::log(QStringLiteral("[E2E] webcamEnabled"));
    m_eventSink->log(kinds::WebcamChange{true, camera().isBlurEnabled()});
    // The track goes on each connection before the prompt is sent, as the prompt makes the other
    // side look for a remote track.
    for (const auto& session : m_peerStore.all()) {
        addTrackTo(*session->client(), session->peerId().rawValue);
    }
    m_inCall.markFeature(webcamFeature);
    m_eventSink->log(kinds::FeatureUsed{QStringLiteral("webcam")});
    if (m_window) {
        m_window->exitPreviewMode();
    }
    m_state = WebcamState::live;
    // From here until teardown, switching the camera on again skips the preview.
    m_hasActivated = true;
    sendWebcamPrompt();
    callStateChanged();
}

void WebcamDesk::disableWebcam()
{
    // During a preview the track has not been announced to the peers, so only a live camera sends
    // the stop message.
    if (m_state == WebcamState::live) {
        sendToEveryPeer(collaboration::DataChannelMessage(collaboration::WebcamStopped{}).toJSON());
    }
    camera().stop();
    setTrackEnabled(camera().webcamTrack(), false);
    m_eventSink->log(kinds::WebcamChange{false, false});
    if (m_window) {
        m_window->updateCameraState(false);
    }
    VUru::log(QStringLiteral("[Session] Webcam disabled (track stays, camera warm)"));
    VUru::log(QStringLiteral("[E2E] webcamDisabled"));
    // A panel that shows a remote camera stays open with just the local picture hidden; otherwise
    // the panel goes too.
    if (m_window && m_window->hasPanel() && m_window->hasRemote()) {
        m_window->hideLocalCamera();
        VUru::log(QStringLiteral("[Session] Webcam off but keeping window (remote still active)"));
    } else {
        camera().stop();
        dropWindow();
    }
    m_state = WebcamState::off;
    callStateChanged();
}

void WebcamDesk::reEnableWebcam()
{
    sendWebcamPrompt();
    camera().start();
    const auto track = camera().webcamTrack();
    // disableWebcam left this track disabled but did not take it off the connections, so enabling
    // it resumes the picture there.
    setTrackEnabled(track, true);
    // The track stayed on every connection it was put on; one made since then has none yet.
    for (const auto& session : m_peerStore.all()) {
        const QString peerId = session->peerId().rawValue;
        const auto it = m_trackedClients.find(peerId);
        // Connections are told apart by serial, not by peer id alone. If a peer was recorded with
        // serial 4 and its connection now has serial 9, the track is added again; with 4 still in
        // use nothing is added.
        if (it == m_trackedClients.end() || it->second != session->client()->serial()) {
            addTrackTo(*session->client(), peerId);
        }
    }
    if (m_window) {
        m_window->updateCameraState(true);
    }
    VUru::log(QStringLiteral("[Session] Webcam re-enabled (instant, camera warm)"));
    m_eventSink->log(kinds::WebcamChange{true, camera().isBlurEnabled()});
    if (m_window) {
        m_window->showLocalCamera();
    } else {
        // No panel was left open, so one is built without preview mode, and the remote tracks that
        // waited are then put on it.
        reopenWebcamWindow();
        applyPendingRemoteWebcam();
    }
    m_state = WebcamState::live;
    callStateChanged();
}

void WebcamDesk::addTrackTo(media::WebRTCClientProtocol& client, const QString& peerId)
{
    // Without a track nothing is recorded either, so reEnableWebcam will still see this connection
    // as lacking one.
    if (const auto track = camera().webcamTrack()) {
        client.addWebcamTrack(track);
        m_trackedClients[peerId] = client.serial();
    }
}

void WebcamDesk::attachToNewPeer(media::WebRTCClientProtocol& client, const QString& peerId)
{
    // A peer that joins during a preview gets nothing yet; activateWebcam adds the track for
    // everyone in the store when the camera goes live.
    if (m_state != WebcamState::live) {
        return;
    }
    VUru::log(QStringLiteral("[Session] Adding webcam track for peer %1 (webcam live)").arg(peerId));
    addTrackTo(client, peerId);
}

void WebcamDesk::sendWebcamPrompt()
{
    if (m_peerStore.count() == 0) {
        return;
    }
    sendToEveryPeer(collaboration::DataChannelMessage(collaboration::WebcamPrompt{}).toJSON());
    platform::Log::print(QStringLiteral("[Session] Sent webcam prompt to %1 peer(s)").arg(m_peerStore.count()));
}

void WebcamDesk::sendToEveryPeer(const QByteArray& message)
{
    for (const auto& session : m_peerStore.all()) {
        session->client()->sendData(message);
    }
}

void WebcamDesk::callStateChanged()
{
    m_center.post(vornixCallStateChanged);
}

// MARK: the panel

std::unique_ptr<WebcamPanel> WebcamDesk::makePanel()
{
    auto panel = m_panels.makePanel();
    if (!panel) {
        return nullptr;
    }
    std::weak_ptr<int> alive = m_alive;
    // With the camera off the panel is showing remote cameras only, so closing it just drops the
    // window. With the camera on, closing the panel turns the camera off, since toggleWebcam takes
    // any state but off to disableWebcam.
    panel->setOnClose([this, alive] {
        if (alive.expired()) {
            return;
        }
        if (m_state == WebcamState::off) {
            dropWindow();
        } else {
            toggleWebcam();
        }
    });
    panel->setOnActivate([this, alive] {
        if (!alive.expired()) {
            activateWebcam();
        }
    });
    return panel;
}

void WebcamDesk::reopenWebcamWindow()
{
    // Saves the shown remote tracks first; the caller must run applyPendingRemoteWebcam afterwards
    // to bring them back.
    closeExistingWebcamWindow();
    auto panel = makePanel();
    if (panel) {
        if (const auto track = camera().webcamTrack()) {
            panel->setLocalTrack(track);
        }
        panel->showLocalOnly();
        if (const auto& primary = m_callFlow.primaryPeerId()) {
            panel->showRemotePlaceholder(label(*primary), avatarURL(*primary), *primary);
        }
    }
    m_window = std::move(panel);
}

void WebcamDesk::openRemoteOnlyWebcamWindow()
{
    // An open panel is kept, whatever it shows. The local place of a new one gets a placeholder,
    // as this path does not start the camera.
    if (m_window) {
        return;
    }
    auto panel = makePanel();
    if (panel) {
        panel->showLocalOnly();
        panel->showLocalPlaceholder();
    }
    m_window = std::move(panel);
}

void WebcamDesk::closeExistingWebcamWindow()
{
    if (!m_window) {
        return;
    }
    VUru::log(QStringLiteral("[Session] closing an existing webcam window before replacing it"));
    // The next panel shows every remote camera again.
    for (const auto& session : m_peerStore.all()) {
        // A peer without a remote track is skipped, which leaves an entry already waiting for it
        // untouched.
        if (auto track = session->client()->remoteWebcamTrack()) {
            m_pending[session->peerId().rawValue] = std::move(track);
        }
    }
    dropWindow();
}

void WebcamDesk::dropWindow()
{
    if (!m_window) {
        return;
    }
    // Moving the pointer out empties m_window before close runs, so a close handler that calls
    // dropWindow again finds nothing to drop.
    std::shared_ptr<WebcamPanel> dying(std::move(m_window));
    dying->close();
    // The panel may be running its own close handler now: it goes on a later turn.
    m_clock.post(platform::Duration::zero(), [dying] {});
}

void WebcamDesk::applyPendingRemoteWebcam()
{
    // The map is emptied before the tracks are handed out, so none is applied twice. Without a
    // window the tracks taken here are let go.
    auto pending = std::exchange(m_pending, {});
    if (!m_window) {
        return;
    }
    for (const auto& [peerId, track] : pending) {
        const bool cameraOn = peerCameraOn(peerId);
        // The primary peer has the panel's main remote place, while others get a tile of their own
        // with a label and avatar.
        if (isPrimary(peerId)) {
            m_window->setRemoteTrack(track, cameraOn);
        } else {
            m_window->setRemoteTrackForPeer(peerId, track, label(peerId), avatarURL(peerId), cameraOn);
        }
    }
}

// MARK: the peers' cameras

void WebcamDesk::remoteWebcamTrackReceived(media::WebRTCClientProtocol& client, const media::VideoTrackPtr& track)
{
    if (!track) {
        return;
    }
    const auto peerId = m_peerStore.peerIdOf(client);
    // A client that is not in the store is treated as primary here, whereas
    // handleWebcamDataMessage treats it as not primary.
    const bool primary = !peerId || isPrimary(peerId);
    // A connection with a pre-negotiated webcam does not open a panel by itself; its track waits
    // in m_pending if none is open.
    if (!m_window && !client.hasPreNegotiatedWebcam()) {
        openRemoteOnlyWebcamWindow();
    }
    if (!primary) {
        if (!m_window) {
            m_pending[*peerId] = track;
            return;
        }
        m_window->setRemoteTrackForPeer(*peerId, track, label(*peerId), avatarURL(*peerId), peerCameraOn(*peerId));
        return;
    }
    if (!m_window) {
        // Keyed by the client's own id, because the store may have given none on this path.
        m_pending[client.peerId().rawValue] = track;
        return;
    }
    // A client the store does not know has no camera flag to read, so its camera counts as off.
    m_window->setRemoteTrack(track, peerId && peerCameraOn(*peerId));
}

bool WebcamDesk::handleWebcamDataMessage(const QByteArray& data, media::WebRTCClientProtocol& client)
{
    // Data that does not decode, or holds a message other than the two below, returns false, which
    // tells the caller it was not handled here.
    const auto message = collaboration::DataChannelMessage::decode(data);
    if (!message) {
        return false;
    }
    const auto peerId = m_peerStore.peerIdOf(client);
    const bool primary = peerId && isPrimary(peerId);
    if (std::holds_alternative<collaboration::WebcamStopped>(message->value)) {
        m_eventSink->log(kinds::Warning{QStringLiteral("webcam"), QStringLiteral("Received: webcam-stopped")});
        VUru::log(QStringLiteral("[Session] Remote stopped webcam — from=%1 isPrimary=%2")
                      .arg(peerId.value_or(QStringLiteral("unknown")), boolText(primary)));
        // The flag changes at once, while the panel follows on a later turn. Whether the peer is
        // primary was settled on arrival and is carried along, so a change of primary in between
        // does not redirect the removal.
        setCameraOn(false, peerId);
        later(m_clock, m_alive, [this, primary, peerId] {
            if (!m_window) {
                return;
            }
            if (primary) {
                m_window->removeRemote();
            } else if (peerId) {
                m_window->removePeerTile(*peerId);
            }
        });
        return true;
    }
    if (std::holds_alternative<collaboration::WebcamPrompt>(message->value)) {
        m_eventSink->log(kinds::Warning{QStringLiteral("webcam"), QStringLiteral("Received: webcam-prompt")});
        VUru::log(QStringLiteral("[Session] Remote activated webcam — webcamState=%1 hasActivated=%2")
                      .arg(webcamStateName(m_state), boolText(m_hasActivated)));
        setCameraOn(true, peerId);
        // The client is found again on the later turn: it may have left the call by then.
        const QString clientPeerId = client.peerId().rawValue;
        const std::uint64_t serial = client.serial();
        later(m_clock, m_alive, [this, clientPeerId, serial] {
            const auto session = m_peerStore.session(clientPeerId);
            // The same peer may be back on a new connection by now, and a prompt from the old one
            // must not act on it.
            if (!session || session->client()->serial() != serial) {
                return;
            }
            auto& sender = *session->client();
            VUru::log(QStringLiteral("[E2E] webcamPromptApplied peerId=") + clientPeerId);
            // Stored before the toggle, because the preview it may start hands the waiting tracks
            // to its new panel.
            if (auto track = sender.remoteWebcamTrack()) {
                m_pending[clientPeerId] = std::move(track);
            }
            // A first prompt opens this side's preview, not a live camera. Someone who has already
            // been live in this call and switched off is left alone.
            if (m_state == WebcamState::off && !m_hasActivated) {
                toggleWebcam();
            }
            sender.deliverRemoteWebcamTrack();
        });
        return true;
    }
    return false;
}

void WebcamDesk::setCameraOn(bool on, const std::optional<QString>& peerId)
{
    // An unknown or empty id changes nothing; an id without a session is only logged.
    if (!peerId || peerId->isEmpty()) {
        return;
    }
    if (const auto session = m_peerStore.session(*peerId)) {
        session->cameraOn = on;
    }
    VUru::log(QStringLiteral("[Session] cameraOn=%1 for %2").arg(boolText(on), *peerId));
}

void WebcamDesk::peerConnected(media::WebRTCClientProtocol& client)
{
    // Without a panel there is nothing to fill, and a panel made later asks for the primary peer's
    // placeholder itself.
    if (!m_window) {
        return;
    }
    const auto peerId = m_peerStore.peerIdOf(client);
    if (!peerId) {
        return;
    }
    if (isPrimary(peerId)) {
        m_window->showRemotePlaceholder(label(*peerId), avatarURL(*peerId), *peerId);
    } else {
        m_window->addPeerTile(*peerId, label(*peerId), avatarURL(*peerId));
    }
}

void WebcamDesk::peerRemoved(const QString& peerId)
{
    // Both records go with the peer, so a waiting track is not shown after it has left and a
    // return starts with no connection marked as having the local track.
    m_pending.erase(peerId);
    m_trackedClients.erase(peerId);
    if (m_window && !isPrimary(peerId)) {
        m_window->removePeerTile(peerId);
    }
}

void WebcamDesk::remoteMuteChanged(const QString& peerId, bool muted)
{
    // Only the primary peer's mute state reaches the panel; changes from other peers are ignored
    // here.
    if (m_window && isPrimary(peerId)) {
        m_window->setRemoteMuted(muted);
    }
}

// MARK: active media

void WebcamDesk::announceActiveMedia(media::WebRTCClientProtocol& client)
{
    announceActiveMedia(client, client.peerId().rawValue);
}

void WebcamDesk::requestActiveMedia(media::WebRTCClientProtocol& client)
{
    requestActiveMedia(client, client.peerId().rawValue);
}

void WebcamDesk::dataChannelsOpened(media::WebRTCClientProtocol& client)
{
    const QString peerId = client.peerId().rawValue;
    // Passing false leaves the sharing status out, so at this point only a live webcam is
    // announced. The request that follows asks the peer for its own media state.
    announceActiveMedia(client, peerId, false);
    requestActiveMedia(client, peerId);
}

void WebcamDesk::announceActiveMedia(media::ChannelsRole& channels, const QString& peerId, bool withSharing)
{
    const bool sharing = withSharing && m_share.isSharing();
    const bool live = m_state == WebcamState::live;
    // Tested before the channels, so a side with nothing to announce does not log a deferral.
    if (!sharing && !live) {
        return;
    }
    const bool control = channels.controlChannelReady();
    const bool latency = channels.latencyChannelReady();
    // Both channels must be open even for the webcam prompt alone. With control open and latency
    // closed nothing is sent, and the method keeps no note to try again: a later call has to do
    // it.
    if (!control || !latency) {
        VUru::log(QStringLiteral("[Session] announceActiveMedia deferred — channels not open for %1 (control=%2 "
                                 "latency=%3)")
                      .arg(peerId, boolText(control), boolText(latency)));
        return;
    }
    if (sharing) {
        VUru::log(QStringLiteral("[Session] announceActiveMedia: sharing-status → ") + peerId);
        m_share.sendSharingStatus(true, channels);
    }
    if (live) {
        VUru::log(QStringLiteral("[Session] announceActiveMedia: webcam-prompt → ") + peerId);
        channels.sendData(collaboration::DataChannelMessage(collaboration::WebcamPrompt{}).toJSON());
    }
}

void WebcamDesk::requestActiveMedia(media::ChannelsRole& channels, const QString& peerId)
{
    const bool control = channels.controlChannelReady();
    const bool latency = channels.latencyChannelReady();
    // The same rule as for announcing: one closed channel is enough to send nothing, and another
    // call is needed once both are open.
    if (!control || !latency) {
        VUru::log(QStringLiteral("[Session] requestActiveMedia deferred — channels not open for %1 (control=%2 "
                                 "latency=%3)")
                      .arg(peerId, boolText(control), boolText(latency)));
        return;
    }
    VUru::log(QStringLiteral("[Session] requestActiveMedia → ") + peerId);
    channels.sendData(collaboration::DataChannelMessage(collaboration::RequestMediaState{}).toJSON());
}

// MARK: end of the call

void WebcamDesk::teardown()
{
    // The pointer is tested directly so that ending a call in which the camera was not used does
    // not fetch one. The callback is cleared first, so a late grant cannot start a preview after
    // the call.
    if (m_camera) {
        m_camera->onCameraAccessGranted = nullptr;
        m_camera->teardown();
    }
    dropWindow();
    m_pending.clear();
    m_trackedClients.clear();
    m_state = WebcamState::off;
    // The next call begins with the preview again.
    m_hasActivated = false;
}

void WebcamDesk::releaseCamera()
{
    if (m_camera) {
        // Cleared while the pointer is still held, since the camera cannot be reached through it
        // afterwards. A later camera() call asks the provider again.
        m_camera->onCameraAccessGranted = nullptr;
    }
    m_camera = nullptr;
}

// MARK: names

QString WebcamDesk::label(const QString& peerId) const
{
    const auto session = m_peerStore.session(peerId);
    // A peer without a session still gets a label, from the unknown identity and the contact's
    // name.
    const auto identity = session ? session->identity : peer::PeerIdentity::unknown();
    return identity.label(m_presence.contactName(peerId));
}

std::optional<QUrl> WebcamDesk::avatarURL(const QString& peerId) const
{
    for (const auto& contact : m_presence.allFriends()) {
        if (contact.id == peerId) {
            return contact.avatarURL;
        }
    }
    return std::nullopt;
}

bool WebcamDesk::peerCameraOn(const QString& peerId) const
{
    const auto session = m_peerStore.session(peerId);
    // No session reads the same as a camera that is off.
    return session && session->cameraOn;
}

bool WebcamDesk::isPrimary(const std::optional<QString>& peerId) const
{
    const auto& primary = m_callFlow.primaryPeerId();
    // Both ids must be present, so an unknown peer does not match a call that has no primary yet.
    return peerId && primary && *peerId == *primary;
}

} // namespace vornix::session
