#include "VornixCore/media/connection/ScreenJitterBuffer.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

namespace vornix::media {

struct ScreenJitterBuffer::Watched {
    Watched() { g_weak_ref_init(&ref, nullptr); }
    ~Watched() { g_weak_ref_clear(&ref); }
    GWeakRef ref;
};

// The most a packet the buffer passed on came after its picture's time since the last reading. The
// buffer counts a missing packet's wait from the time of the picture of the packet that showed it
// missing, which it stamps on the packets it passes on (PTS); when a packet came is its stamp on
// the way in (DTS), which the buffer does not pass on: so each packet's arrival is kept by its
// sequence number until it leaves. Written on the buffer's threads, read and reset on the main one.
// (A packet that went missing and was repaired leaves without an arrival kept.)
struct ScreenJitterBuffer::Lateness {
    static constexpr std::size_t kKept = 1024;                // arrivals kept: far more than the buffer holds
    std::array<std::atomic<std::uint64_t>, kKept> arrivals{}; // by sequence number; 0: none
    std::atomic<std::int64_t> mostNs{0};

    static std::optional<std::uint16_t> sequenceNumber(GstBuffer* buffer)
    {
        guint8 header[4];
        if (gst_buffer_extract(buffer, 0, header, sizeof header) != sizeof header || (header[0] >> 6) != 2) {
            return std::nullopt;
        }
        return std::uint16_t(header[2] << 8 | header[3]);
    }
    void arrived(GstBuffer* buffer)
    {
        // A retransmitted packet comes late by the repair's own time, which the wait already
        // holds: counting it would lengthen the wait with every repair.
        if (GST_BUFFER_FLAG_IS_SET(buffer, GST_RTP_BUFFER_FLAG_RETRANSMISSION)) {
            return;
        }
        if (const auto seq = sequenceNumber(buffer); seq && GST_BUFFER_DTS_IS_VALID(buffer)) {
            arrivals[*seq % kKept].store(GST_BUFFER_DTS(buffer) + 1, std::memory_order_relaxed);
        }
    }
    void passed(GstBuffer* buffer)
    {
        const auto seq = sequenceNumber(buffer);
        if (!seq || !GST_BUFFER_PTS_IS_VALID(buffer)) {
            return;
        }
        const std::uint64_t arrival = arrivals[*seq % kKept].exchange(0, std::memory_order_relaxed);
        if (arrival == 0 || arrival - 1 <= GST_BUFFER_PTS(buffer)) {
            return;
        }
        const auto late = std::int64_t(arrival - 1 - GST_BUFFER_PTS(buffer));
        std::int64_t most = mostNs.load(std::memory_order_relaxed);
        while (late > most && !mostNs.compare_exchange_weak(most, late, std::memory_order_relaxed)) {
        }
    }

    template <void (Lateness::*Note)(GstBuffer*)>
    static GstPadProbeReturn onBuffers(GstPad*, GstPadProbeInfo* info, gpointer user)
    {
        auto& self = **static_cast<std::shared_ptr<Lateness>*>(user);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            (self.*Note)(GST_PAD_PROBE_INFO_BUFFER(info));
        } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
            for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
                (self.*Note)(gst_buffer_list_get(list, i));
            }
        }
        return GST_PAD_PROBE_OK;
    }
    static void watch(GstElement* jitterBuffer, const char* pad, GstPadProbeCallback onBuffers,
                      const std::shared_ptr<Lateness>& self)
    {
        if (gst::ObjectPtr<GstPad> p(gst_element_get_static_pad(jitterBuffer, pad)); p) {
            gst_pad_add_probe(p.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                              onBuffers, new std::shared_ptr<Lateness>(self),
                              [](gpointer d) { delete static_cast<std::shared_ptr<Lateness>*>(d); });
        }
    }
};

ScreenJitterBuffer::ScreenJitterBuffer() : m_watched(std::make_unique<Watched>()) {}

ScreenJitterBuffer::~ScreenJitterBuffer() = default;

namespace {

// The element's retransmission timing, which it would otherwise work out itself: it asks again no
// sooner than the gap between two pictures, which on a screen that changes a few times a second is
// longer than the whole wait, so a lost ask or answer was never asked for again.
void setAsks(GstElement* jitterBuffer, const RetransmissionAsks& asks)
{
    g_object_set(jitterBuffer, "rtx-delay", gint(asks.firstAfter.count()), "rtx-retry-timeout",
                 gint(asks.every.count()), "rtx-min-retry-timeout", gint(asks.every.count()), "rtx-retry-period",
                 gint(asks.within.count()), "rtx-max-retries", gint(asks.most), nullptr);
}

} // namespace

void ScreenJitterBuffer::adopt(GstElement* jitterBuffer, bool retransmission)
{
    // The screen's pictures come when the screen changes, not at a steady rate: a packet that
    // comes later than the last ones' pace would have it is not missing, and asking for it (and
    // counting it lost once the asks run out) would throw away the next picture's first packet
    // after every pause.
    g_object_set(jitterBuffer, "latency", guint(RetransmissionWait::kClean.count()), "do-lost", TRUE,
                 "do-retransmission", retransmission ? TRUE : FALSE, "rtx-next-seqnum", FALSE, nullptr);
    setAsks(jitterBuffer, RetransmissionWait{}.asks());
    auto lateness = std::make_shared<Lateness>();
    // Adopted from the first packet on its way in: that one goes without its arrival kept.
    Lateness::watch(jitterBuffer, "sink", &Lateness::onBuffers<&Lateness::arrived>, lateness);
    Lateness::watch(jitterBuffer, "src", &Lateness::onBuffers<&Lateness::passed>, lateness);
    std::lock_guard lock(m_mutex);
    g_weak_ref_set(&m_watched->ref, jitterBuffer);
    m_lateness = std::move(lateness);
    ++m_adoptions;
}

namespace {

std::uint64_t counter(const GstStructure* s, const char* name)
{
    guint64 v = 0;
    return gst_structure_get_uint64(s, name, &v) ? std::uint64_t(v) : 0;
}

} // namespace

void ScreenJitterBuffer::tune(std::optional<double> pathRoundTrip)
{
    gst::ObjectPtr<GstElement> buffer;
    std::shared_ptr<Lateness> lateness;
    std::uint64_t adoption = 0;
    {
        std::lock_guard lock(m_mutex);
        buffer.reset(static_cast<GstElement*>(g_weak_ref_get(&m_watched->ref)));
        lateness = m_lateness;
        adoption = m_adoptions;
    }
    if (!buffer) {
        return;
    }
    if (adoption != m_tuned) {
        m_tuned = adoption;
        m_wait = RetransmissionWait{};
        m_asks = m_wait.asks(); // as adopt() set them
        m_figures.reset();
    }
    GstStructure* stats = nullptr;
    g_object_get(buffer.get(), "stats", &stats, nullptr);
    if (!stats) {
        return;
    }
    JitterBufferFigures figures;
    figures.pushed = counter(stats, "num-pushed");
    figures.lost = counter(stats, "num-lost");
    figures.late = counter(stats, "num-late");
    figures.requested = counter(stats, "rtx-count");
    figures.repaired = counter(stats, "rtx-success-count");
    if (gdouble perPacket = 0; gst_structure_get_double(stats, "rtx-per-packet", &perPacket) && perPacket > 0) {
        figures.asksPerPacket = perPacket;
    }
    if (const std::uint64_t rtt = counter(stats, "rtx-rtt"); rtt > 0) {
        figures.retransmissionRoundTrip = double(rtt) / double(GST_SECOND);
    }
    gst_structure_free(stats);
    if (lateness) {
        figures.latestArrival = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::nanoseconds(lateness->mostNs.exchange(0, std::memory_order_relaxed)));
    }
    m_figures = figures;

    const auto before = m_wait.wait();
    const auto wait = m_wait.update(figures, pathRoundTrip);
    if (const auto asks = m_wait.asks(); asks != m_asks) {
        m_asks = asks;
        setAsks(buffer.get(), asks);
    }
    if (wait == before) {
        return;
    }
    // The buffer says its new latency on the bus; the pipeline works its latency out again, which
    // the screen's sink, drawing as decoded, takes no part in.
    g_object_set(buffer.get(), "latency", guint(wait.count()), nullptr);
    VUru::log(
        QStringLiteral("[WebRTC] screen stream: jitter buffer %1 ms -> %2 ms (lost %3, late %4, asked again "
                       "%5, repaired %6 of %7 packets; round trip %8; packets up to %11 ms after their picture's "
                       "time; a packet asked for up to %9 times, %10 ms apart)")
            .arg(before.count())
            .arg(wait.count())
            .arg(figures.lost)
            .arg(figures.late)
            .arg(figures.requested)
            .arg(figures.repaired)
            .arg(figures.pushed)
            .arg(pathRoundTrip || figures.retransmissionRoundTrip ? QStringLiteral("%1 ms").arg(
                     std::max(pathRoundTrip.value_or(0), figures.retransmissionRoundTrip.value_or(0)) * 1000, 0, 'f', 0)
                                                                  : QStringLiteral("unknown"))
            .arg(m_asks.most)
            .arg(m_asks.every.count())
            .arg(m_wait.lateness().count()));
}

} // namespace vornix::media
