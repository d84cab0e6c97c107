#pragma once
// A connection's statistics: webrtcbin's get-stats reply, mended with what the connection knows of
// its lines (payload types, codecs, the peer's SSRCs), the encoder and decoder frame probes, and
// the peer's report blocks about our own streams.
#include "VornixCore/media/connection/RtpTransceiver.h"
#include "VornixCore/media/stats/GstStatsAdapter.h"
#include "VornixCore/media/stats/RtcpReportBook.h"
#include "VornixCore/stats/StatEntry.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace vornix::media {

class StatsCollector {
public:
    using Done = std::function<void(stats::StatReport entries, double reportTimeMs)>;

    StatsCollector() = default;

    // Feeds the report book from every RTP session of `pipeline`; returns the handler on it.
    unsigned long watch(GstElement* pipeline);

    // Main thread: the lines as the adapter needs them (the peer's SSRCs read from `webrtc`'s
    // source pads, which carry them once data flows).
    static std::vector<StatsLine> lines(const std::vector<std::shared_ptr<RtpTransceiver>>& transceivers,
                                        GstElement* webrtc);
    // Any thread.
    static std::vector<FrameFigures> frames(const std::vector<std::shared_ptr<RtpTransceiver>>& transceivers);

    // Asks `webrtc` for one report; `done` runs exactly once on any thread, with no entries when
    // `webrtc` is null or the request goes unanswered. `screenRepair`: the counters of the screen's
    // jitter buffer, which the connection tunes itself (none before it has one).
    void request(GstElement* webrtc, const std::vector<std::shared_ptr<RtpTransceiver>>& transceivers,
                 std::optional<JitterBufferFigures> screenRepair, Done done) const;

    const std::shared_ptr<RtcpReportBook>& reportBook() const { return m_book; }

private:
    std::shared_ptr<RtcpReportBook> m_book = std::make_shared<RtcpReportBook>();
};

} // namespace vornix::media
