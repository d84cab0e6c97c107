#pragma once
// What the collaborators of one peer-connection client share: the client as its delegate sees it,
// the delegate (held weakly), the session event sink and the session metrics. It is also where the
// statistics poll's findings go (metrics, events, reports to the delegate). Owned by the client.
//
// Threads: made, changed and read on the main thread, with one exception: report() is also called on
// a data channel's thread for what that thread takes at once (latency ticks, pings and pongs; a
// controller's input; ink). The delegate is set as the client is made, before any channel opens,
// and only read after that, so that thread reads it without a lock.
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/media/stats/PeerStatsHost.h"
#include "VornixCore/stats/SessionMetrics.h"

#include <memory>
#include <utility>

namespace vornix::media {

class ClientContext final : public QualityReports {
public:
    explicit ClientContext(WebRTCClientProtocol& client) : m_client(client) {}
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    WebRTCClientProtocol& client() { return m_client; }

    std::weak_ptr<WebRTCClientDelegate> delegate;
    std::shared_ptr<events::SessionEventSink> sink;
    stats::SessionMetrics sessionMetrics;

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
        if (sink) {
            sink->log(std::move(event));
        }
    }

    // --- QualityReports ---
    stats::SessionMetrics& metrics() override { return sessionMetrics; }
    std::shared_ptr<events::SessionEventSink> eventSink() const override { return sink; }
    void didReduceQuality() override
    {
        report([](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidReduceQuality(c); });
    }
    void didRequestCaptureFpsChange(int fps) override
    {
        report([fps](WebRTCClientDelegate& d, WebRTCClientProtocol& c) {
            d.webRTCClientDidRequestCaptureFpsChange(c, fps);
        });
    }
    // The session controller carries the restart out by re-creating the connection and
    // negotiating afresh (webrtcbin has no in-place ICE restart).
    void didRequestICERestart() override
    {
        report([](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidRequestICERestart(c); });
    }
    void didDetectPoorConnection() override
    {
        report([](WebRTCClientDelegate& d, WebRTCClientProtocol& c) { d.webRTCClientDidDetectPoorConnection(c); });
    }

private:
    WebRTCClientProtocol& m_client;
};

} // namespace vornix::media
