#pragma once
// What the collaborators of one peer-connection client share: the client as its delegate sees it,
// the delegate (held weakly), the session event sink and the session metrics. Owned by the client;
// main thread only.
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/stats/SessionMetrics.h"

#include <memory>
#include <utility>

namespace vornix::media {

class ClientContext {
public:
    explicit ClientContext(WebRTCClientProtocol& client) : m_client(client) {}
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    WebRTCClientProtocol& client() { return m_client; }

    std::weak_ptr<WebRTCClientDelegate> delegate;
    std::shared_ptr<events::SessionEventSink> eventSink;
    stats::SessionMetrics metrics;

    // Calls `fn(delegate, client)` while a delegate is set.
    template <typename Fn>
    void report(Fn&& fn)
    {
        if (auto d = delegate.lock()) {
            std::forward<Fn>(fn)(*d, m_client);
        }
    }

    void record(events::SessionEventKind event)
    {
        if (eventSink) {
            eventSink->log(std::move(event));
        }
    }

private:
    WebRTCClientProtocol& m_client;
};

} // namespace vornix::media
