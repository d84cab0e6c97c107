/*
 * Turns events about a viewer's control of this computer into one change of that peer's session,
 * then into everything that follows from it. Viewer messages and consent answers are first matched
 * to a session and then meet in applyHostControl, which asks the host policy for a decision and
 * carries it out step by step. The standing kept in each session is the source for the grants, the
 * list of controlling peers and the input conditions, so it is written before any of them is read.
 * The injection gate's last answer is kept beside it and handed to the input path with each
 * snapshot of the grants.
 */
#include "VornixCore/session/ControlDesk.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/PeerNames.h"

#include <algorithm>

namespace vornix::session {

namespace hc = collaboration::hostcontrol;

namespace {

QString standingName(callflow::IncomingControl standing)
{
    // There is no default case, so compilers can warn when a standing is added without a name
    // here; the return after the switch covers a value outside the enumerators.
    switch (standing) {
    case callflow::IncomingControl::none: return QStringLiteral("none");
    case callflow::IncomingControl::pending: return QStringLiteral("pending");
    case callflow::IncomingControl::granted: return QStringLiteral("granted");
    }
    return QStringLiteral("none");
}

QString eventName(const collaboration::HostControlEvent& event)
{
    return std::visit(
        [](const auto& e) -> QString {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, hc::ConnectionEnded>) {
                return QStringLiteral("connectionEnded(channelOpen: %1)").arg(e.channelOpen ? "true" : "false");
            } else if constexpr (std::is_same_v<T, hc::Requested>) {
                return QStringLiteral("requested");
            } else if constexpr (std::is_same_v<T, hc::ReleasedByViewer>) {
                return QStringLiteral("releasedByViewer");
            } else if constexpr (std::is_same_v<T, hc::Allowed>) {
                return QStringLiteral("allowed");
            } else if constexpr (std::is_same_v<T, hc::Denied>) {
                return QStringLiteral("denied");
            } else if constexpr (std::is_same_v<T, hc::TimedOut>) {
                return QStringLiteral("timedOut");
            } else {
                // Catches every event type not named above, so a type added to the variant is
                // logged as stoppedByHost until it gets its own branch.
                return QStringLiteral("stoppedByHost");
            }
        },
        event);
}

} // namespace

ControlDesk::ControlDesk(callflow::PeerSessionStore& peerStore, ControlConsent& consent, const ShareState& share,
                         const callflow::ContactNames& contacts, InjectionGate& injection,
                         platform::NotificationCenter& center, platform::Clock& clock)
    : m_peerStore(peerStore)
    , m_consent(consent)
    , m_clock(clock)
    , m_share(share)
    , m_contacts(contacts)
    , m_injection(injection)
    , m_center(center)
    , m_inputPath([this](const QString& peerId) {
        const auto conditions = hostInputConditions(peerId);
        // hostInputConditions leaves the gate unasked unless this side shares and the peer is
        // granted, and its false then says nothing about the display. Storing that false would
        // block the input of another peer who is granted.
        if (conditions.isSharing && conditions.standing == callflow::IncomingControl::granted) {
            m_injectionAvailable = conditions.injectionAvailable;
        }
        publishInputGrants();
        return conditions;
    })
{
}

void ControlDesk::publishInputGrants()
{
    // A complete snapshot is built each time, so a peer whose standing ended is withdrawn by being
    // absent from the list. Each grant pairs the peer id with the serial of the client the session
    // holds now.
    collaboration::InputGrants grants;
    grants.isSharing = m_share.isSharing();
    grants.injectionAvailable = m_injectionAvailable;
    for (const auto& session : peersControllingMe()) {
        grants.granted.emplace_back(session->peerId().rawValue, session->client()->serial());
    }
    m_inputPath.publish(std::move(grants));
}

void ControlDesk::handleRemoteControlRequest(const media::WebRTCClientProtocol& client, bool enabled)
{
    // Looked up by client, not by peer id, so a late message from a replaced connection cannot
    // change the standing of the peer's present one.
    const auto session = m_peerStore.session(client);
    if (!session) {
        VUru::log(QStringLiteral("[Session] remoteControl=%1 from a connection that is no longer in the rack — dropped")
                      .arg(enabled ? "true" : "false"));
        return;
    }
    if (enabled) {
        applyHostControl(hc::Requested{}, *session);
    } else {
        applyHostControl(hc::ReleasedByViewer{}, *session);
    }
}

void ControlDesk::applyHostControl(const collaboration::HostControlEvent& event, callflow::PeerSession& session)
{
    const QString peerId = session.peerId().rawValue;
    // Copied before the session is overwritten: the log line and the granted/ended comparison
    // further down both need the old standing.
    const auto current = session.incomingControl;
    const bool isContact = m_contacts.isContact(peerId);
    const bool sharing = m_share.isSharing();
    const auto decision = collaboration::HostControlPolicy::decide(event, current, session.deniedAt, sharing, isContact,
                                                                   m_clock.wallNow());
    session.incomingControl = decision.next;
    session.deniedAt = decision.deniedAt;
    // A standing that ended stops the channel thread's injection before held input is released.
    publishInputGrants();
    if (decision.next != current || decision.reply) {
        VUru::log(QStringLiteral("[Session] hostControl peer=%1 %2 %3 → %4 reply=%5")
                      .arg(peerId, eventName(event), standingName(current), standingName(decision.next),
                           decision.reply ? QString::fromUtf8(collaboration::rawValue(*decision.reply))
                                          : QStringLiteral("none")));
    }
    if (decision.dismissPrompt && m_consent.removeModel(peerId)) {
        VUru::log(QStringLiteral("[E2E] controlConsentClosed peer=") + peerId);
    }
    const auto name = peerName(m_contacts, m_peerStore, peerId);
    if (decision.showPrompt) {
        // One counter serves all peers and is raised before use, so the first card gets 1 and the
        // next 2. An answer to card 1 then fails the check in answerConsent once the same session
        // has been given card 2.
        session.consentGeneration = ++m_lastConsentGeneration;
        const collaboration::ControlConsentTicket ticket{peerId, session.client()->serial(), session.consentGeneration};
        m_consent.present(ticket, name.value_or(QStringLiteral("Someone")), session.identity.badges());
    }
    if (decision.releaseHeldInput) {
        m_inputPath.releaseHeldInput(peerId);
    }
    if (decision.reply) {
        sendControlState(*decision.reply, *session.client());
        if (*decision.reply == collaboration::RemoteControlState::denied) {
            VUru::log(QStringLiteral("[E2E] controlDenied peer=") + peerId);
        }
    }
    const bool wasGranted = current == callflow::IncomingControl::granted;
    const bool isGranted = decision.next == callflow::IncomingControl::granted;
    if (wasGranted && !isGranted) {
        // The marker follows the event that ended the grant: a viewer's own release is logged as
        // controlRevoked, while a lost connection, for example, falls through to controlEnded.
        const char* marker = std::holds_alternative<hc::StoppedByHost>(event)      ? "[E2E] controlStoppedByHost peer="
                             : std::holds_alternative<hc::ReleasedByViewer>(event) ? "[E2E] controlRevoked peer="
                                                                                   : "[E2E] controlEnded peer=";
        VUru::log(QString::fromUtf8(marker) + peerId);
        // The session already holds its new standing, so this peer no longer counts. With two
        // peers granted, the first to end leaves the gate alone and the second tells it that
        // control is over.
        if (peersControllingMe().empty()) {
            m_injection.controlEnded();
        }
    } else if (isGranted && !wasGranted) {
        VUru::log(QStringLiteral("[E2E] controlGranted peer=") + peerId);
        const bool canInject = m_injection.controlGranted(name);
        m_injectionAvailable = canInject;
        // The earlier publish carried the gate's previous answer; this one gives the channel's
        // thread the answer just received for the new grant.
        publishInputGrants();
        if (!canInject) {
            // The viewer waits with a notice until this display can take input.
            sendRemoteControlPermission(false, *session.client());
        }
    }
    m_center.post(vornixCallStateChanged);
}

void ControlDesk::answerConsent(const collaboration::HostControlEvent& event,
                                const collaboration::ControlConsentTicket& ticket)
{
    const auto session = m_peerStore.session(ticket.peerId);
    // The serial rejects a card from an earlier connection of the peer, the generation one that a
    // newer card replaced, and the pending check a second answer after the first has settled the
    // request. The null test has to come first, as the others read the session.
    if (!session || session->client()->serial() != ticket.clientSerial
        || session->consentGeneration != ticket.generation
        || session->incomingControl != callflow::IncomingControl::pending) {
        VUru::log(QStringLiteral("[Session] consent %1 for %2 gen=%3 is stale — ignored")
                      .arg(eventName(event), ticket.peerId)
                      .arg(ticket.generation));
        return;
    }
    applyHostControl(event, *session);
}

std::vector<callflow::PeerSessionPtr> ControlDesk::peersControllingMe() const
{
    std::vector<callflow::PeerSessionPtr> out;
    for (const auto& s : m_peerStore.all()) {
        if (s->incomingControl == callflow::IncomingControl::granted) {
            out.push_back(s);
        }
    }
    // Sorting makes the result independent of the store's order. Ids compare as text, so "p10"
    // comes before "p2".
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a->peerId().rawValue < b->peerId().rawValue; });
    return out;
}

// Changes no standing: a viewer told false here stays granted.
void ControlDesk::sendRemoteControlPermission(bool allowed, media::ChannelsRole& client)
{
    client.sendLatencyData(collaboration::DataChannelMessage(collaboration::RemoteControlPermission{allowed}).toJSON());
    VUru::log(QStringLiteral("[Session] sent remote-control-permission allowed=%1").arg(allowed ? "true" : "false"));
}

void ControlDesk::sendControlState(collaboration::RemoteControlState state, media::WebRTCClientProtocol& client)
{
    client.sendData(collaboration::DataChannelMessage(collaboration::RemoteControlStateNotice{state}).toJSON());
    VUru::log(QStringLiteral("[Session] sent remote-control-state %1 → %2")
                  .arg(QString::fromUtf8(collaboration::rawValue(state)), client.peerId().rawValue));
}

collaboration::HostInputConditions ControlDesk::hostInputConditions(const QString& peerId) const
{
    collaboration::HostInputConditions conditions;
    conditions.isSharing = m_share.isSharing();
    // A peer without a session keeps the default standing of the conditions.
    if (const auto session = m_peerStore.session(peerId)) {
        conditions.standing = session->incomingControl;
    }
    // Asked only when the rest lets the event through: the gate notes input it holds back.
    conditions.injectionAvailable =
        conditions.isSharing && conditions.standing == callflow::IncomingControl::granted && m_injection.canPostInput();
    return conditions;
}

} // namespace vornix::session
