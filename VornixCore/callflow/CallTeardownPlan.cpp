/*
 * Holds the teardown order as constant tables: the full list, its split into a synchronous and a
 * deferred part, and each step's log text. The enum, the name table and the full list must keep
 * the same order, because names are found by enum value and the split counts positions.
 */
#include "VornixCore/callflow/CallTeardownPlan.h"

namespace vornix::callflow {

namespace {
using S = CallTeardownStep;

constexpr std::array<const char*, 16> kNames = {
    "emitE2EMarker",
    "logBreadcrumbs",
    "stopStatsLogging",
    "notifyPrimaryPeer",
    "captureSnapshot",
    "resetCallFlow",
    "restoreAmbient",
    "reportMetrics",
    "teardownWebcam",
    "teardownWebRTCAndCapture",
    "teardownInputAndOverlays",
    "resetSharingState",
    "resetConnectionState",
    "teardownUI",
    "showRatingPanel",
    "clearEndingFlag",
};
} // namespace

const std::array<CallTeardownStep, 16>& allTeardownSteps()
{
    static const std::array<CallTeardownStep, 16> steps = {
        S::emitE2EMarker,
        S::logBreadcrumbs,
        S::stopStatsLogging,
        S::notifyPrimaryPeer,
        S::captureSnapshot,
        S::resetCallFlow,
        S::restoreAmbient,
        S::reportMetrics,
        S::teardownWebcam,
        S::teardownWebRTCAndCapture,
        S::teardownInputAndOverlays,
        S::resetSharingState,
        S::resetConnectionState,
        S::teardownUI,
        S::showRatingPanel,
        S::clearEndingFlag,
    };
    return steps;
}

QString rawValue(CallTeardownStep step)
{
    return QString::fromLatin1(kNames.at(static_cast<std::size_t>(step)));
}

const std::vector<CallTeardownStep>& CallTeardownPlan::synchronousSteps()
{
    // Takes entries 0 to 12, emitE2EMarker to resetConnectionState; the deferred list names the
    // last three, so 13 + 3 covers all 16 once. A step inserted before teardownUI needs the 13
    // raised.
    static const std::vector<CallTeardownStep> steps(allTeardownSteps().begin(), allTeardownSteps().begin() + 13);
    return steps;
}

const std::vector<CallTeardownStep>& CallTeardownPlan::deferredSteps()
{
    static const std::vector<CallTeardownStep> steps = {S::teardownUI, S::showRatingPanel, S::clearEndingFlag};
    return steps;
}

} // namespace vornix::callflow
