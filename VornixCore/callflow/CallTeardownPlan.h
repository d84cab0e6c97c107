#pragma once
// The ordered end of a call, as data: which steps run, in which order, and which run on a later
// main-queue turn. The session controller walks the lists; nothing here executes a step.
#include <QString>

#include <array>
#include <vector>

namespace vornix::callflow {

enum class CallTeardownStep {
    emitE2EMarker,
    logBreadcrumbs,
    stopStatsLogging,
    notifyPrimaryPeer,
    captureSnapshot,
    resetCallFlow,
    restoreAmbient,
    reportMetrics,
    teardownWebcam,
    teardownWebRTCAndCapture,
    teardownInputAndOverlays,
    resetSharingState,
    resetConnectionState,
    teardownUI,
    showRatingPanel,
    clearEndingFlag,
};

// Every step, in declaration order.
const std::array<CallTeardownStep, 16>& allTeardownSteps();
// The step's name as logs write it (the case name).
QString rawValue(CallTeardownStep step);

// The order keeps what each step reads alive until it has read it; the test of the plan lists each
// ordering constraint with its reason, and a reordering must keep every one.
struct CallTeardownPlan {
    // Run in order, in one uninterrupted main-thread turn.
    static const std::vector<CallTeardownStep>& synchronousSteps();
    // Run in order in one block queued on the main queue after the synchronous steps.
    static const std::vector<CallTeardownStep>& deferredSteps();
};

} // namespace vornix::callflow
