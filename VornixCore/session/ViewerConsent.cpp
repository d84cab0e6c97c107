/*
 * Moves the control phase of each host session in response to the host's answers, the viewer
 * window's button and a no-answer timer. All of these end in the session overload of
 * applyViewerControl, which puts the event and the present phase to ViewerControlPolicy, stores
 * the phase it gives back and then carries out the rest of the decision: the message to the host,
 * the timer, the event log and the window. The timer comes back through that same method as a
 * NoAnswer event, so the phase is stored in one place.
 */
#include "VornixCore/session/ViewerConsent.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/PeerNames.h"

#include <QStringList>

namespace vornix::session {

namespace vc = collaboration::viewercontrol;
using callflow::ViewerControlPhase;

ViewerConsent::ViewerConsent(callflow::PeerSessionStore& peerStore, ViewerControlWindows& windows,
                             std::shared_ptr<events::SessionEventSink> eventSink, platform::Clock& clock,
                             platform::NotificationCenter& center, const callflow::ContactNames& contacts,
                             InCallState& inCall)
    : m_peerStore(peerStore)
    , m_windows(windows)
    , m_eventSink(std::move(eventSink))
    , m_scheduler(clock)
    , m_center(center)
    , m_contacts(contacts)
    , m_inCall(inCall)
{
}

void ViewerConsent::handleRemoteControlState(collaboration::RemoteControlState state,
                                             const media::WebRTCClientProtocol& client)
{
    if (const auto session = m_peerStore.session(client)) {
        VUru::log(QStringLiteral("[E2E] controlStateReceived state=")
                  + QString::fromUtf8(collaboration::rawValue(state)) + QStringLiteral(" peer=")
                  + session->peerId().rawValue);
        applyViewerControl(vc::State{state}, *session);
    }
}

void ViewerConsent::handleRemoteControlPermission(const QString& peerId, bool allowed)
{
    const auto session = m_peerStore.session(peerId);
    // The notice names its peer only by id, so both a session and an open viewer window are asked
    // for; the state answer above needs only a session for its client.
    if (!session || !m_windows.hasViewer(peerId)) {
        return;
    }
    VUru::log(QStringLiteral("[E2E] controlPermissionNotice allowed=")
              + (allowed ? QStringLiteral("true") : QStringLiteral("false")));
    applyViewerControl(vc::Permission{allowed}, *session);
}

void ViewerConsent::applyViewerControl(const collaboration::ViewerControlEvent& event, const QString& peerId)
{
    if (const auto session = m_peerStore.session(peerId)) {
        applyViewerControl(event, *session);
    }
}

void ViewerConsent::applyViewerControl(const collaboration::ViewerControlEvent& event, callflow::PeerSession& session)
{
    const QString peerId = session.peerId().rawValue;
    // Read before the new phase is stored, since the later steps compare old and new to tell a
    // change from a repeat.
    const auto current = session.viewerControl;
    const auto decision = collaboration::ViewerControlPolicy::decide(event, current);
    session.viewerControl = decision.next;
    // An outcome other than requested settles the request, so the timer has nothing left to
    // assume. An event that leaves the phase at requested, TakeControl aside, lets the timer run
    // on.
    if (decision.next != ViewerControlPhase::requested) {
        callflow::cancelWork(session.viewerNoAnswerWork);
    }
    if (decision.send) {
        session.client()->sendRemoteControlState(*decision.send);
    }
    // Only the viewer's own request counts as use of the feature and starts the wait; another
    // event that leaves the phase at requested does neither.
    if (decision.next == ViewerControlPhase::requested && std::holds_alternative<vc::TakeControl>(event)) {
        m_inCall.markFeature(remoteControlFeature);
        if (m_eventSink) {
            m_eventSink->log(events::kinds::FeatureUsed{QStringLiteral("remote_control")});
        }
        if (session.identity.client == callflow::PeerClientKind::web) {
            VUru::log(QStringLiteral("[Session] no no-answer fallback for ") + peerId
                      + QStringLiteral(" — a browser always answers"));
        } else {
            scheduleViewerNoAnswer(session);
        }
    } else if (decision.next == ViewerControlPhase::assumed && current != ViewerControlPhase::assumed) {
        VUru::log(QStringLiteral("[E2E] controlAssumed peer=") + peerId);
    }
    // Logged when input forwarding flips, not at each phase change. Moving from a phase that does
    // not forward to one that does logs false, and the way back logs true.
    if (collaboration::forwardsInput(current) != collaboration::forwardsInput(decision.next) && m_eventSink) {
        m_eventSink->log(events::kinds::CursorHiddenChange{!collaboration::forwardsInput(decision.next)});
    }
    if (m_windows.hasViewer(peerId)) {
        m_windows.applyControlPhase(peerId, decision.next);
        if (decision.notice) {
            m_windows.showNotice(peerId, viewerNoticeText(*decision.notice, peerId),
                                 collaboration::noticeDuration(*decision.notice));
        }
    }
    m_center.post(vornixCallStateChanged);
}

void ViewerConsent::scheduleViewerNoAnswer(callflow::PeerSession& session)
{
    // Each request replaces the wait before it. Cancelling drops the old work, and the raised
    // generation exposes an old callback that still runs: with 3 before this call the new timer
    // carries 4, and one carrying 3 fails the comparison below.
    callflow::cancelWork(session.viewerNoAnswerWork);
    const int generation = ++session.viewerRequestGeneration;
    const QString peerId = session.peerId().rawValue;
    // The client by number: the session may be replaced, and a new client may take the old one's address.
    const std::uint64_t client = session.client() ? session.client()->serial() : 0;
    // The callback keeps an id and numbers and looks the session up again when it fires. The weak
    // pointer is tested before a member is touched, because this object may be gone by then.
    session.viewerNoAnswerWork = m_scheduler.schedule(
        viewerNoAnswerDelay, [this, alive = std::weak_ptr<int>(m_alive), peerId, client, generation] {
            if (alive.expired()) {
                return;
            }
            const auto current = m_peerStore.session(peerId);
            const std::uint64_t currentClient = current && current->client() ? current->client()->serial() : 0;
            if (current && currentClient == client && current->viewerRequestGeneration == generation
                && current->viewerControl == ViewerControlPhase::requested) {
                VUru::log(QStringLiteral("[Session] no remote-control-state from ") + peerId
                          + QStringLiteral(" — an older host; control assumed"));
                applyViewerControl(vc::NoAnswer{}, *current);
            } else {
                VUru::log(QStringLiteral("[Session] stale no-answer timer (gen=%1) — ignored").arg(generation));
            }
        });
}

QString ViewerConsent::viewerNoticeText(collaboration::ViewerControlNotice notice, const QString& peerId) const
{
    QString name = QStringLiteral("the host");
    if (const auto full = peerName(m_contacts, m_peerStore, peerId)) {
        // Skipping empty parts keeps leading or doubled spaces from giving an empty first word. A
        // name made only of spaces has no words and leaves "the host" in place.
        const auto words = full->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty()) {
            name = words.first();
        }
    }
    QString text = collaboration::noticeText(notice, name);
    // Writing to the first character needs one to exist, so an empty text is returned as it is.
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

} // namespace vornix::session
