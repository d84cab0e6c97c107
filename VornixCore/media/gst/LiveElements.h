#pragma once
// Counts the GStreamer elements alive in the process, for the call accounting switch: every
// element, and among them the pipelines and webrtcbins. A tracer hook sees every element made and a
// weak reference sees it go, on whichever thread drops the last reference. Installed once, before
// the first element is made; costs nothing when never installed.
#include <QStringList>

namespace vornix::media::gst {

struct LiveElements {
    int elements = 0; // every element, those inside a pipeline or bin too
    int pipelines = 0;
    int webrtcbins = 0;
    QStringList pipelineNames; // of the live pipelines, sorted
    // Live elements in no bin that are not pipelines (a branch's element a reference was kept to,
    // a bin made and never added), as "factory:name", sorted.
    QStringList looseNames;
};

// The call accounting switch: VORNIX_CALL_ACCOUNTING=1 in the environment. With it on, counting
// starts when GStreamer is initialised.
bool callAccountingSwitch();

// Starts counting (idempotent, any thread). GStreamer must be initialised.
void countLiveElements();
bool countingLiveElements();
// What is alive now; all zero when counting never started.
LiveElements liveElements();

} // namespace vornix::media::gst
