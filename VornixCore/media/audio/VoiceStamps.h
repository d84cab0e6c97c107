#pragma once
#include <gst/gst.h>

namespace vornix::media {

// Time stamps for voice crossing from one pipeline into another: a continuous run of sample-exact
// stamps in the receiving pipeline's running time, re-anchored to "now" when the run drifts too
// far from it. Stamping each buffer with its arrival time instead would jitter, and the mixer
// drops audio whose stamps overlap or leave gaps.
struct StampState {
    GstElement* target = nullptr; // not owned: identity only
    GstClockTime next = GST_CLOCK_TIME_NONE;
};

// A copy that shares the samples (or silence of the same length), stamped for `target`; null when
// the target pipeline is not running.
GstBuffer* restampedCopy(GstBuffer* buffer, bool silence, GstElement* target, StampState& stamps);

} // namespace vornix::media
