/*
 * Sets up, renegotiates, restarts and tears down the WebRTC connections to the peers of a call.
 * makeSession puts a client in the peer store, then a coroutine fetches relay credentials if
 * needed, waits for the media stack, configures the client and exchanges descriptions through
 * signalling. The hosting side offers a new connection; the other side answers, and asks the host
 * over the data channel when it wants a restart. A peer can leave or be re-made during a wait, so
 * the coroutines use stillCurrent to check that their client is still the stored one. A
 * description that fails during set-up goes through rollbackPeer, which ends the call when no peer
 * is left.
 */
#include "VornixCore/session/PeerRack.h"

#include "Platform/Log.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/stats/CodecRule.h"
#include "VornixCore/stats/SessionMetrics.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vornix::session {

namespace kinds = events::kinds;

namespace {

std::vector<media::IceCandidate> toCandidates(const std::vector<signaling::ICECandidateItem>& items)
{
    std::vector<media::IceCandidate> out;
    for (const auto& item : items) {
        if (!item.sdp.isEmpty()) { // an empty line is no candidate
            out.push_back(media::IceCandidate{item.sdp, item.sdpMLineIndex, item.sdpMid});
        }
    }
    return out;
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

} // namespace

PeerRack::PeerRack(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore, AccountService& account,
                   std::shared_ptr<events::SessionEventSink> eventSink, stats::EdgeLedger& edgeLedger,
                   const callflow::ContactNames& contacts, CallEnder& ender, const ShareState& share,
                   const InCallState& inCall, ServerLink& server, PeerRackFollowUps& followUps, PeerCamera& camera,
                   const RunningCallChannels& calls, platform::Clock& clock)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_account(account)
    , m_eventSink(std::move(eventSink))
    , m_edgeLedger(edgeLedger)
    , m_clock(clock)
    , m_contacts(contacts)
    , m_ender(ender)
    , m_share(share)
    , m_inCall(inCall)
    , m_server(server)
    , m_followUps(followUps)
    , m_camera(camera)
    , m_calls(calls)
{
}

PeerRack::~PeerRack() = default;

// An explicit override wins over everything; otherwise the identity picks the name, with the
// contact's name handed to it as a candidate.
QString PeerRack::displayName(const QString& peerId, const std::optional<QString>& overrideName,
                              const callflow::PeerIdentity& identity) const
{
    if (overrideName) {
        return *overrideName;
    }
    const auto contact = m_contacts.contactName(peerId);
    return identity.displayName(contact);
}

// Resolves the name by itself instead of through displayName, so the sink receives no name at all
// when the override, the contacts and the identity have none.
void PeerRack::beginEventLog(const QString& role, const QString& peerId, const std::optional<QString>& overrideName,
                             const callflow::PeerIdentity& identity)
{
    std::optional<QString> peerName = overrideName;
    if (!peerName) {
        peerName = m_contacts.contactName(peerId);
    }
    if (!peerName) {
        peerName = identity.name;
    }
    m_eventSink->beginSession(role, m_account.currentUserId().value_or(QString()),
                              m_account.currentUserName().value_or(QStringLiteral("Unknown")), peerId, peerName,
                              m_callFlow.sessionId());
    m_eventSink->log(kinds::PermissionChange{QStringLiteral("screen_recording"), m_followUps.screenCaptureAllowed()});
}

// Stores the peer as connecting before any asynchronous step, so stillCurrent can recognise the
// client from the first wait on. Returns null with nothing stored when no client could be made;
// the caller then decides whether the call ends. At a call start the event log is begun first, so
// it is already open if making the client fails.
media::WebRTCClientPtr PeerRack::makeSession(const QString& peerId, const std::optional<QString>& overrideName,
                                             bool isCallStart, bool isHost, const callflow::PeerIdentity& identity)
{
    const QString name = displayName(peerId, isHost ? overrideName : std::nullopt, identity);
    if (isHost) {
        VUru::log(QStringLiteral("[Session] setupOfferingPeer %1 (%2) isCallStart=%3 isSharing=%4 webcamLive=false "
                                 "peers=%5")
                      .arg(peerId, name, yesNo(isCallStart), yesNo(m_share.isSharing()))
                      .arg(m_peerStore.count()));
    } else {
        VUru::log(QStringLiteral("[Session] setupAnsweringPeer %1 (%2) isCallStart=%3 peers=%4")
                      .arg(peerId, name, yesNo(isCallStart))
                      .arg(m_peerStore.count()));
    }
    if (isCallStart) {
        beginEventLog(isHost ? QStringLiteral("host") : QStringLiteral("viewer"), peerId, overrideName, identity);
    }
    auto client = m_followUps.makePeerClient(peerId, isHost, identity.client);
    if (!client) {
        VUru::log(QStringLiteral("[Session] no peer-connection client could be made for ") + peerId);
        return nullptr;
    }
    client->setDelegate(m_delegate);
    // Callers take a peer's old session out first (closing its client); the store only replaces.
    m_peerStore.add(std::make_shared<callflow::PeerSession>(callflow::PeerID(peerId), client, name, isHost,
                                                            callflow::PeerSession::State::connecting, identity));
    VUru::log(identity.traceLine(peerId));
    // Only a call start empties the ledger. A peer joining later, or a connection made again,
    // keeps the records that dropSession wrote for connections closed earlier in the call.
    if (isCallStart) {
        m_edgeLedger.reset();
        m_followUps.callStarted();
    }
    return client;
}

// A call placed while the media stack still starts (a busy machine takes seconds) waits here as
// "connecting" rather than in a main thread blocked on the stack's start.
QCoro::Task<bool> PeerRack::mediaStarted(std::weak_ptr<int> alive, QString peerId, media::WebRTCClientPtr client)
{
    if (!client->isMediaReady()) {
        VUru::log(
            QStringLiteral("[Session] media still starting — the connection to %1 is set up once it is").arg(peerId));
        co_await client->whenMediaReady();
        // False tells the caller to stop without any clean-up: the peer was dropped or given
        // another client during the wait, so what the store holds now is not this coroutine's to
        // touch.
        if (!stillCurrent(alive, peerId, client)) {
            co_return false;
        }
    }
    // The codec is chosen only now: which encoders exist is read from the media stack's registry,
    // which a main thread must not start for it.
    client->setPreferredCodecValue(stats::codecForNewClients());
    co_return true;
}

// MARK: offering side

void PeerRack::setupOfferingPeer(const QString& to, const std::optional<QString>& overrideName, bool isCallStart,
                                 const callflow::PeerIdentity& identity)
{
    setupOfferingPeerClient(to, overrideName, isCallStart, identity);
}

// Returns the client before it is configured or has made an offer. runOffering starts at once and
// carries on by itself after its task object is discarded, as QCoro tasks do, so a later failure
// reaches the user through rollbackPeer and not through the return value.
media::WebRTCClientPtr PeerRack::setupOfferingPeerClient(const QString& to, const std::optional<QString>& overrideName,
                                                         bool isCallStart, const callflow::PeerIdentity& identity)
{
    if (const auto held = m_peerStore.session(to)) {
        // A second set-up for a peer that already has a connection (its accept and an announcement
        // of it both asked for one). Replacing the connection would not help: the answer to the
        // first offer may already be on its way and would land on the new connection, whose own
        // answer then fails. The connection held carries on.
        VUru::log(QStringLiteral("[Session] setupOfferingPeer %1 dropped — a connection to that peer is already "
                                 "held (host=%2); keeping it")
                      .arg(to, yesNo(held->isHost())));
        return held->client();
    }
    auto client = makeSession(to, overrideName, isCallStart, true, identity);
    if (client) {
        runOffering(to, client, isCallStart, false, {});
    } else if (m_peerStore.count() == 0 && isCallStart) {
        // Reached when no client could be made. The call ends only if this was its first
        // connection and no other peer is held; a failed extra peer leaves the call running.
        m_ender.endSession(QStringLiteral("sdp_offer_failed"), std::nullopt);
    }
    return client;
}

// Parameters are taken by value because the caller's references may be gone after the first
// suspension. done is called once createOffer has finished for a client that is still current; an
// attempt overtaken by a drop or a re-made connection ends silently.
QCoro::Task<void> PeerRack::runOffering(QString peerId, media::WebRTCClientPtr client, bool isCallStart,
                                        bool freshRelay, std::function<void(ReofferOutcome)> done)
{
    const std::weak_ptr<int> alive = m_alive;
    // A restart takes new relay credentials: the old ones may have expired with the path they served.
    if (isCallStart || freshRelay || !m_server.hasTurnCredentials()) {
        co_await m_server.fetchTurnCreds();
        if (!stillCurrent(alive, peerId, client)) {
            co_return;
        }
    }
    if (!co_await mediaStarted(alive, peerId, client)) {
        co_return;
    }
    client->setup(true, m_server.buildICEServers(), media::RelaySetting::isRelayForced());
    client->setAudioMuted(m_inCall.isMuted());
    // Must come before createOffer: an offer describes the tracks the client has at that moment,
    // so media added later would need another round of negotiation.
    attachActiveMedia(*client, peerId);
    for (const auto& candidate : m_peerStore.drainPendingICE(peerId)) {
        client->addCandidate(candidate);
    }
    const auto offer = co_await client->createOffer();
    if (!stillCurrent(alive, peerId, client)) {
        co_return;
    }
    // done hears of the failure before rollbackPeer drops the peer and possibly ends the call.
    if (!offer) {
        if (done) {
            done(ReofferOutcome{});
        }
        rollbackPeer(peerId, QStringLiteral("sdp_offer_failed"), QStringLiteral("Offer creation failed"));
        co_return;
    }
    // The outcome reports two separate facts: that an offer was created, and whether a signalling
    // client was there to take it.
    const bool sent = sendDescription(peerId, *offer);
    if (done) {
        done(ReofferOutcome{true, sent});
    }
    VUru::log(
        QStringLiteral("[Session] setupOfferingPeer offer sent to %1 peers=%2").arg(peerId).arg(m_peerStore.count()));
}

// MARK: answering side

void PeerRack::handlePeerOffer(const QString& from, const QString& sdp,
                               const std::vector<signaling::ICECandidateItem>& items,
                               const std::optional<callflow::PeerIdentity>& identity)
{
    if (from.isEmpty()) {
        VUru::log(QStringLiteral("[Session] offer with empty sender dropped"));
        return;
    }
    const media::SessionDescription offer{media::SdpType::offer, sdp};
    const auto candidates = toCandidates(items);
    const auto& state = m_callFlow.callState();

    // An offer from a known peer goes one of three ways. On a connection this side hosts it is a
    // renegotiation, answered on the same client. On one the peer hosts it stands for a whole new
    // connection, which is paced while the call has its channels and re-made immediately
    // otherwise.
    if (const auto session = m_peerStore.session(from)) {
        // Done before the ways part, so a newer identity is kept even if the offer itself is held
        // back, replaced by a later one or ignored.
        applyServerIdentity(identity, *session);
        if (session->isHost()) {
            // Our own offer wins a collision on a connection we host.
            renegotiate(from, session->client(), offer, candidates);
        } else if (CallChannels* call = m_calls.current()) {
            // With the 2 s interval, offers at 0, 0.5 and 1.5 s re-make the connection at 0 s and
            // again at 2 s with the last one; the middle one is never used. The lambda copies the
            // sender, offer and candidates because it may run long after this method has returned.
            call->pace().offer(from, PeerMessagePace::Kind::offer,
                               [this, from, offer, candidates] { remakeForNewOffer(from, offer, candidates); });
        } else {
            remakeForNewOffer(from, offer, candidates);
        }
        return;
    }
    // An offer from an unknown peer cannot start a call by itself: outside an active call state it
    // is logged and dropped.
    if (!state.isActive()) {
        VUru::log(QStringLiteral("[Session] offer from new peer %1 dropped — callState=%2 (not in an active call)")
                      .arg(from, state.description()));
        VUru::log(QStringLiteral("[E2E] offerDroppedNotInCall from=") + from);
        m_eventSink->log(
            kinds::Warning{QStringLiteral("session"),
                           QStringLiteral("Dropped offer from %1 while %2").arg(from, state.description())});
        return;
    }
    const auto& primary = m_callFlow.primaryPeerId();
    // With a primary peer known, only that peer's offer counts as the call's start; without one,
    // the first connection does. For primary A, an offer from B is no call start and needs
    // admitsMeshOffer to let it in. With no primary and an empty store, any sender's offer is a
    // call start and skips that check.
    const bool isCallStart = primary ? *primary == from : m_peerStore.count() == 0;
    if (!isCallStart && !m_callFlow.admitsMeshOffer(from)) {
        VUru::log(QStringLiteral("[Session] offer from room peer %1 dropped — canAdmitMeshPeer=false (multiPeer=%2 "
                                 "callState=%3 rack=%4)")
                      .arg(from, yesNo(m_callFlow.multiPeerEnabled()), state.description())
                      .arg(m_peerStore.count()));
        m_eventSink->log(
            kinds::Warning{QStringLiteral("session"), QStringLiteral("Dropped room-peer offer from ") + from});
        return;
    }
    setupAnsweringPeer(from, offer, candidates, isCallStart, identity.value_or(callflow::PeerIdentity::unknown()));
}

void PeerRack::remakeForNewOffer(const QString& from, const media::SessionDescription& offer,
                                 const std::vector<media::IceCandidate>& candidates)
{
    // A held offer runs later: the peer may have left, or become a connection this side hosts.
    const auto session = m_peerStore.session(from);
    if (!session || session->isHost()) {
        VUru::log(QStringLiteral("[Session] held offer from %1 dropped — no connection of its to re-make").arg(from));
        return;
    }
    // The host re-made the connection; so does this side.
    VUru::log(QStringLiteral("[Session] new offer from host %1 — connection re-created").arg(from));
    // Current even for an offer that was held: handlePeerOffer put any newer identity into the
    // session when the offer arrived. The new connection is set up with isCallStart false, so the
    // event log and the ledger of the running call carry on.
    const auto kept = session->identity;
    dropSession(from);
    setupAnsweringPeer(from, offer, candidates, false, kept);
}

void PeerRack::setupAnsweringPeer(const QString& from, const media::SessionDescription& offer,
                                  const std::vector<media::IceCandidate>& candidates, bool isCallStart,
                                  const callflow::PeerIdentity& identity)
{
    auto client = makeSession(from, std::nullopt, isCallStart, false, identity);
    if (!client) {
        // Unlike the offering side, this does not ask for isCallStart. remakeForNewOffer has
        // already dropped the old session, so failing to re-make the only connection ends the call
        // too.
        if (m_peerStore.count() == 0) {
            m_ender.endSession(QStringLiteral("sdp_answer_failed"), std::nullopt);
        }
        return;
    }
    runAnswering(from, client, offer, candidates, isCallStart);
}

// The counterpart of runOffering, with another order: the remote offer is set first, then local
// media is attached, then the candidates that came with the offer are added, and only then is the
// answer made. Parameters are values for the same reason as there.
QCoro::Task<void> PeerRack::runAnswering(QString peerId, media::WebRTCClientPtr client, media::SessionDescription offer,
                                         std::vector<media::IceCandidate> candidates, bool isCallStart)
{
    const std::weak_ptr<int> alive = m_alive;
    // A call start fetches credentials even when some are held. A peer joining later, or a
    // connection made again, uses the held ones and skips this wait.
    if (isCallStart || !m_server.hasTurnCredentials()) {
        co_await m_server.fetchTurnCreds();
        if (!stillCurrent(alive, peerId, client)) {
            co_return;
        }
    }
    if (!co_await mediaStarted(alive, peerId, client)) {
        co_return;
    }
    client->setup(false, m_server.buildICEServers(), media::RelaySetting::isRelayForced());
    client->setAudioMuted(m_inCall.isMuted());
    for (const auto& candidate : m_peerStore.drainPendingICE(peerId)) {
        client->addCandidate(candidate);
    }
    const bool set = co_await client->setRemoteDescription(offer);
    if (!stillCurrent(alive, peerId, client)) {
        co_return;
    }
    // A refused offer from a peer of a larger call costs only that peer; rollbackPeer ends the
    // call if it was the last one.
    if (!set) {
        rollbackPeer(peerId, QStringLiteral("sdp_set_remote_offer_failed"),
                     QStringLiteral("setRemoteDescription(offer) failed"));
        co_return;
    }
    // The answering side's sending lines exist only once the offer made its transceivers.
    attachActiveMedia(*client, peerId);
    for (const auto& candidate : candidates) {
        client->addCandidate(candidate);
    }
    const auto answer = co_await client->createAnswer();
    if (!stillCurrent(alive, peerId, client)) {
        co_return;
    }
    if (!answer) {
        rollbackPeer(peerId, QStringLiteral("sdp_answer_failed"), QStringLiteral("Answer creation failed"));
        co_return;
    }
    sendDescription(peerId, *answer);
    VUru::log(
        QStringLiteral("[Session] setupAnsweringPeer answer sent to %1 peers=%2").arg(peerId).arg(m_peerStore.count()));
}

// Answers an offer on a connection this side hosts and keeps the client, so tracks and metrics
// stay. handleRemoteOffer settles a collision with an offer of our own. A description that cannot
// be set removes the peer, while an answer that cannot be created is only logged and the session
// stays in the store.
QCoro::Task<void> PeerRack::renegotiate(QString peerId, std::shared_ptr<media::NegotiationRole> client,
                                        media::SessionDescription offer, std::vector<media::IceCandidate> candidates)
{
    const std::weak_ptr<int> alive = m_alive;
    const auto outcome = co_await client->handleRemoteOffer(offer);
    if (!stillCurrent(alive, peerId, client)) {
        co_return;
    }
    if (outcome == media::RemoteOfferOutcome::ignored) {
        VUru::log(QStringLiteral("[Session] renegotiation offer from %1 ignored (glare); keeping our in-flight offer")
                      .arg(peerId));
        co_return;
    }
    if (outcome == media::RemoteOfferOutcome::failed) {
        // A peer whose offer was refused or could not be set is taken out, as for a first offer
        // that failed: a forged or broken description ends that peer's call, never the process.
        rollbackPeer(peerId, QStringLiteral("sdp_set_remote_offer_failed"),
                     QStringLiteral("setRemoteDescription(offer) failed"));
        co_return;
    }
    for (const auto& candidate : candidates) {
        client->addCandidate(candidate);
    }
    const auto answer = co_await client->createAnswer();
    if (!stillCurrent(alive, peerId, client)) {
        co_return;
    }
    if (answer) {
        sendDescription(peerId, *answer);
        platform::Log::print(QStringLiteral("[Session] Sent renegotiation answer to ") + peerId);
        co_return;
    }
    platform::Log::print(QStringLiteral("[Session] Failed to create renegotiation answer"));
    m_eventSink->log(kinds::Error{QStringLiteral("sdp"), QStringLiteral("Renegotiation answer failed")});
    VUru::log(QStringLiteral("[Session] renegotiation answer FAILED for ") + peerId);
}

// MARK: answers

void PeerRack::handlePeerAnswer(const QString& from, const QString& sdp,
                                const std::vector<signaling::ICECandidateItem>& items,
                                const std::optional<callflow::PeerIdentity>& identity)
{
    const auto session = from.isEmpty() ? nullptr : m_peerStore.session(from);
    if (!session) {
        VUru::log(QStringLiteral("[Session] answer from unknown peer %1 dropped")
                      .arg(from.isEmpty() ? QStringLiteral("(empty)") : from));
        return;
    }
    // sendDescription sets this flag for each offer it sends and it is cleared below, so one offer
    // takes one answer. A repeated answer stops here; passed on, it could fail to be set on a
    // settled connection, and applyAnswer would then roll back a working peer.
    if (!session->offerAwaitingAnswer) {
        VUru::log(QStringLiteral("[Session] answer from %1 dropped — no offer to it is pending").arg(from));
        return;
    }
    // Cleared before the coroutine starts, so another answer arriving while this one is being set
    // is already turned away.
    session->offerAwaitingAnswer = false;
    applyServerIdentity(identity, *session);
    applyAnswer(from, session->client(), media::SessionDescription{media::SdpType::answer, sdp}, toCandidates(items));
}

QCoro::Task<void> PeerRack::applyAnswer(QString peerId, std::shared_ptr<media::NegotiationRole> client,
                                        media::SessionDescription answer, std::vector<media::IceCandidate> candidates)
{
    const std::weak_ptr<int> alive = m_alive;
    const bool set = co_await client->setRemoteDescription(answer);
    if (!stillCurrent(alive, peerId, client)) {
        co_return;
    }
    // Reached only while the client is still the stored one, so an answer that failed on a
    // replaced connection does not remove its successor.
    if (!set) {
        rollbackPeer(peerId, QStringLiteral("sdp_set_remote_answer_failed"),
                     QStringLiteral("setRemoteDescription(answer) failed (room peer)"));
        co_return;
    }
    for (const auto& candidate : candidates) {
        client->addCandidate(candidate);
    }
    VUru::log(QStringLiteral("[Session] remote answer set for peer ") + peerId);
}

// MARK: media, rollback, removal

void PeerRack::attachActiveMedia(media::WebRTCClientProtocol& client, const QString& peerId)
{
    // Sharing may have begun before this peer joined, so a new client is given the track here. The
    // callers run this before creating their offer or answer, which puts the track into that
    // description.
    if (m_share.isSharing()) {
        VUru::log(QStringLiteral("[Session] Adding video track for peer %1 (currently sharing)").arg(peerId));
        client.addVideoTrack();
    }
    m_camera.attachToNewPeer(client, peerId);
}

// The common way out when a description cannot be created or set during set-up. The peer is
// dropped first, then the call is ended if nobody is left, and the user is told last, with
// callEnds saying which of the two happened.
void PeerRack::rollbackPeer(const QString& peerId, const QString& reason, const QString& eventMessage)
{
    VUru::log(QStringLiteral("[Session] SDP failure for %1 — %2; rolling back peer").arg(peerId, reason));
    platform::Log::print(QStringLiteral("[Session] SDP failure for %1: %2").arg(peerId, reason));
    m_eventSink->log(kinds::Error{QStringLiteral("sdp"), eventMessage});
    const auto session = m_peerStore.session(peerId);
    // The contact's name comes first, then a non-empty session name, then a general phrase, so the
    // message to the user is never without a name.
    const QString name = m_contacts.contactName(peerId).value_or(
        session && !session->name.isEmpty() ? session->name : QStringLiteral("Your call partner"));
    dropSession(peerId);
    // Counted after the drop: if the failed peer was the only one this is 0 and the call ends;
    // with two peers one remains and the call goes on.
    const bool callEnds = m_peerStore.count() == 0;
    if (callEnds) {
        m_ender.endSession(reason, std::nullopt);
    }
    m_followUps.setupFailed(name, peerId, callEnds); // the user is told, never left guessing
}

// Closes a peer's connection and returns its session, or null for an unknown peer. connectionEnded
// still finds the session in the store. Taking it out before the client is closed means that a
// set-up coroutine waiting on this client fails its next stillCurrent check and stops. The metrics
// go into the ledger before the tracks are removed and the client closes.
callflow::PeerSessionPtr PeerRack::dropSession(const QString& peerId)
{
    if (const auto existing = m_peerStore.session(peerId)) {
        m_followUps.connectionEnded(*existing);
    }
    auto session = m_peerStore.remove(peerId);
    if (session) {
        m_edgeLedger.recordClosed(peerId, session->client()->metrics(), m_clock.wallNow());
        session->client()->removeWebcamTrack();
        session->client()->removeVideoTrack();
        session->client()->close();
    }
    return session;
}

// Takes one peer out but does not end the call, even if the store is empty afterwards. peerRemoved
// is reported also for a peer that had no session.
void PeerRack::removePeerFromRoom(const QString& peerId, const QString& reason)
{
    const auto& primary = m_callFlow.primaryPeerId();
    const bool isPrimary = primary && *primary == peerId;
    const auto session = m_peerStore.session(peerId);
    // Worked out before the drop, while the session can still be looked up. The name the peer
    // shared under comes first, then the usual display name; without a session the unknown
    // identity stands in.
    const QString name = session ? session->sharingName.value_or(displayName(peerId, std::nullopt, session->identity))
                                 : displayName(peerId, std::nullopt, callflow::PeerIdentity::unknown());
    VUru::log(QStringLiteral("[Session] removePeerFromRoom %1 (%2) isPrimary=%3 reason=%4 peers=%5")
                  .arg(peerId, name, yesNo(isPrimary), reason)
                  .arg(m_peerStore.count()));
    VUru::log(QStringLiteral("[E2E] peerRemoved peerId=%1 reason=%2").arg(peerId, reason));
    dropSession(peerId);
    // With the primary cleared, handlePeerOffer goes by the store instead: a new peer's offer
    // counts as a call start only if no other connection is held.
    if (isPrimary) {
        m_callFlow.setPrimaryPeerId(std::nullopt);
    }
    m_followUps.peerRemoved(peerId, name);
}

void PeerRack::applyServerIdentity(const std::optional<callflow::PeerIdentity>& identity,
                                   callflow::PeerSession& session) const
{
    // A message without an identity leaves the known one in place, and an unchanged one causes
    // neither a new name nor a log line.
    if (!identity || *identity == session.identity) {
        return;
    }
    const QString peerId = session.peerId().rawValue;
    session.identity = *identity;
    // Worked out again from the contact and the new identity, so a name passed in at set-up gives
    // way to it.
    session.name = displayName(peerId, std::nullopt, *identity);
    VUru::log(identity->traceLine(peerId));
}

// MARK: restarts

void PeerRack::restartPeer(const QString& peerId, const QString& reason, RestartOptions options)
{
    // A restart here replaces the whole connection: the session is dropped, a new client is made
    // under the same name and identity, and it sends a new offer, on which the other side re-makes
    // its own end. Only the host can do this; the other side merely asks. options.done is called
    // only once this side has begun re-creating the connection, so the early returns do not call
    // it.
    const auto session = m_peerStore.session(peerId);
    if (!session) {
        VUru::log(QStringLiteral("[Session] restart for %1 dropped — no session").arg(peerId));
        return;
    }
    if (!session->isHost()) {
        // Only the host offers; ask it to start the connection again.
        QJsonObject request{{QStringLiteral("type"), QStringLiteral("request-renegotiation")},
                            {QStringLiteral("reason"), reason}};
        session->client()->sendData(QJsonDocument(request).toJson(QJsonDocument::Compact));
        VUru::log(QStringLiteral("[Session] asked host %1 to renegotiate (%2)").arg(peerId, reason));
        return;
    }
    if (auto* signaling = m_server.signalingProtocol(); signaling && signaling->isPeerGone(peerId)) {
        // It left without a call-end: a new offer would go to nobody; its disconnection ends it.
        VUru::log(
            QStringLiteral("[Session] restart for %1 dropped — the service reports it gone (%2)").arg(peerId, reason));
        return;
    }
    VUru::log(QStringLiteral("[Session] re-creating the connection to %1 (%2)").arg(peerId, reason));
    const QString name = session->name;
    const auto identity = session->identity;
    // The call's restart count lives on across the re-made connection.
    const int restarts = session->client()->metrics().iceRestartCount + (options.freshRelay ? 1 : 0);
    dropSession(peerId);
    // The old name goes in as the override, so the peer keeps the name shown so far. isCallStart
    // is false because the call continues: no new event log is begun and the ledger keeps the
    // connection just closed.
    auto client = makeSession(peerId, name, false, true, identity);
    if (!client) {
        if (options.done) {
            options.done(ReofferOutcome{});
        }
        return;
    }
    // Only a restart with fresh relay credentials adds to the count: a client that stood at 2
    // hands on 3 with freshRelay and 2 without it.
    client->metrics().iceRestartCount = restarts;
    runOffering(peerId, client, false, options.freshRelay, std::move(options.done));
}

// Serves the request that restartPeer sends from the other side. The session is found by the
// client passed in, so a request can restart only the connection of that client.
void PeerRack::handleRenegotiationRequest(const media::WebRTCClientProtocol& client, const QString& reason)
{
    const auto session = m_peerStore.session(client);
    if (!session) {
        VUru::log(QStringLiteral("[Session] renegotiation request from a client without a session dropped"));
        return;
    }
    // Without this check restartPeer would take its branch for connections the peer hosts and send
    // a request back to the one who asked.
    if (!session->isHost()) {
        VUru::log(QStringLiteral("[Session] renegotiation request from %1 dropped — we do not host that connection")
                      .arg(session->peerId().rawValue));
        return;
    }
    restartPeer(session->peerId().rawValue, reason);
}

// MARK: helpers

bool PeerRack::stillCurrent(const std::weak_ptr<int>& alive, const QString& peerId,
                            const std::shared_ptr<media::NegotiationRole>& client) const
{
    if (alive.expired()) {
        return false;
    }
    // The peer id alone is not enough. A re-made connection has the same id but another client, so
    // a coroutine of the old connection gets false here and cannot touch the new one.
    const auto session = m_peerStore.session(peerId);
    return session && session->client() == client;
}

// False means only that there is no signalling client; true does not promise delivery. The
// candidate list is passed empty, so this message carries the description alone.
bool PeerRack::sendDescription(const QString& peerId, const media::SessionDescription& description)
{
    auto* signaling = m_server.signalingProtocol();
    if (!signaling) {
        return false;
    }
    const QString fromName = m_account.currentUserName().value_or(QStringLiteral("Unknown"));
    if (description.type == media::SdpType::offer) {
        // Set before the offer goes out, so that handlePeerAnswer already expects the answer
        // however soon it comes. When there is no signalling client the flag stays as it was.
        if (const auto session = m_peerStore.session(peerId)) {
            session->offerAwaitingAnswer = true;
        }
        signaling->sendOffer(peerId, description.sdp, signaling::SDPType::offer, {}, fromName);
    } else {
        signaling->sendAnswer(peerId, description.sdp, signaling::SDPType::answer, {}, fromName);
    }
    return true;
}

} // namespace vornix::session
