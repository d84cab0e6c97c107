/*
 * Builds the parts of a calling session, hands each one references to those it needs, and then
 * stands between them while calls run. A part that needs something from the rest calls back
 * through a small private interface this class implements, and the method here passes the request
 * on. The constructor's order follows the references: a part is made after those it dereferences.
 * State of a single call sits in the context held by `m_running`, which callBegan() makes and
 * resetConnectionState() or the destructor ends, so methods that use it first ask whether a call
 * runs. Teardown is cut into steps here that the teardown executor calls back.
 */
#include "VornixCore/session/SessionWiring.h"

#include "Platform/CursorSource.h"

#include "Platform/InputInjector.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/SleepWatcher.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionClientEvents.h"
#include "VornixCore/stats/VideoQuality.h"

namespace vornix::session {

// Called from the first member initialiser, so the check has run before the members after `m_deps`
// dereference the clock, the account and the other pointers.
SessionDependencies SessionWiring::checked(SessionDependencies dependencies)
{
    dependencies.check();
    return dependencies;
}

// Members are initialised in the order the header declares them, not the order listed here:
// `m_deps` must stay declared first, and `m_multiPeer` before the call flow that takes it. With no
// user signed in, presence starts with a null QString as its user id.
SessionWiring::SessionWiring(SessionDependencies dependencies, signaling::WebSocketSignalingDelegate& signalingDelegate)
    : m_deps(checked(std::move(dependencies)))
    , m_clock(*m_deps.clock)
    , m_center(*m_deps.center)
    , m_account(*m_deps.account)
    , m_ringtone(*m_deps.ringtone)
    , m_windows(*m_deps.windows)
    , m_displaySleep(std::make_unique<DisplaySleepHold>(*m_deps.displaySleep))
    , m_multiPeer(m_account)
    , m_callFlow(m_multiPeer, m_clock)
    , m_presence(m_account.currentUserId().value_or(QString()), m_center)
    , m_diagLog(InputDiagLog::defaultPath(), m_clock)
{
    // Parts hold this wiring; it owns every collaborator, so none outlives it. Each collaborator is
    // made after the owners of the roles it takes.
    wireServer(signalingDelegate);
    // This run of calls cannot be reordered. Teardown dereferences the server, the display watch
    // made by wireHostShare() dereferences teardown, the in-call actions dereference the host
    // share, and the webcam desk takes both the share and the actions. A step moved up would
    // dereference an empty unique_ptr.
    wireTeardown();
    wireHostShare();
    wireInCallActions();
    wireWebcam();
    // When the dependencies hold a ready negotiation, it is used as given and stays owned by
    // whoever gave it. `m_rack` is then empty for the life of the wiring, which is why
    // remakeConnection() and the client events below test it. The given pointer must not be null,
    // since the next steps dereference it.
    if (auto* const* given = std::get_if<PeerNegotiation*>(&m_deps.negotiation)) {
        m_negotiation = *given;
    } else {
        // The cast to the interface has to be written here: the base is private, so code inside
        // make_unique could not convert `*this` by itself. The same holds for the other casts of
        // this kind in the wire methods.
        m_rack = std::make_unique<PeerRack>(m_callFlow, *m_peerStore, m_account, m_deps.eventSink, m_edgeLedger,
                                            m_presence, *m_teardown, *m_hostShare, *m_actions, *m_server,
                                            static_cast<PeerRackFollowUps&>(*this), *m_webcam, m_callChannels, m_clock);
        m_negotiation = m_rack.get();
    }
    m_callFlow.setMembership(m_peerStore);

    wireCallDesk();
    // The desk hears the call flow from the start: the call's context is made as the flow goes
    // under way.
    m_callFlow.setDelegate(m_desk);
    // Made ahead of the signal router, which takes the knock desk by reference.
    m_knocks = std::make_unique<KnockDesk>(m_callFlow, *m_deps.knockQueue);
    m_router = std::make_unique<SignalRouter>(m_callFlow, *m_peerStore, m_presence, *m_negotiation, m_ringtone,
                                              m_windows, *m_knocks, m_clock, m_center);
    m_statsLog = std::make_unique<CallStatsLog>(*m_peerStore, m_callFlow, *m_hostShare, *m_webcam, m_clock);

    m_presenceWatch = std::make_unique<PresenceWatch>(m_callFlow, *m_peerStore, m_presence, m_ringtone, m_windows,
                                                      *m_teardown, *m_server, m_clock);

    // The gate can call back into this wiring before wireRemoteControl() has made the control
    // desk, so hasControllingPeer() allows for `m_control` being empty. The gate in turn has to
    // exist first because the control desk takes it.
    m_accessibility = std::make_unique<RemoteControlAccessibility>(
        static_cast<AccessibilityFollowUps&>(*this), *m_deps.injectionTrust, *m_deps.permissionPrompts, m_clock);
    m_pointer = std::make_unique<RemotePointerDesk>(*m_peerStore, m_callFlow, m_presence, m_deps.hostOverlays, m_clock);
    wireRemoteControl();
    wireRoom();
    m_clipboard = std::make_unique<collaboration::ClipboardExchange>(
        std::make_shared<collaboration::ClipboardSync>(m_deps.clipboard), *m_peerStore, m_deps.eventSink, *m_hostShare,
        *m_actions, *m_desk, m_clock);
    // These three come late because they draw on nearly all that was made above. The channel
    // router is the last of them: its handlers include the viewer share status from
    // wireViewerSide(), the two consent and control desks, the pointer desk and the clipboard.
    wireConnectionEvents();
    wireViewerSide();
    wireChannelRouter();
    // The client delegate is made just for the wiring's own rack. It holds references to the
    // collaborators, so it can be built only once the last of them, the channel router, exists.
    if (m_rack) {
        m_clientEvents =
            std::make_shared<SessionClientEvents>(SessionClientEvents::Collaborators{.peerStore = *m_peerStore,
                                                                                     .callFlow = m_callFlow,
                                                                                     .server = *m_server,
                                                                                     .teardown = *m_teardown,
                                                                                     .connections = *m_connections,
                                                                                     .channels = *m_channels,
                                                                                     .viewerShare = *m_viewerShare,
                                                                                     .hostShare = *m_hostShare,
                                                                                     .webcam = *m_webcam,
                                                                                     .clipboard = *m_clipboard,
                                                                                     .ink = *m_inkDesk,
                                                                                     .actions = *m_actions,
                                                                                     .room = *m_room,
                                                                                     .eventSink = m_deps.eventSink});
        m_rack->setClientDelegate(m_clientEvents);
    }
    // Registered at the end, so that a sleep or wake notification finds the server connection and
    // the rest in place.
    if (m_deps.registerObservers) {
        registerObservers();
    }
}

SessionWiring::~SessionWiring()
{
    // The call flow must not call into the desk or the signalling client while they go.
    m_callFlow.setDelegate({});
    m_callFlow.setSignaling({});
    // The call's control reads the share's state as it ends, so it ends first; then the share lets
    // go of the capture it steers, and then what is left of a call goes.
    if (auto* call = m_running.get()) {
        // Done while `m_hostShare` still exists; resetting the share first would leave the
        // control's ending with no share to read. After this body the remaining members are
        // destroyed in reverse order of declaration, so moving a declaration in the header changes
        // the shutdown order too.
        call->endControl();
    }
    m_hostShare.reset();
    m_running.end();
    releaseWebcam();
}

void SessionWiring::wireCallDesk()
{
    m_desk = std::make_shared<CallDesk>(m_callFlow, *m_peerStore, m_presence, m_account, m_missedCallTracker,
                                        m_ringtone, m_windows, *m_negotiation, *m_deps.automation, *m_teardown,
                                        *m_server, static_cast<CallDeskFollowUps&>(*this), m_clock, m_center);
}

void SessionWiring::announceMeetingReady(const QString& sessionId)
{
    meetingReady().announce(sessionId);
}

void SessionWiring::callBegan()
{
    // The context gets references to parts owned here. The control desk and the pointer desk are
    // made after the call flow has its delegate, so the flow must not go under way until the
    // constructor has returned.
    m_running.begin(CallContext::Parts{.share = *m_share,
                                       .mask = m_deps.appMask,
                                       .latency = m_latency,
                                       .channels = m_callChannels,
                                       .control = *m_control,
                                       .peerStore = *m_peerStore,
                                       .pointer = *m_pointer,
                                       .overlays = *m_deps.hostOverlays,
                                       .hostInk = m_hostInkManager,
                                       .center = m_center,
                                       .clock = m_clock});
}

void SessionWiring::callConnected()
{
    m_statsLog->start();
    const auto& config = events::TestModeConfig::shared();
    // Automated calls start muted: machines on one desk would otherwise hear each other.
    if (config.isAutomated() && !m_actions->isMuted()) {
        // This flips the state rather than setting it, so the isMuted() test above is needed:
        // without it a call that was already muted would be unmuted.
        m_actions->toggleMute();
    }
    // A run that places its own call shares at once, so an unattended pair shows a picture.
    if (config.isAutoCall() && !isSharing()) {
        VUru::log(QStringLiteral("[AutoCall] Auto-starting screen share"));
        m_hostShare->startScreenShare(std::nullopt);
    }
    m_autoWebcam->callConnected();
    m_firstCall->celebrateFirstCallIfNeeded();
}

void SessionWiring::callIdle()
{
    m_autoWebcam->callIdle();
    // Tests the pointer instead of calling meetingReady(), which would create an announcer just to
    // cancel it.
    if (m_meetingReady) {
        m_meetingReady->cancel();
    }
    m_knocks->callBecameIdle();
}

void SessionWiring::wireServer(signaling::WebSocketSignalingDelegate& signalingDelegate)
{
    // The bound clients come first because the server connection takes them by reference. Both
    // calls use `signalingDelegate` or `*this` only as references, so neither is copied.
    m_signalingClients = std::make_unique<BoundSignalingClients>(*m_deps.makeSignalingClient, signalingDelegate);
    m_server =
        std::make_unique<ServerConnection>(m_account, *m_deps.sessionLogs, m_presence, m_callFlow, *m_signalingClients,
                                           static_cast<ServerFollowUps&>(*this), m_clock, m_center);
}

// A ringing call is turned down through the desk, while one being placed or under way goes through
// the full teardown with no departing peer named. In other states nothing happens, so callers need
// not check for a call first.
void SessionWiring::stopCall(const QString& reason)
{
    const auto& state = m_callFlow.callState();
    if (state.isRinging()) {
        m_desk->rejectIncomingCall(std::nullopt);
    } else if (state.isInviting() || state.isActive()) {
        endSession(reason, std::nullopt);
    }
}

void SessionWiring::friendsRefreshed()
{
    prefetchAvatars();
    m_desk->initAutoTestIfNeeded();
}

void SessionWiring::prefetchAvatars()
{
    // Friends without an avatar are skipped and repeated URLs are kept. With three friends, one of
    // them lacking an avatar, and a signed-in user who has one, the list holds three entries: two
    // friends, then the user.
    QList<QUrl> urls;
    for (const auto& f : m_presence.allFriends()) {
        if (f.avatarURL) {
            urls.push_back(*f.avatarURL);
        }
    }
    if (const auto me = m_account.currentUser(); me && me->avatarURL) {
        urls.push_back(*me->avatarURL);
    }
    m_deps.avatars->prefetch(urls);
}

void SessionWiring::registerObservers()
{
    // Kept as a member because the relay must live as long as the observers below that depend on
    // its notifications. Their lambdas capture `this`, so the observers are members as well.
    m_sleepWake = std::make_unique<signaling::SleepWakeManager>(std::make_unique<platform::SleepWatcher>());
    m_observers.emplace_back(
        vornixSystemWillSleep,
        [this](const platform::Notification&) {
            // A restore still waiting is dropped before the server handles sleep, so that it does
            // not try to connect while the connection is being put down. The wake handler starts
            // the loop again.
            cancelRestoreLoop();
            m_server->handleSystemSleep();
        },
        m_center);
    m_observers.emplace_back(
        vornixSystemDidWake,
        [this](const platform::Notification&) {
            platform::Log::print(QStringLiteral("[Session] System woke — reconnecting"));
            // The network may not be back yet: the loop keeps trying where one attempt would give up.
            m_deps.restoreLoop->start();
        },
        m_center);
}

signaling::SignalingProtocol* SessionWiring::signaling() const
{
    // There may be no client, so callers must handle null. The result belongs to the client and is
    // borrowed, not owned.
    auto* client = m_server->signaling();
    return client ? &client->protocol() : nullptr;
}

void SessionWiring::subscriptionChanged(bool subscribed)
{
    // On a confirmed subscription the announcer hears first, if one was ever made, then a waiting
    // restore is cancelled, and the server connection is told last. On a loss just the server
    // connection is told, and a running restore loop is left to go on.
    if (subscribed && m_meetingReady) {
        m_meetingReady->signalingDidSubscribe();
    }
    if (subscribed)
        cancelRestoreLoop(); // connected: a restore still waiting would only connect again
    m_server->subscriptionChanged(subscribed);
}

MeetingReadyAnnouncer& SessionWiring::meetingReady()
{
    if (!m_meetingReady) {
        // Declared after the server connection it sends through, so it goes first.
        m_meetingReady = std::make_unique<MeetingReadyAnnouncer>(*m_server);
    }
    return *m_meetingReady;
}

media::WebRTCClientPtr SessionWiring::makePeerClient(const QString& peerId, bool isHost,
                                                     callflow::PeerClientKind remoteClient)
{
    // The factory can return nothing, and that null is passed on to the rack, so it must be
    // checked there.
    auto client = media::WebRTCClientFactory::make();
    if (!client) {
        return nullptr;
    }
    // A missing call is logged but does not stop the set-up: the client is still configured and
    // returned.
    if (!m_running.get()) {
        // The rack makes connections only for a call under way, which has its context by then.
        VUru::log(QStringLiteral("[Session] peer client for %1 made with no call under way").arg(peerId));
    }
    client->setPeerId(callflow::PeerID(peerId));
    client->setRemoteClient(remoteClient);
    // Each client gets its own sink, built from the shared one and the peer's id, so events of
    // several peers in one call can be told apart.
    client->setEventSink(std::make_shared<events::PeerScopedEventSink>(m_deps.eventSink, peerId));
    client->setQualityModeValue(stats::VideoQualityMode::sharp);
    client->metrics().callRole = isHost ? QStringLiteral("host") : QStringLiteral("viewer");
    return client;
}

void SessionWiring::broadcastLatencyData(const QByteArray& data)
{
    for (const auto& s : m_peerStore->all()) {
        s->client()->sendLatencyData(data);
    }
}

int SessionWiring::displayCount()
{
    // Tests whether a count is stored, not whether it is zero. If the first listing finds 2
    // displays, later calls return 2 without listing again; if it finds 0, that 0 is kept as well,
    // and screenCaptureAllowed() stays false until the arrangement changes.
    if (!m_displayCount) {
        m_displayCount = int(capture::ScreenCaptureManager::availableDisplays().size());
    }
    return *m_displayCount;
}

void SessionWiring::displayConfigurationChanged()
{
    // Cleared before the watch is told, because the watch can ask for screenCount() and would
    // otherwise be answered with the old number.
    m_displayCount.reset();
    m_displayWatch->displayConfigurationChanged();
}

bool SessionWiring::hasControllingPeer()
{
    // Answers false while the constructor has not yet made the control desk, as the accessibility
    // gate exists before it.
    return m_control && !m_control->peersControllingMe().empty();
}

void SessionWiring::injectionArrived()
{
    // Peers already in control are told the permission is now granted. With nobody in control the
    // loop sends nothing.
    for (const auto& session : m_control->peersControllingMe()) {
        ControlDesk::sendRemoteControlPermission(true, *session->client());
    }
}

void SessionWiring::inputHeldWithoutPrompt()
{
    auto* call = m_running.get();
    if (!call) {
        // The gate checked after the call ended (or outside one): there is no call to warn about.
        VUru::log(QStringLiteral("[Session] input held without a prompt with no call running — no warning"));
        return;
    }
    // The flag lives in the call's context, so the warning comes at most once per call and a later
    // call, with its own context, can show it again.
    if (call->didShowAccessibilityWarning) {
        return;
    }
    // Set before the warning is queued, not when it shows, so further held input on this turn does
    // not queue a second one. The queued lambda copies the overlays pointer instead of capturing
    // `this`, so it does not depend on the wiring.
    call->didShowAccessibilityWarning = true;
    // On a later turn: the gate that asked returns first.
    platform::MainQueue::async([overlays = m_deps.hostOverlays] { overlays->showAccessibilityWarningIfNeeded(); });
}

void SessionWiring::wireRemoteControl()
{
    m_control = std::make_unique<ControlDesk>(*m_peerStore, *m_deps.controlConsent, *m_hostShare, m_presence,
                                              *m_accessibility, m_center, m_clock);

    m_viewerConsent = std::make_unique<ViewerConsent>(*m_peerStore, *m_deps.viewerWindows, m_deps.eventSink, m_clock,
                                                      m_center, m_presence, *m_actions);
}

void SessionWiring::wireRoom()
{
    // `m_running` itself is passed, not a context, since no call runs at construction. The room
    // desk can then look up whichever call is current, and so can the host share and the in-call
    // actions, which get the same reference.
    m_room = std::make_unique<RoomDesk>(m_callFlow, *m_peerStore, m_presence, m_account, m_center, m_deps.tossletViews,
                                        *m_deps.viewerTransfers, m_running, *m_deps.hostNotices, m_clock);

    m_firstCall = std::make_unique<FirstCallTrigger>(m_account, *m_deps.firstCallClaim, m_deps.firstCallCelebration,
                                                     *m_hostShare, m_callFlow, m_celebrationStyle);
}

void SessionWiring::wireInCallActions()
{
    m_actions = std::make_unique<InCallActions>(
        m_callFlow, *m_peerStore, m_account, m_deps.eventSink, m_latency, m_center, *m_hostShare,
        *m_deps.callLinkCreator, *m_deps.pasteboardWriter, *m_deps.appMask, m_running, *m_deps.hostOverlays);
}

void SessionWiring::setupFailed(const QString& name, const QString& peerId, bool callEnded)
{
    // The message depends on what is left: if the failure ended the call, the user is told the
    // connection failed, otherwise that this one peer could not be reached while the call goes on.
    if (callEnded) {
        m_windows.showCouldNotConnect(name, peerId);
    } else {
        m_windows.showPeerUnreachable(name, peerId);
    }
}

void SessionWiring::peerRemoved(const QString& peerId, const QString& name)
{
    // The window of a peer that left shows its share ended; its transfers fail.
    screens().closeViewer(peerId, name);
    // Counted after the peer's own window is closed. With two windows open, the first peer to
    // leave brings the count to 1 and the display stays awake; the second brings it to 0 and the
    // display may sleep.
    if (screens().openViewerCount() == 0) {
        allowDisplaySleep();
    }
    m_room->peerRemoved(peerId);
    m_webcam->peerRemoved(peerId);
    // Posted last, so that observers see the room and the webcam desk already without the peer.
    m_center.post(vornixCallStateChanged);
}

// The counterpart is teardownInputAndOverlays(), which clears the ink and empties its send
// callback, so the manager has to be wired again for each call.
void SessionWiring::callStarted()
{
    // The host's ink goes to every peer of the call from its start.
    m_actions->wireInkManager(m_hostInkManager);
}

void SessionWiring::connectionEnded(callflow::PeerSession& session)
{
    // Whether the control channel was still ready is read now, while the session has its client,
    // and travels inside the event.
    m_control->applyHostControl(collaboration::hostcontrol::ConnectionEnded{session.client()->controlChannelReady()},
                                session);
}

void SessionWiring::wireConnectionEvents()
{
    m_connections = std::make_unique<ConnectionEvents>(
        m_callFlow, *m_peerStore, *m_deps.connectionWindows, *m_deps.crashNotes, m_deps.eventSink, m_presence,
        *m_hostShare, *m_actions, m_ringtone, *m_teardown, *m_server, *m_negotiation, m_diagLog, *m_share,
        static_cast<ConnectionFollowUps&>(*this), *m_webcam, m_clock);
}

// With a negotiation given from outside there is no rack: nothing is restarted and reofferDone()
// is not called. The callback copies `reason`, because the parameter is a reference that may be
// gone when the outcome arrives.
void SessionWiring::remakeConnection(const QString& peerId, const QString& reason, bool freshRelay)
{
    if (!m_rack) {
        return;
    }
    // The rack and the connection events both live as long as this wiring.
    m_rack->restartPeer(peerId, reason,
                        PeerRack::RestartOptions{freshRelay, [this, reason, freshRelay](ReofferOutcome outcome) {
                                                     m_connections->reofferDone(reason, freshRelay, outcome);
                                                 }});
}

void SessionWiring::wireChannelRouter()
{
    // One object may fill several roles: the shared-screen windows take both the host's pointer
    // and the host's mute. Everything named here must exist already, since the members are
    // dereferenced on the spot.
    const ChannelRouter::Handlers handlers{.negotiation = *m_negotiation,
                                           .controlRequests = *m_control,
                                           .viewerScreens = *m_share,
                                           .viewerCursors = *m_pointer,
                                           .sharingStatus = *m_viewerShare,
                                           .controlAnswers = *m_viewerConsent,
                                           .media = *m_webcam,
                                           .hostPointer = screens(),
                                           .hostMute = screens(),
                                           .clipboard = *m_clipboard};
    m_channels =
        std::make_unique<ChannelRouter>(*m_peerStore, m_control->inputPath(), m_latency, *m_hostShare, *m_accessibility,
                                        m_deps.eventSink, m_diagLog, handlers, m_callChannels);
}

void SessionWiring::wireHostShare()
{
    // The capture comes before the share that steers it, yet a privacy stop has to end that share.
    // It does so through stopScreenShare() on this class, which dereferences `m_hostShare`, so no
    // privacy stop may arrive before the next statement is done.
    m_share = std::make_unique<ShareCapture>(*m_peerStore, static_cast<PrivacyStopSteps&>(*this),
                                             *m_deps.panelProtection, *m_deps.hostNotices);

    // `*m_share` is passed twice because the capture serves the host share in two separate roles.
    m_hostShare =
        std::make_unique<HostShare>(m_callFlow, *m_peerStore, *m_share, *m_deps.shareSource, m_running, m_account,
                                    m_latency, m_deps.eventSink, *m_share, static_cast<ShareInput&>(*this),
                                    static_cast<ShareCallCapture&>(*this), m_ringtone, m_center, m_clock);

    m_displayWatch = std::make_unique<ShareDisplayWatch>(*m_hostShare, *m_teardown, m_deps.eventSink, *m_share,
                                                         static_cast<DisplayWatchFollowUps&>(*this), m_clock);
}

void SessionWiring::shareInputStarted(const std::optional<capture::CapturedDisplayInfo>& display)
{
    auto* call = m_running.get();
    if (!call) {
        // A share runs only in a call; the input of one outside a call has nothing to belong to.
        VUru::log(QStringLiteral("[Session] share input start with no call running — ignored"));
        return;
    }
    call->startShareInput(display);
}

void SessionWiring::shareInputStopped()
{
    if (auto* call = m_running.get()) {
        call->stopShareInput();
        return;
    }
    // The call's end took its input already; what the share showed goes all the same.
    m_deps.hostOverlays->hideInkOverlay();
    m_deps.hostOverlays->hideSharingOverlay();
}

void SessionWiring::endIncomingControl()
{
    // Uses the same applyHostControl() path as a lost connection, with a different event, so the
    // control desk handles both endings in one place.
    for (const auto& session : m_control->peersControllingMe()) {
        m_control->applyHostControl(collaboration::hostcontrol::StoppedByHost{}, *session);
    }
}

void SessionWiring::shareStarting()
{
    // The trigger is made in wireRoom(), well after the host share that calls this, hence the
    // test.
    if (m_firstCall) {
        m_firstCall->tearDown(QStringLiteral("share-started"));
    }
}

void SessionWiring::shareCaptureStarted(CaptureControl& capture, bool synthetic)
{
    // The capture and its masking belong to the running call.
    auto* call = m_running.get();
    if (!call) {
        VUru::log(QStringLiteral("[Session] share capture started with no call running — not masked by a call"));
        return;
    }
    // Once set, the flag holds for the rest of the call: a synthetic capture followed by a real
    // one gives true || false, still true. syntheticCapture() therefore reports whether the call
    // has had one at any time, not what is captured now.
    call->syntheticCapture = call->syntheticCapture || synthetic;
    auto* managed = dynamic_cast<ManagerCaptureControl*>(&capture);
    // The context gets a capture manager only for a real capture that has one. A synthetic capture
    // passes null even if the cast succeeds, and so does a control of another type, for which the
    // cast yields null.
    call->captureStarted(synthetic || !managed ? nullptr : &managed->manager());
}

void SessionWiring::captureStopped()
{
    if (auto* call = m_running.get()) {
        call->captureStopped();
    }
}

void SessionWiring::capturedDisplayChanged(const capture::CapturedDisplayInfo& display)
{
    if (auto* call = m_running.get()) {
        call->shareDisplayChanged(display);
    }
    // The viewers' ink and pointer stay over the display they are drawn on.
    m_deps.hostOverlays->displayChanged(display);
}

void SessionWiring::showViewerToast(const QString& text, double seconds)
{
    // On this side's own viewer windows, as the connection toasts are; a host watching nobody is
    // told by a notice, so the call does not end without a word.
    if (screens().openViewerCount() > 0) {
        m_deps.connectionWindows->showToastOnEveryViewer(text, seconds);
    } else {
        // The notice takes no duration, so `seconds` matters only for the toasts.
        m_deps.hostNotices->showNotice(text);
    }
}

void SessionWiring::wireViewerSide()
{
    // The viewer status and the solo preview below share one display-sleep hold, the same one that
    // allowDisplaySleep() lets go when the last viewer window closes.
    m_viewerShare =
        std::make_unique<ViewerShareStatus>(*m_peerStore, screens(), *m_displaySleep, m_presence, m_ringtone, m_center);
    m_soloPreview = std::make_unique<SoloPreview>(*m_peerStore, screens(), *m_displaySleep, *m_hostShare);

    m_inkDesk =
        std::make_unique<InkDesk>(*m_peerStore, m_hostInkManager, screens(), m_account, *m_hostShare, m_callChannels);
}

void SessionWiring::wireTeardown()
{
    // Some of the steps the executor calls back use parts made later, such as the stats log and
    // the webcam desk, so no session may be ended before the constructor has finished.
    m_teardown = std::make_unique<TeardownExecutor>(
        m_callFlow, *m_peerStore, m_edgeLedger, m_deps.eventSink, *m_deps.metricsUploader, m_presence, m_ringtone,
        *m_server, *m_deps.sessionLogs, *m_deps.ratingPanel, static_cast<CallTeardownSteps&>(*this), m_clock);
}

void SessionWiring::stopStatsLogging()
{
    m_statsLog->stop();
}

void SessionWiring::teardownWebcam()
{
    // Ends the call's use of the webcam without calling releaseCamera(); that is left to
    // releaseWebcam(), for quitting and destruction.
    m_webcam->teardown();
}

void SessionWiring::detachCapture()
{
    // There may be no capture. Where there is one, this step just detaches its delegate; the
    // capture itself is ended in afterConnectionsClosed().
    if (auto* capture = m_share->capture()) {
        capture->detachDelegate();
    }
}

void SessionWiring::afterConnectionsClosed()
{
    // The share's masking ends before its capture stops and the capture manager goes.
    if (auto* call = m_running.get()) {
        // With a context the call ends its masking and the capture together. Without one there is
        // no masking of a call to undo, so the capture is ended directly.
        call->endShareCapture();
    } else {
        m_share->end();
    }
}

void SessionWiring::teardownInputAndOverlays()
{
    if (auto* call = m_running.get()) {
        call->releaseInput();
        call->endControl(); // the call's consent cards go
    }
    // From here on the step runs with or without a call context, so the gate and the ink are reset
    // even if the context is already gone.
    m_accessibility->controlEnded();
    m_hostInkManager.clearAll();
    // An empty callback keeps ink drawn after the call from being sent through the ended call's
    // wiring.
    m_hostInkManager.setOnSend({});
}

void SessionWiring::resetSharingState()
{
    m_hostShare->dropAskForScreen();
    // Changes the share's own state; ending the capture is the work of afterConnectionsClosed().
    m_hostShare->setSharing(false);
}

void SessionWiring::resetConnectionState()
{
    // The last step on this turn: nothing of the call is left after it (its channels' pace and
    // input numbering, its microphone and feature flags and its host-side transfers go with it).
    m_running.end();
}

void SessionWiring::teardownUI()
{
    // A call that ends during a share never stops that share on its own.
    m_deps.hostOverlays->hideInkOverlay();
    // Goes through the overlays directly rather than through the call's context, so this step
    // works the same after resetConnectionState() has ended that context.
    m_deps.hostOverlays->hideSharingOverlay();
    m_firstCall->tearDown(QStringLiteral("call-ended"));
    screens().closeAllViewers();
}

int SessionWiring::featureFlags() const
{
    return m_actions->featureFlags();
}

bool SessionWiring::syntheticCapture() const
{
    const auto* call = m_running.get();
    // False when no call runs, so a caller cannot tell that from a call with a real capture.
    return call && call->syntheticCapture;
}

bool SessionWiring::injectionAvailable() const
{
    return platform::systemInjectionSupport().available;
}

QString SessionWiring::osVersion() const
{
    return platform::SystemInfo::osVersion();
}

void SessionWiring::wireWebcam()
{
    m_webcam = std::make_unique<WebcamDesk>(m_callFlow, *m_peerStore, m_presence, *m_deps.webcam, *m_deps.webcamPanels,
                                            m_deps.eventSink, m_center, m_clock, *m_hostShare, *m_actions);

    // Made after the webcam desk it drives. The delay is read once here, so a later change to the
    // automation settings has no effect on this run.
    m_autoWebcam = std::make_unique<AutoWebcamRun>(m_deps.automation->autoWebcamDelay, m_callFlow, *m_webcam,
                                                   *m_teardown, m_clock);
}

void SessionWiring::releaseWebcam()
{
    // Both quitting and the destructor come through here, so it can run twice on the same desk,
    // and the desk may not exist yet. The call's use of the webcam is torn down before the camera
    // is released.
    if (m_webcam) {
        m_webcam->teardown();
        m_webcam->releaseCamera();
    }
}

void SessionWiring::allowDisplaySleep()
{
    // The result says whether a hold was in place, so repeated calls log nothing more.
    if (m_displaySleep->allowDisplaySleep()) {
        platform::Log::print(QStringLiteral("[Session] Display sleep prevention disabled"));
    }
}

} // namespace vornix::session
