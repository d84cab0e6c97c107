/*
 * Gathers, on the caller's thread, what a statistics report needs beyond webrtcbin's own figures,
 * then asks webrtcbin for its reply and merges the two when it comes. The line details and frame
 * figures are a snapshot taken at the request, while the peer's report blocks are read from the
 * shared book once the reply arrives. The reply's callback holds the book and the completion, not
 * the collector, so it does not need the collector to outlive the request.
 */
#include "VornixCore/media/connection/StatsCollector.h"

#include "VornixCore/media/gst/GstSupport.h"

namespace vornix::media {

namespace {

// Calls the completion exactly once: with the report, or empty when the request is dropped unanswered.
struct Completion {
    explicit Completion(StatsCollector::Done fn) : done(std::move(fn)) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    StatsCollector::Done done;
    bool called = false;
    void operator()(stats::StatReport entries, double at)
    {
        if (!called) {
            called = true;
            done(std::move(entries), at);
        }
    }
    // Runs when the last holder lets go, which covers a promise freed without its callback having
    // run. Testing done keeps an empty function from being called here.
    ~Completion()
    {
        if (!called && done) {
            done({}, 0);
        }
    }
};

} // namespace

unsigned long StatsCollector::watch(GstElement* pipeline)
{
    return RtcpReportBook::watch(pipeline, m_book);
}

std::vector<StatsLine> StatsCollector::lines(const std::vector<std::shared_ptr<RtpTransceiver>>& transceivers,
                                             GstElement* webrtc)
{
    // One entry per transceiver, in the same order; request() relies on this to pair the two lists
    // by index.
    std::vector<StatsLine> out;
    for (const auto& t : transceivers) {
        StatsLine line;
        line.mid = QString::fromStdString(t->mid().value_or(std::string()));
        line.kind = QString::fromStdString(t->mediaKind());
        line.payloadType = t->payloadType();
        if (t->mediaKind() == "audio") {
            line.mimeType = QStringLiteral("audio/opus");
            line.clockRate = 48000;
            line.channels = 2;
        } else {
            // A codec not yet known leaves the type empty; a codec name of VP8 gives video/VP8.
            line.mimeType =
                t->codecName().empty() ? QString() : QStringLiteral("video/") + QString::fromStdString(t->codecName());
            line.clockRate = 90000;
        }
        out.push_back(std::move(line));
    }
    if (!webrtc) {
        return out;
    }
    GstIterator* it = gst_element_iterate_src_pads(webrtc);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        if (const auto id = GstStatsAdapter::rtpIdentity(GST_PAD(g_value_get_object(&item)))) {
            for (auto& line : out) {
                // The payload type is the only link between a pad and its line, so lines that
                // share one would each take the SSRC.
                if (line.payloadType == id->payloadType) {
                    line.ssrcs.insert(id->ssrc);
                }
            }
        }
        // Lets go of the pad held in the value before the next step reuses it.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return out;
}

std::vector<FrameFigures> StatsCollector::frames(const std::vector<std::shared_ptr<RtpTransceiver>>& transceivers)
{
    std::vector<FrameFigures> out;
    for (const auto& t : transceivers) {
        const QString mid = QString::fromStdString(t->mid().value_or(std::string()));
        // A transceiver can add two entries under the same mid, one from its video branch and one
        // from its decoder.
        if (const auto branch = t->videoBranch()) {
            if (auto f = branch->frameFigures()) {
                f->mid = mid;
                out.push_back(std::move(*f));
            }
        }
        if (auto f = t->decoderFigures()) {
            f->mid = mid;
            out.push_back(std::move(*f));
        }
    }
    return out;
}

void StatsCollector::request(GstElement* webrtc, const std::vector<std::shared_ptr<RtpTransceiver>>& transceivers,
                             std::optional<JitterBufferFigures> screenRepair, Done done) const
{
    auto completion = std::make_shared<Completion>(std::move(done));
    if (!webrtc) {
        (*completion)({}, 0);
        return;
    }
    // What the adapter needs is read here; the reply comes on a webrtcbin thread.
    auto lineList = lines(transceivers, webrtc);
    for (std::size_t i = 0; i < transceivers.size() && i < lineList.size(); ++i) {
        // Only the line at the screen's m-line index gets these counters, since they come from
        // that line's jitter buffer.
        if (transceivers[i]->mlineIndex() == int(MediaSlot::screen)) {
            lineList[i].repair = screenRepair;
        }
    }
    auto frameList = frames(transceivers);
    GstPromise* promise =
        gst::promiseWith([completion, lineList = std::move(lineList), frameList = std::move(frameList),
                          book = m_book](const std::string& error, const GstStructure* reply) {
            if (!error.empty() || !reply) {
                (*completion)({}, 0);
                return;
            }
            auto entries = GstStatsAdapter::fromStructure(reply, lineList, frameList, book->reports());
            // The time has to be read first, because the next call moves the entries away.
            const double at = GstStatsAdapter::reportTimestampMs(entries);
            (*completion)(std::move(entries), at);
        });
    g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
    // Drops this function's own reference; the pending request keeps the promise alive until it is
    // answered or abandoned.
    gst_promise_unref(promise);
}

} // namespace vornix::media
