#pragma once
// Who controls the host's mouse and keyboard, decided by two pure tables: the host's standing of
// each peer (HostControlPolicy) and the viewer's phase toward each host (ViewerControlPolicy).
// Each takes an event and the current state and answers a decision record; the session
// controller keeps the states on the peer sessions and carries the decisions out.
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/collaboration/DataChannelMessage.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace vornix::collaboration {

using callflow::IncomingControl;
using callflow::ViewerControlPhase;

// The viewer forwards its input (and counts as controlling for the clipboard) in these phases.
constexpr bool forwardsInput(ViewerControlPhase phase)
{
    return callflow::isControlling(phase);
}

// One consent card: its answer applies only while the peer's session, its connection and its
// consent generation are still the same and the standing is still pending.
struct ControlConsentTicket {
    QString peerId;
    std::uint64_t clientSerial = 0; // the peer client's serial, which no later client reuses
    int64_t generation = 0;
    bool operator==(const ControlConsentTicket&) const = default;
};

namespace hostcontrol {
struct ConnectionEnded {
    bool channelOpen = false;
    bool operator==(const ConnectionEnded&) const = default;
};
struct Requested {
    bool operator==(const Requested&) const = default;
};
struct ReleasedByViewer {
    bool operator==(const ReleasedByViewer&) const = default;
};
struct Allowed {
    bool operator==(const Allowed&) const = default;
};
struct Denied {
    bool operator==(const Denied&) const = default;
};
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};
struct StoppedByHost {
    bool operator==(const StoppedByHost&) const = default;
};
} // namespace hostcontrol

using HostControlEvent =
    std::variant<hostcontrol::ConnectionEnded, hostcontrol::Requested, hostcontrol::ReleasedByViewer,
                 hostcontrol::Allowed, hostcontrol::Denied, hostcontrol::TimedOut, hostcontrol::StoppedByHost>;

struct HostControlDecision {
    IncomingControl next = IncomingControl::none;
    std::optional<QDateTime> deniedAt;
    std::optional<RemoteControlState> reply; // sent as remote-control-state when present
    bool showPrompt = false;
    bool dismissPrompt = false;
    bool releaseHeldInput = false;
    bool operator==(const HostControlDecision&) const = default;
};

namespace HostControlPolicy {
// After a refusal, a non-contact's new request is refused without asking for this long.
inline constexpr double denialCooldown = 10.0;
// How long the consent card waits before it answers timedOut.
inline constexpr double promptTimeout = 60.0;

HostControlDecision decide(const HostControlEvent& event, IncomingControl current,
                           const std::optional<QDateTime>& deniedAt, bool isSharing, bool isContact,
                           const QDateTime& now);
} // namespace HostControlPolicy

namespace viewercontrol {
struct State {
    RemoteControlState state = RemoteControlState::pending;
    bool operator==(const State&) const = default;
};
struct Permission {
    bool allowed = false;
    bool operator==(const Permission&) const = default;
};
struct TakeControl {
    bool operator==(const TakeControl&) const = default;
};
struct Stop {
    bool operator==(const Stop&) const = default;
};
struct NoAnswer {
    bool operator==(const NoAnswer&) const = default;
};
} // namespace viewercontrol

using ViewerControlEvent = std::variant<viewercontrol::State, viewercontrol::Permission, viewercontrol::TakeControl,
                                        viewercontrol::Stop, viewercontrol::NoAnswer>;

enum class ViewerControlNotice {
    waitingForPerson,
    declined,
    cannotControlBrowser,
    tookBack,
    waitingForAccessibility,
    accessibilityOn,
};
// The notice's text around the host's name.
QString noticeText(ViewerControlNotice notice, const QString& name);
// Seconds the notice stays up.
double noticeDuration(ViewerControlNotice notice);

struct ViewerControlDecision {
    ViewerControlPhase next = ViewerControlPhase::idle;
    std::optional<bool> send; // the {"remoteControl": ...} object to send, when present
    std::optional<ViewerControlNotice> notice;
    bool operator==(const ViewerControlDecision&) const = default;
};

namespace ViewerControlPolicy {
ViewerControlDecision decide(const ViewerControlEvent& event, ViewerControlPhase current);
} // namespace ViewerControlPolicy

// The three looks of the viewer's control button.
enum class ViewerControlButton { takeControl, cancelRequest, stopControlling };
ViewerControlButton controlButtonFor(ViewerControlPhase phase);
QString tooltip(ViewerControlButton button);

} // namespace vornix::collaboration
