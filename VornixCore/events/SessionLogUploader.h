#pragma once
// The seam through which the session event logger hands a finished (or pending) log to the account
// service. The account client implements it; `events` never depends on the client.
#include "VornixCore/events/SessionLogRecords.h"

#include <functional>
#include <vector>

namespace vornix::events {

class SessionLogUploader {
public:
    virtual ~SessionLogUploader() = default;

    // Sends one log. `completion` is called exactly once, with true only when the service accepted
    // the log (any 2xx), false otherwise; it may be called at once (no token, payload that cannot
    // be encoded) or later on any thread, never required to be the caller's.
    virtual void uploadSessionLog(const SessionLogMetadata& metadata, const std::vector<SessionEvent>& events,
                                  std::function<void(bool accepted)> completion) = 0;
};

} // namespace vornix::events
