#include "VornixCore/media/stats/KeyFrameAsks.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/stats/KeyFrameAskPace.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cmath>
#include <cstdint>
#include <mutex>

namespace vornix::media {

void KeyFrameAsks::setRoundTrip(std::optional<double> seconds)
{
    m_roundTrip.store(seconds && std::isfinite(*seconds) && *seconds >= 0 ? *seconds : -1.0);
}

std::optional<double> KeyFrameAsks::roundTrip() const
{
    const double seconds = m_roundTrip.load();
    return seconds >= 0 ? std::optional<double>(seconds) : std::nullopt;
}

namespace {

double msBetween(platform::MonotonicTime from, platform::MonotonicTime to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// One received stream's asks. They come from the depayloader's streaming thread and from the
// decoder's (through the queue between them).
struct PacedStream {
    std::weak_ptr<KeyFrameAsks> asks;
    std::string stream;
    std::mutex mutex;
    KeyFrameAskPace pace;   // guarded by mutex
    std::uint64_t sent = 0; // guarded by mutex: asks passed on
};

GstPadProbeReturn paceAsk(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || !gst_video_event_is_force_key_unit(event)) {
        return GST_PAD_PROBE_OK;
    }
    auto* paced = static_cast<PacedStream*>(user);
    const auto asks = paced->asks.lock();
    if (!asks) {
        return GST_PAD_PROBE_OK;
    }
    KeyFrameAskPace::Decision decision;
    std::uint64_t sent = 0;
    const auto roundTrip = asks->roundTrip();
    {
        std::lock_guard lock(paced->mutex);
        decision = paced->pace.ask(asks->now(), roundTrip);
        sent = decision.pass ? ++paced->sent : paced->sent;
    }
    if (!decision.pass) {
        return GST_PAD_PROBE_DROP;
    }
    // The depayloader asks with all headers, which the RTP session sends as a FIR (a receiver that
    // starts); a picture lost on the way is a PLI.
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) =
        gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, guint(sent & 0xffffffffu));
    VUru::log(
        QStringLiteral("[WebRTC] %1: key frame asked (ask %2; %3 held back since the last; round trip %4)")
            .arg(QString::fromStdString(paced->stream))
            .arg(sent)
            .arg(decision.heldBack)
            .arg(roundTrip ? QStringLiteral("%1 ms").arg(*roundTrip * 1000, 0, 'f', 0) : QStringLiteral("unknown")));
    return GST_PAD_PROBE_OK;
}

// One sent stream: the viewer's asks since the last key frame.
struct Answering {
    std::string stream;
    const platform::Clock* clock;
    std::mutex mutex;
    std::uint64_t asks = 0;                       // guarded by mutex
    std::optional<platform::MonotonicTime> first; // guarded by mutex
};

GstPadProbeReturn answerAsk(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    auto* answering = static_cast<Answering*>(user);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_UPSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event && gst_video_event_is_force_key_unit(event)) {
            std::lock_guard lock(answering->mutex);
            if (answering->asks++ == 0) {
                answering->first = answering->clock->monotonicNow();
            }
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = (info->type & GST_PAD_PROBE_TYPE_BUFFER) ? GST_PAD_PROBE_INFO_BUFFER(info) : nullptr;
    if (!buffer || GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        return GST_PAD_PROBE_OK;
    }
    std::uint64_t asks = 0;
    double waited = 0;
    {
        std::lock_guard lock(answering->mutex);
        if (answering->asks == 0) {
            return GST_PAD_PROBE_OK; // a key frame of the sender's own (a start, a new size)
        }
        asks = answering->asks;
        waited = answering->first ? msBetween(*answering->first, answering->clock->monotonicNow()) : 0;
        answering->asks = 0;
        answering->first.reset();
    }
    VUru::log(QStringLiteral("[WebRTC] %1: key frame sent for the viewer (%2 asks, the first %3 ms before)")
                  .arg(QString::fromStdString(answering->stream))
                  .arg(asks)
                  .arg(waited, 0, 'f', 0));
    return GST_PAD_PROBE_OK;
}

} // namespace

void KeyFrameAsks::pace(const std::shared_ptr<KeyFrameAsks>& asks, GstElement* depayloader, GstElement* decoder,
                        const std::string& stream)
{
    if (decoder && g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "automatic-request-sync-points")) {
        // Output stays shown as it comes (marked, not dropped): the depayloader already holds
        // pictures back after a lost packet, and a decoder that dropped its input until a key
        // frame would wait forever for one its held-back ask never brought.
        g_object_set(decoder, "automatic-request-sync-points", TRUE, nullptr);
        gst_util_set_object_arg(G_OBJECT(decoder), "automatic-request-sync-point-flags", "corrupt-output");
    }
    GstPad* sink = gst_element_get_static_pad(depayloader, "sink");
    if (!sink) {
        return;
    }
    auto* paced = new PacedStream;
    paced->asks = asks;
    paced->stream = stream;
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, paceAsk, paced,
                      [](gpointer p) { delete static_cast<PacedStream*>(p); });
    gst_object_unref(sink);
}

void watchKeyFrameAnswers(GstElement* encoder, const std::string& stream, const platform::Clock& clock)
{
    GstPad* src = gst_element_get_static_pad(encoder, "src");
    if (!src) {
        return;
    }
    auto* answering = new Answering;
    answering->stream = stream;
    answering->clock = &clock;
    gst_pad_add_probe(src, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_UPSTREAM | GST_PAD_PROBE_TYPE_BUFFER), answerAsk,
                      answering, [](gpointer p) { delete static_cast<Answering*>(p); });
    gst_object_unref(src);
}

} // namespace vornix::media
