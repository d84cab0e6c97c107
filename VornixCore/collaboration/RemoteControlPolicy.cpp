/*
 * Holds the rules for remote control on both ends, as functions that compute a decision from an
 * event and the current state and change nothing themselves. Each decision starts as "no change",
 * and an event that doesn't apply in the current state leaves it so, which makes late or repeated
 * events harmless to the state. The two tables meet through RemoteControlState: a reply chosen by
 * the host side is the kind of value the viewer side handles as a State event. The caller must
 * store the next state and act on the other fields.
 */
#include "VornixCore/collaboration/RemoteControlPolicy.h"

namespace vornix::collaboration {

namespace {

// Joins several lambdas into one visitor by bringing in each one's call operator. An event type
// that no lambda accepts fails to compile, so a new event can't be forgotten.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

} // namespace

HostControlDecision HostControlPolicy::decide(const HostControlEvent& event, IncomingControl current,
                                              const std::optional<QDateTime>& deniedAt, bool isSharing, bool isContact,
                                              const QDateTime& now)
{
    using S = IncomingControl;
    // The standing and the time of the last refusal carry over unless a branch below changes them.
    HostControlDecision d{current, deniedAt, std::nullopt, false, false, false};
    std::visit(
        Overloaded{
            [&](const hostcontrol::Requested&) {
        // The order of these checks matters. Not sharing comes first, and a standing already
        // granted or pending is simply repeated, so a second request doesn't open a second prompt.
        // Contacts are granted before the cooldown is looked at, so an earlier refusal doesn't
        // hold them back.
        if (!isSharing) {
            d.reply = RemoteControlState::revoked;
        } else if (current == S::granted) {
            d.reply = RemoteControlState::granted;
        } else if (current == S::pending) {
            d.reply = RemoteControlState::pending;
        } else if (isContact) {
            d.next = S::granted;
            // A request 9.5 s after a refusal is denied at once; at 10 s the prompt is shown
            // again. The early request doesn't update deniedAt, so repeated asking doesn't
            // lengthen the wait.
            d.reply = RemoteControlState::granted;
        } else if (deniedAt && double(deniedAt->msecsTo(now)) / 1000.0 < denialCooldown) {
            d.next = S::none;
            d.reply = RemoteControlState::denied;
        } else {
            d.next = S::pending;
            d.reply = RemoteControlState::pending;
            d.showPrompt = true;
        }
            },
            [&](const hostcontrol::ReleasedByViewer&) {
        // The viewer ended this itself, so no reply is set. A pending request only has a card to
        // close, while a granted one may have keys or buttons down that need releasing.
        if (current == S::pending) {
            d.next = S::none;
            d.dismissPrompt = true;
        } else if (current == S::granted) {
            d.next = S::none;
            d.releaseHeldInput = true;
        }
            },
            [&](const hostcontrol::Allowed&) {
        // An answer counts only while the request is pending. If the viewer has withdrawn it, a
        // late Allowed grants nothing.
        if (current == S::pending) {
            d.next = S::granted;
            d.reply = RemoteControlState::granted;
            d.dismissPrompt = true;
        }
            },
            [&](const auto& refusal)
                requires(std::is_same_v<std::decay_t<decltype(refusal)>, hostcontrol::Denied> ||
                         std::is_same_v<std::decay_t<decltype(refusal)>, hostcontrol::TimedOut>)
            {
                // A prompt that times out is treated like a refusal: the viewer is told denied and
                // the cooldown starts.
                if (current == S::pending) {
                    d.next = S::none;
                    d.deniedAt = now;
                    d.reply = RemoteControlState::denied;
                    d.dismissPrompt = true;
}
} // namespace vornix::collaboration
,
    [&](const hostcontrol::StoppedByHost&) {
        // deniedAt is left alone, so stopping control doesn't start a cooldown by itself.
        if (current == S::granted) {
            d.next = S::none;
            d.reply = RemoteControlState::revoked;
            d.releaseHeldInput = true;
        }
    },
    [&](const hostcontrol::ConnectionEnded& e) {
        if (current == S::pending || current == S::granted) {
            d.next = S::none;
            // A reply is set only if there is still a channel to carry it.
            if (e.channelOpen) {
                d.reply = RemoteControlState::revoked;
            }
            // These test current, because d.next has already been set to none.
            d.dismissPrompt = current == S::pending;
            d.releaseHeldInput = current == S::granted;
        }
    },
},
        event);
return d;
}

ViewerControlDecision ViewerControlPolicy::decide(const ViewerControlEvent& event, ViewerControlPhase current)
{
    using P = ViewerControlPhase;
    using N = ViewerControlNotice;
    // An empty send means no message, which differs from false, the message that gives control up.
    ViewerControlDecision d{current, std::nullopt, std::nullopt};
    const bool active = current != P::idle;
    std::visit(Overloaded{
                   [&](const viewercontrol::TakeControl&) {
                       if (!active) {
                           d.next = P::requested;
                           d.send = true;
                       }
                   },
                   [&](const viewercontrol::Stop&) {
                       if (active) {
                           d.next = P::idle;
                           d.send = false;
                       }
                   },
                   [&](const viewercontrol::NoAnswer&) {
                       // Only an unanswered request moves on to assumed. Once the host has
                       // answered pending, the phase is no longer requested and this event has no
                       // effect.
                       if (current == P::requested) {
                           d.next = P::assumed;
                       }
                   },
                   [&](const viewercontrol::Permission& p) {
                       // Changes only the notice; the phase stays as it is, even when idle.
                       d.notice = p.allowed ? N::accessibilityOn : N::waitingForAccessibility;
                   },
                   [&](const viewercontrol::State& s) {
                       switch (s.state) {
                       case RemoteControlState::pending:
                           if (active) {
                               d.next = P::pending;
                               d.notice = N::waitingForPerson;
                           }
                           break;
                       case RemoteControlState::granted:
                           // A grant that arrives after the viewer stopped finds the phase idle
                           // and is ignored, so control doesn't start unasked.
                           if (current == P::requested || current == P::pending || current == P::assumed) {
                               d.next = P::controlling;
                           }
                           break;
                       case RemoteControlState::denied:
                           // The phase goes to idle in every case, but the notice appears only if
                           // the viewer was still asking or controlling.
                           d.next = P::idle;
                           if (active) {
                               d.notice = N::declined;
                           }
                           break;
                       case RemoteControlState::revoked:
                           d.next = P::idle;
                           // Only a viewer that had control, or assumed it, is told that it was
                           // taken back. A request answered with revoked because the host isn't
                           // sharing ends without a notice.
                           if (current == P::assumed || current == P::controlling) {
                               d.notice = N::tookBack;
                           }
                           break;
                       case RemoteControlState::unsupported:
                           d.next = P::idle;
                           if (active) {
                               d.notice = N::cannotControlBrowser;
                           }
                           break;
                       }
                   },
               },
               event);
    return d;
}

QString noticeText(ViewerControlNotice notice, const QString& name)
{
    switch (notice) {
    case ViewerControlNotice::waitingForPerson:
        return QStringLiteral("Waiting for ") + name + QStringLiteral(" to allow control\u2026");
    case ViewerControlNotice::declined: return name + QStringLiteral(" declined");
    case ViewerControlNotice::cannotControlBrowser: return QStringLiteral("You can't control a browser");
    case ViewerControlNotice::tookBack: return name + QStringLiteral(" took back control");
    case ViewerControlNotice::waitingForAccessibility:
        return QStringLiteral("Waiting for ") + name + QStringLiteral(" to turn on Accessibility\u2026");
    case ViewerControlNotice::accessibilityOn:
        return QStringLiteral("You can control ") + name + QStringLiteral("\u2019s screen now");
    }
    // Reached only for a value outside the enum. Leaving out a default case lets compilers warn
    // when a new notice has no text.
    return {};
}

double noticeDuration(ViewerControlNotice notice)
{
    switch (notice) {
    // Notices that wait on the other person stay up longer than those that report a result.
    case ViewerControlNotice::waitingForPerson:
    case ViewerControlNotice::waitingForAccessibility: return 8.0;
    default: return 3.0;
    }
}

} // namespace vornix::collaboration
