#include "VornixCore/media/connection/ScreenJitterBuffer.h"

#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>

#include <algorithm>

namespace vornix::media {

struct ScreenJitterBuffer::Watched {
    Watched() { g_weak_ref_init(&ref, nullptr); }
    ~Watched() { g_weak_ref_clear(&ref); }
    GWeakRef ref;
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
    std::lock_guard lock(m_mutex);
    g_weak_ref_set(&m_watched->ref, jitterBuffer);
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
    std::uint64_t adoption = 0;
    {
        std::lock_guard lock(m_mutex);
        buffer.reset(static_cast<GstElement*>(g_weak_ref_get(&m_watched->ref)));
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
                       "%5, repaired %6 of %7 packets; round trip %8; a packet asked for up to %9 times, %10 ms "
                       "apart)")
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
            .arg(m_asks.every.count()));
}

} // namespace vornix::media
