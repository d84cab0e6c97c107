/*
 * Supplies a sink that accepts log entries and does nothing with them.
 */
#include "VornixCore/signaling/SignalingEventLog.h"

namespace vornix::signaling {

SignalingEventSink defaultSignalingEventSink()
{
    return [](const SignalingLogEntry&) {};
}

} // namespace vornix::signaling
