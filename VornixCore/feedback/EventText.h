#pragma once
// The one textual form of a stored session event, shared by the session-log viewer's rows, its
// search and both copied reports: a fixed English line per event kind, a short mark of the peer,
// and the duration and offset columns. Numbers never follow the user's locale. Pure functions,
// callable from any thread.
#include "VornixCore/events/SessionEventKind.h"

#include <QString>

#include <cstdint>

namespace vornix::feedback {

// The line of an event kind with its values.
QString displayDescription(const events::SessionEventKind& kind);
// "  (peer " + the first eight characters of the peer id + ")"; empty without a peer id.
QString peerSuffix(const events::SessionEvent& event);

// A session's length: "45s", "2m 5s", "62m 5s" (no hours, no leading zero).
QString formatDuration(double seconds);
// An event's time into the call: "+1:05.3"; negative or not-a-number offsets read "+0:00.0".
QString formatOffset(double seconds);

// A measured figure as a whole number: truncated toward zero; not-a-number gives 0, values beyond
// the 64-bit range are clamped, so a damaged log never makes the conversion undefined.
int64_t wholeNumber(double value);

} // namespace vornix::feedback
