/*
 * Checks the fixed order of the steps that end a call. A table lists pairs of steps where the
 * first must be done before the second begins, often because the second destroys what the first
 * reads, and gives the reason for each pair. The synchronous and deferred steps are joined into
 * one sequence and the pairs are checked by position in it, so a reordering that breaks a
 * dependency fails with the names of both steps. Steps with effects outside the process must also
 * be synchronous and keep their own order.
 */
#include "support/QtPrinters.h"

#include "VornixCore/callflow/CallTeardownPlan.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vornix::callflow;

namespace {
using S = CallTeardownStep;

// `before` must complete before `after` begins.
struct OrderingConstraint {
    // The two steps need not be neighbours: other steps may stand between them as long as this one
    // comes earlier.
    CallTeardownStep before;
    CallTeardownStep after;
    // Must not be empty, which the order test checks, so a pair cannot be added without its
    // reason.
    QString why;
};

// What each step reads and which later step destroys it. The reasons are the system's own;
// references to its change records are kept.
const std::vector<OrderingConstraint> constraints = {
    {S::emitE2EMarker, S::logBreadcrumbs,
     QStringLiteral("The [E2E] callEnded marker must be the first observable effect — scenarios allow 10s from "
                    "hang-up command to marker; slow teardown steps must not precede it.")},
    {S::logBreadcrumbs, S::resetCallFlow,
     QStringLiteral("Breadcrumbs read the rack (hadConnection/role/duration) — reset() and the teardown that "
                    "follows it empty peerStore. Was primaryPeerClient via callFlow.primaryPeerId until change "
                    "0057; the ordering constraint is unchanged, only what it reads.")},
    {S::logBreadcrumbs, S::teardownWebRTCAndCapture,
     QStringLiteral("The ice_disconnected reason override reads peerStore.all, and sessionSummary reads "
                    "featureFlags — removeAll()/featureFlags=0 destroy both.")},
    {S::stopStatsLogging, S::resetSharingState,
     QStringLiteral("The final [Stats] call_end line's mode tag reads isSharing, which resetSharingState clears "
                    "— the tag must reflect the actual in-call mode.")},
    {S::stopStatsLogging, S::teardownWebcam,
     QStringLiteral("The same mode tag's +webcam suffix reads webcamState, which teardownWebcamState sets to "
                    ".off — the other half of mode-tag truthfulness (change 0033 row 3: before 9 AND 12).")},
    {S::notifyPrimaryPeer, S::resetCallFlow,
     QStringLiteral("notifyPrimaryPeerWeAreLeaving() reads callFlow.primaryPeerId and the sessionId it stamps "
                    "with, both of which reset() nils. (reset()'s own fan-out also sends call-end WITH sessionId "
                    "— the duplicate to the primary is preserved, documented behavior.)")},
    {S::captureSnapshot, S::resetCallFlow,
     QStringLiteral("reset() clears sessionId/primaryPeerId — the rating panel's server correlation keys "
                    "(feedbacks.session_id ↔ flight_recorder_session_logs.session_id).")},
    {S::captureSnapshot, S::teardownWebRTCAndCapture,
     QStringLiteral("removeAll() drops the client that supplies connectedAt/duration/latestDetailedStats/"
                    "SessionMetrics.")},
    {S::captureSnapshot, S::restoreAmbient,
     QStringLiteral("The disconnected chime plays only if the snapshot says wasConnected.")},
    {S::captureSnapshot, S::reportMetrics,
     QStringLiteral("Metrics are reported FROM the snapshot — taken while the client and pre-reset flags "
                    "(featureFlags, isUsingSyntheticCapture) still exist (the change-0008 regression: reporting "
                    "after reset() never fired).")},
    {S::resetCallFlow, S::teardownWebRTCAndCapture,
     QStringLiteral("reset()'s call-end fan-out reads the LIVE rack (allKnownPeerIds); after removeAll() the "
                    "additional peers of a 3/4-person call never get call-end and hang until ICE timeout.")},
    {S::teardownWebRTCAndCapture, S::resetSharingState,
     QStringLiteral("resetSharingState deliberately skips per-session state — valid only because removeAll() "
                    "already destroyed the sessions.")},
    {S::teardownWebRTCAndCapture, S::resetConnectionState,
     QStringLiteral("resetConnectionState deliberately skips per-session timers — valid only because "
                    "removeAll() already cancelled them.")},
    {S::reportMetrics, S::resetConnectionState,
     QStringLiteral("resetConnectionState clears the edge ledger. Reset before reporting and every torn-down "
                    "edge is lost — which in a 3-way call is exactly the FAILED edge, so the call reports as a "
                    "healthy 1:1 (change 0060).")},
    {S::teardownUI, S::showRatingPanel,
     QStringLiteral("The rating panel appears after overlays/viewers are gone (same deferred block, "
                    "sequential).")},
    {S::showRatingPanel, S::clearEndingFlag,
     QStringLiteral("The re-entrancy bracket must stay closed until the very end of the deferred block — "
                    "closeAll()'s window callbacks land in the same drain.")},
};

// The steps whose effects leave the process (the marker line, the crash-report breadcrumbs, the
// call-end messages, the metrics report): none may wait for a later turn.
const std::vector<CallTeardownStep> wireCriticalSteps = {S::emitE2EMarker, S::logBreadcrumbs, S::notifyPrimaryPeer,
                                                         S::resetCallFlow, S::reportMetrics};
} // namespace

TEST(CallTeardownPlan, StepNames)
{
    // These names also label the failing pair in the order test, so they should match the spelling
    // of the steps.
    EXPECT_EQ(rawValue(CallTeardownStep::resetCallFlow), QStringLiteral("resetCallFlow"));
    EXPECT_EQ(rawValue(CallTeardownStep::teardownWebRTCAndCapture), QStringLiteral("teardownWebRTCAndCapture"));
}

TEST(CallTeardownPlan, OrderKeepsEveryConstraint)
{
    const auto& sync = CallTeardownPlan::synchronousSteps();
    const auto& deferred = CallTeardownPlan::deferredSteps();
    // A step added to or taken from the synchronous part fails here first, a cue to go through the
    // constraint table again.
    ASSERT_EQ(sync.size(), 13u);
    // The table only places the marker before the breadcrumbs. That nothing at all precedes it is
    // fixed here.
    EXPECT_EQ(sync.front(), CallTeardownStep::emitE2EMarker);
    // Two pairs need this step late: after the sessions are gone and after the metrics are
    // reported. In last place it satisfies both.
    EXPECT_EQ(sync.back(), CallTeardownStep::resetConnectionState);
    // Compared as a whole list, since the order matters here too: overlays go before the rating
    // panel appears, and the ending flag is cleared last.
    EXPECT_EQ(deferred, (std::vector<CallTeardownStep>{CallTeardownStep::teardownUI, CallTeardownStep::showRatingPanel,
                                                       CallTeardownStep::clearEndingFlag}));
    // Deferred steps run in a later turn, so appending them gives the order of the whole teardown.
    std::vector<CallTeardownStep> whole = sync;
    whole.insert(whole.end(), deferred.begin(), deferred.end());
    // Compares without regard to order: no step may be left out of the plan or listed twice.
    EXPECT_TRUE(std::is_permutation(whole.begin(), whole.end(), allTeardownSteps().begin(), allTeardownSteps().end()));

    // A step that is not found gets the position past the end, 16 for the 13 + 3 steps. As the
    // later half of a pair it would then pass unnoticed, so the completeness check above has to
    // hold as well.
    auto pos = [&](CallTeardownStep s) { return std::find(whole.begin(), whole.end(), s) - whole.begin(); };
    // Counts pairs, not steps, although both happen to be 16. A pair lost from the table would
    // otherwise go unnoticed, as the loop only checks those present.
    ASSERT_EQ(constraints.size(), 16u);
    for (const auto& c : constraints) {
        SCOPED_TRACE(rawValue(c.before).toStdString() + " before " + rawValue(c.after).toStdString());
        EXPECT_LT(pos(c.before), pos(c.after));
        EXPECT_FALSE(c.why.isEmpty());
    }

    // The wire-critical steps are synchronous and keep their relative order.
    std::vector<long> at;
    for (auto s : wireCriticalSteps) {
        // Searches the synchronous steps alone, so a critical step moved to the deferred part is
        // not found and the assertion ends the test.
        const auto it = std::find(sync.begin(), sync.end(), s);
        ASSERT_NE(it, sync.end());
        at.push_back(it - sync.begin());
    }
    // The positions were collected in the order of wireCriticalSteps, so rising values mean the
    // plan keeps that order. For instance, notifyPrimaryPeer has to come before resetCallFlow,
    // which clears the ids it reads.
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(at.size(), 5u);
}
