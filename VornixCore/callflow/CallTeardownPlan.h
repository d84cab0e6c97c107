#pragma once
// The ordered end of a call, as data: which steps run, in which order, which run on a later
// main-queue turn, which have effects outside the process, and why the order is what it is. The
// session controller walks the lists; nothing here executes a step.
#include <QString>

#include <array>
#include <optional>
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

struct CallTeardownPlan {
    // `before` must complete before `after` begins.
    struct OrderingConstraint {
        CallTeardownStep before;
        CallTeardownStep after;
        QString why;
    };

    // Run in order, in one uninterrupted main-thread turn.
    static const std::vector<CallTeardownStep>& synchronousSteps();
    // Run in order in one block queued on the main queue after the synchronous steps.
    static const std::vector<CallTeardownStep>& deferredSteps();
    // The steps whose effects leave the process.
    static const std::vector<CallTeardownStep>& wireCriticalSteps();
    static const std::vector<OrderingConstraint>& constraints();
};

} // namespace vornix::callflow
