#pragma once
// Short actions the windows ask of the controller during a call: the microphone (told to every
// peer), a copyable invitation link for the call, the host's ink sent to the peers, a click
// highlight on one peer's screen, and the live figures the menu bar shows. The microphone's state
// and the feature flags the end-of-call report carries are the running call's (CallActionsState).
//
// Main thread, except the ink manager's send callback, which runs on the ink queue and only reads
// the peer store's thread-safe client snapshot there.
#include "Platform/NotificationCenter.h"
#include "VornixCore/api/ApiError.h"
#include "VornixCore/api/Outcomes.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/CallLatency.h"
#include "VornixCore/session/HostOverlays.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/stats/LatencyMeasurement.h"
#include "VornixCore/stats/LiveStats.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vornix::capture {
class HiddenAppCount;
}

namespace vornix::session {

using CallLinkResult = api::Result<api::CallLink, api::CallLinkFailure>;

// The service's maker of invitation links (the account service in the application).
class CallLinkMaker {
public:
    virtual ~CallLinkMaker() = default;

    virtual QCoro::Task<CallLinkResult> createCallLink() = 0;
};

// Where the user's copied text goes (the system's clipboard in the application).
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    virtual void writeText(const QString& text) = 0;
};

// One call's microphone and feature flags. A call starts unmuted with no feature used; when it goes,
// a microphone left muted is said to be unmuted, as the next call starts unmuted. Main thread only.
class CallActionsState {
public:
    explicit CallActionsState(platform::NotificationCenter& center) : m_center(center) {}
    ~CallActionsState();
    CallActionsState(const CallActionsState&) = delete;
    CallActionsState& operator=(const CallActionsState&) = delete;

    bool muted = false;
    int featureFlags = 0;

private:
    platform::NotificationCenter& m_center;
};

// Where the call's actions find the running call's microphone and feature flags.
class RunningCallActions {
public:
    virtual ~RunningCallActions() = default;

    // None between calls.
    virtual CallActionsState* runningCallActions() const = 0;
};

class InCallActions final : public InCallState {
public:
    using CallLinkResult = session::CallLinkResult;

    // Feature bits of the end-of-call report.
    static constexpr int inkFeature = 1;
    static constexpr int clipboardFeature = 2;
    static constexpr int clickFeature = 64;
    static constexpr int tossletFeature = 128;

    InCallActions(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore, AccountService& account,
                  std::shared_ptr<events::SessionEventSink> eventSink, CallLatency& latency,
                  platform::NotificationCenter& center, const ShareState& share, CallLinkMaker& links,
                  Pasteboard& pasteboard, const capture::HiddenAppCount& mask, RunningCallActions& calls,
                  HostOverlays& overlays);

    // The running call's microphone; unmuted between calls.
    bool isMuted() const override;
    // Flips the microphone of every peer connection and tells the peers; between calls there is
    // no microphone of a call to flip (the menu offers it only in a call).
    void toggleMute();

    // Copies a link to the current call; false (with the failure's marker) when none was made.
    QCoro::Task<bool> copyInviteLink();
    static QString inviteLinkCopiedLogLine(const api::CallLink& link);
    static QString inviteLinkFailureReason(const api::CallLinkFailure& failure);

    // Installs the host ink manager's callbacks; again: replaces them.
    void wireInkManager(collaboration::InkManager& ink);
    // A click highlight on the screen of `peerId`; nothing without its session.
    void sendClick(const collaboration::ClickMessage& click, const QString& peerId);
    // The first peer's live figures with this side's control round trip and hidden applications;
    // every field "—" without a peer. Completes on the main thread.
    void fetchLiveStats(std::function<void(const stats::LiveStats&)> completion);

    // The running call's feature flags; none between calls, where a feature's use is not counted.
    int featureFlags() const;
    void markFeature(int bit) override;

private:
    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    AccountService& m_account;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    CallLatency& m_latency;
    platform::NotificationCenter& m_center;
    const ShareState& m_share;
    // What the call's actions use of the application outside the session: the invitation link's
    // maker (the account client), the clipboard it is copied to, and the applications kept out of
    // the shared picture.
    CallLinkMaker& m_links;
    Pasteboard& m_pasteboard;
    const capture::HiddenAppCount& m_mask;
    RunningCallActions& m_calls;
    HostOverlays& m_overlays; // the host's ink redraws there
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::session
