#pragma once
// The call-log entries the signalling client records, handed to a sink so the client does not
// depend on how the session log stores them.
#include <QString>

#include <functional>

namespace vornix::signaling {

struct SignalingLogEntry {
    enum class Kind {
        connected,    // the subscription was confirmed
        disconnected, // the service sent its disconnect frame
        reconnect,    // a reconnection attempt was scheduled (attempt, from 1)
        message,      // a message or action went out or came in (type, sent)
    };
    Kind kind;
    int attempt = 0;
    QString type;
    bool sent = false;
};

using SignalingEventSink = std::function<void(const SignalingLogEntry&)>;

// The process-wide session event logger's view of these entries.
SignalingEventSink defaultSignalingEventSink();

} // namespace vornix::signaling
