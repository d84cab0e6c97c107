/*
 * Carries out the user's in-call actions by looking up the running call's CallActionsState each
 * time and reaching the peers through the sessions in the store. The microphone and the feature
 * flags are not kept here, so they end with their call. The callbacks and the coroutine, which may
 * outlast this object, hold a weak reference to m_alive and test it before they touch a member.
 */
#include "VornixCore/session/InCallActions.h"

#include "Platform/Clipboard.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/audio/AudioManager.h"

namespace vornix::session {

// The collaborators taken by reference must outlive this object. The event sink is shared and may
// be null, so it is tested before each use.
InCallActions::InCallActions(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                             AccountService& account, std::shared_ptr<events::SessionEventSink> eventSink,
                             CallLatency& latency, platform::NotificationCenter& center, const ShareState& share,
                             CallLinkMaker& links, Pasteboard& pasteboard, const capture::HiddenAppCount& mask,
                             RunningCallActions& calls, HostOverlays& overlays)
    : m_callFlow(callFlow)
    , m_peerStore(peerStore)
    , m_account(account)
    , m_eventSink(std::move(eventSink))
    , m_latency(latency)
    , m_center(center)
    , m_share(share)
    , m_links(links)
    , m_pasteboard(pasteboard)
    , m_mask(mask)
    , m_calls(calls)
    , m_overlays(overlays)
{
}

// The notification center is held by reference and is used here, so it must still exist when a
// call's state is destroyed.
CallActionsState::~CallActionsState()
{
    if (muted) {
        m_center.post(QString::fromLatin1(media::kMuteStateChangedNotification), {{QStringLiteral("muted"), false}});
    }
}

// MARK: the microphone

bool InCallActions::isMuted() const
{
    const auto* call = m_calls.runningCallActions();
    return call && call->muted;
}

// The call's state is flipped first, then the local microphones, then the event, the peers and the
// notification are given the same value.
void InCallActions::toggleMute()
{
    auto* call = m_calls.runningCallActions();
    if (!call) {
        VUru::log(QStringLiteral("[Session] mute toggled with no call running — ignored"));
        return;
    }
    call->muted = !call->muted;
    const bool muted = call->muted;
    for (const auto& session : m_peerStore.all()) {
        session->client()->setAudioMuted(muted);
    }
    if (m_eventSink) {
        m_eventSink->log(events::kinds::AudioMuteChange{muted, events::Actor::local});
    }
    // Encoded once; the same bytes go to every peer. This loop comes after the one that mutes, so
    // all local audio has been switched before the first peer is told.
    const QByteArray message = collaboration::DataChannelMessage(collaboration::MuteStatus{muted}).toJSON();
    for (const auto& session : m_peerStore.all()) {
        session->client()->sendLatencyData(message);
    }
    // Also without peers, whose clients would otherwise be the only ones to tell the menu bar.
    m_center.post(QString::fromLatin1(media::kMuteStateChangedNotification), {{QStringLiteral("muted"), muted}});
}

// MARK: feature flags

int InCallActions::featureFlags() const
{
    const auto* call = m_calls.runningCallActions();
    return call ? call->featureFlags : 0;
}

void InCallActions::markFeature(int bit)
{
    if (auto* call = m_calls.runningCallActions()) {
        // Bits are only ever added, so repeated use changes nothing: ink (1) and then a click (64)
        // give 65, and a second click leaves 65.
        call->featureFlags |= bit;
    }
}

// MARK: the invitation link

QString InCallActions::inviteLinkCopiedLogLine(const api::CallLink& link)
{
    // The code itself is a credential for the call: only whether it came.
    return QStringLiteral("[E2E] inviteLinkCopied code=") + (link.code.isEmpty() ? "missing" : "present");
}

// Gives the short reason for the failure marker. A refusal by the service is tried first, and any
// refusal other than notInCall reads as "disabled". Otherwise the failure must hold a
// VornixAPIError, as std::get throws on anything else. An invalid response with status 503 becomes
// "http-503".
QString InCallActions::inviteLinkFailureReason(const api::CallLinkFailure& failure)
{
    if (const auto* refusal = std::get_if<api::CallLinkError>(&failure)) {
        return *refusal == api::CallLinkError::notInCall ? QStringLiteral("not-in-call") : QStringLiteral("disabled");
    }
    const auto& error = std::get<api::VornixAPIError>(failure);
    using Kind = api::VornixAPIError::Kind;
    switch (error.kind) {
    case Kind::invalidResponse: return QStringLiteral("http-%1").arg(error.status);
    case Kind::networkError: return QStringLiteral("network(%1)").arg(static_cast<int>(error.networkCode));
    case Kind::unauthorized: return QStringLiteral("unauthorized");
    case Kind::decodingError: return QStringLiteral("decoding");
    default: return QStringLiteral("api");
    }
}

QCoro::Task<bool> InCallActions::copyInviteLink()
{
    // Tested before the service is asked, so no link is requested for a call that is still being
    // set up or has ended.
    if (m_callFlow.callState().kind() != callflow::CallState::Kind::connected) {
        VUru::log(QStringLiteral("[E2E] inviteLinkFailed reason=not-connected"));
        co_return false;
    }
    // A local of the coroutine lives in its frame, so it can still be read after this object has
    // gone.
    std::weak_ptr<int> alive = m_alive;
    auto request = m_links.createCallLink();
    const CallLinkResult result = co_await std::move(request);
    // The object may have been destroyed during the wait, so no member may be used before this
    // test. A link that arrives too late is dropped without a marker.
    if (alive.expired()) {
        co_return false;
    }
    if (!result) {
        VUru::log(QStringLiteral("[E2E] inviteLinkFailed reason=") + inviteLinkFailureReason(result.error()));
        co_return false;
    }
    // Fully encoded, so the clipboard gets percent-encoded text that can be pasted as a link.
    const QString url = result.value().url.toString(QUrl::FullyEncoded);
    m_pasteboard.writeText(url);
    VUru::log(inviteLinkCopiedLogLine(result.value()));
    co_return true;
}

// MARK: ink and clicks

void InCallActions::wireInkManager(collaboration::InkManager& ink)
{
    // Read once and captured by the send callback, so a change of user takes effect only when the
    // manager is wired again. Empty when there is no current user.
    const QString screen = m_account.currentUserId().value_or(QString());
    const std::weak_ptr<int> alive = m_alive;
    // On the ink queue: the peers' clients from the store's snapshot; the flag and the event on
    // the main thread.
    ink.setOnSend([this, alive, screen](const collaboration::InkMessage& message) {
        if (alive.expired()) {
            return;
        }
        // Each message is stamped with this user's id as its screen. One that cannot be encoded is
        // dropped here, before a peer gets it or the feature is marked as used.
        const auto data = message.withScreen(screen).toJSON();
        if (!data) {
            return;
        }
        for (const auto& client : m_peerStore.activeClients()) {
            client->sendInkData(*data);
        }
        platform::MainQueue::runOrPost([this, alive] {
            // Tested again, because the object may have gone between the post and this run.
            if (alive.expired()) {
                return;
            }
            markFeature(inkFeature);
            if (m_eventSink) {
                m_eventSink->log(events::kinds::FeatureUsed{QStringLiteral("ink")});
            }
        });
    });
    ink.setOnStrokesChanged([this, alive, &ink] {
        if (alive.expired()) {
            return;
        }
        const auto sessions = m_peerStore.all();
        if (!sessions.empty()) {
            // The peer with the fullest buffer sets the figure: amounts of 0, 4000 and 1200 report
            // 4000. Without sessions no amount is reported.
            std::uint64_t largest = 0;
            for (const auto& session : sessions) {
                largest = std::max(largest, session->client()->inkBufferedAmount());
            }
            ink.setChannelBufferedAmount(largest);
        }
        // Outside the test above, since the host's own overlay has to show the strokes without
        // peers too.
        m_overlays.redrawInk();
    });
}

void InCallActions::sendClick(const collaboration::ClickMessage& click, const QString& peerId)
{
    auto copy = click;
    // Whatever screen the caller's click named is overwritten in the copy, so the click always
    // names the peer it is sent to.
    copy.screen = peerId;
    const auto data = copy.toJSON();
    if (!data) {
        return;
    }
    if (const auto session = m_peerStore.session(peerId)) {
        session->client()->sendClickData(*data);
        // Marked only once a session was found; a click with nobody to receive it does not count
        // as use.
        markFeature(clickFeature);
    }
}

// MARK: live figures

void InCallActions::fetchLiveStats(std::function<void(const stats::LiveStats&)> completion)
{
    const auto sessions = m_peerStore.all();
    // Without peers the completion runs before this method returns, so callers must be ready for
    // both an immediate and a later answer.
    if (sessions.empty()) {
        completion(stats::LiveStats{});
        return;
    }
    const std::weak_ptr<int> alive = m_alive;
    sessions.front()->client()->fetchLiveStats([this, alive, completion](const stats::LiveStats& figures) {
        // A client that went away answers on the media engine's thread: always finish here.
        platform::MainQueue::runOrPost([this, alive, completion, figures] {
            // The caller still gets its answer, but with the client's figures alone, because the
            // control round trip and the hidden count are read through members.
            if (alive.expired()) {
                completion(figures);
                return;
            }
            stats::LiveStats result = figures;
            const auto latency = m_latency.current();
            // With no latency object, or no average yet, controlRtt stays as the client filled it.
            // An average of 41.6 is shown as "42ms".
            if (const auto rtt = latency ? latency->averageControlRTT() : std::nullopt) {
                result.controlRtt = QString::asprintf("%.0fms", *rtt);
            }
            const bool hosting = m_share.isSharing();
            // Hidden applications matter only to a picture being shared, so the count is 0 when
            // this side is not sharing.
            result.maskHiddenCount = hosting ? m_mask.hiddenAppCount() : 0;
            completion(result);
        });
    });
}

} // namespace vornix::session
