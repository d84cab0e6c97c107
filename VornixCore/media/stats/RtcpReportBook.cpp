#include "VornixCore/media/stats/RtcpReportBook.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>

namespace vornix::media {

unsigned long RtcpReportBook::watch(GstElement* bin, const std::shared_ptr<RtcpReportBook>& book)
{
    using Book = std::shared_ptr<RtcpReportBook>;
    return gst::watchElements(bin, "rtpsession", [book](GstElement* element) {
        GObject* session = nullptr;
        g_object_get(element, "internal-session", &session, nullptr);
        if (!session) {
            return;
        }
        gst::connect(session, "on-sending-rtcp",
                     gst::callback(+[](GObject*, GstBuffer* buffer, gboolean, Book* b) -> gboolean {
                         (*b)->onSending(buffer);
                         return FALSE; // no say in whether it is sent
                     }),
                     new Book(book));
        gst::connect(session, "on-receiving-rtcp",
                     gst::callback(+[](GObject*, GstBuffer* buffer, Book* b) { (*b)->onReceiving(buffer); }),
                     new Book(book));
        g_object_unref(session);
    });
}

platform::MonotonicTime RtcpReportBook::now() const
{
    return m_clock->monotonicNow();
}

std::optional<double> RtcpReportBook::roundTrip(platform::MonotonicTime sentAt, platform::MonotonicTime arrivedAt,
                                                std::uint32_t delaySinceLastSenderReport)
{
    const double elapsed = std::chrono::duration<double>(arrivedAt - sentAt).count();
    const double rtt = elapsed - static_cast<double>(delaySinceLastSenderReport) / 65536.0;
    if (rtt < 0 || rtt > 60.0) {
        return std::nullopt;
    }
    return rtt;
}

void RtcpReportBook::noteSenderReport(std::uint64_t ntpTime)
{
    const auto middle = static_cast<std::uint32_t>((ntpTime >> 16) & 0xffffffffULL);
    std::lock_guard lock(m_mutex);
    m_sent.emplace_back(middle, now());
    while (m_sent.size() > kSentReports) {
        m_sent.pop_front();
    }
}

void RtcpReportBook::noteOwnStream(std::uint32_t ssrc)
{
    std::lock_guard lock(m_mutex);
    if (std::find(m_ownStreams.begin(), m_ownStreams.end(), ssrc) != m_ownStreams.end()) {
        return;
    }
    m_ownStreams.push_back(ssrc);
    while (m_ownStreams.size() > kMaxOwnStreams) {
        m_reports.erase(m_ownStreams.front());
        m_ownStreams.pop_front();
    }
}

void RtcpReportBook::noteReportBlock(std::uint32_t ssrc, std::uint8_t fractionLost, std::int32_t packetsLost,
                                     std::uint32_t jitter, std::uint32_t lastSenderReport,
                                     std::uint32_t delaySinceLastSenderReport)
{
    const auto at = now();
    std::lock_guard lock(m_mutex);
    if (std::find(m_ownStreams.begin(), m_ownStreams.end(), ssrc) == m_ownStreams.end()) {
        return; // not about a stream of ours
    }
    ReceiverReport& r = m_reports[ssrc];
    r.ssrc = ssrc;
    r.fractionLost = static_cast<double>(fractionLost) / 256.0;
    r.packetsLost = packetsLost;
    r.jitter = jitter;
    r.receivedAt = at;
    if (lastSenderReport != 0) {
        const auto sent =
            std::find_if(m_sent.rbegin(), m_sent.rend(), [&](const auto& s) { return s.first == lastSenderReport; });
        if (sent != m_sent.rend()) {
            if (const auto rtt = roundTrip(sent->second, at, delaySinceLastSenderReport)) {
                r.roundTripTime = rtt;
            }
        }
    }
}

namespace {

// Calls `fn` for each packet of an RTCP compound; nothing for a buffer that is not RTCP.
template <typename Fn>
void forEachPacket(GstBuffer* rtcp, Fn fn)
{
    GstRTCPBuffer buffer = GST_RTCP_BUFFER_INIT;
    if (!rtcp || !gst_rtcp_buffer_map(rtcp, GST_MAP_READ, &buffer)) {
        return;
    }
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&buffer, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
        fn(packet);
    }
    gst_rtcp_buffer_unmap(&buffer);
}

} // namespace

void RtcpReportBook::onSending(GstBuffer* rtcp)
{
    forEachPacket(rtcp, [this](GstRTCPPacket& packet) {
        if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_SR) {
            return;
        }
        guint32 ssrc = 0;
        guint64 ntp = 0;
        guint32 rtpTime = 0;
        guint32 packets = 0;
        guint32 octets = 0;
        gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtpTime, &packets, &octets);
        noteOwnStream(ssrc);
        noteSenderReport(ntp);
    });
}

void RtcpReportBook::onReceiving(GstBuffer* rtcp)
{
    forEachPacket(rtcp, [this](GstRTCPPacket& packet) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR) {
            return;
        }
        const guint count = gst_rtcp_packet_get_rb_count(&packet);
        for (guint i = 0; i < count; ++i) {
            guint32 ssrc = 0;
            guint8 fraction = 0;
            gint32 lost = 0;
            guint32 highest = 0;
            guint32 jitter = 0;
            guint32 lsr = 0;
            guint32 dlsr = 0;
            gst_rtcp_packet_get_rb(&packet, i, &ssrc, &fraction, &lost, &highest, &jitter, &lsr, &dlsr);
            noteReportBlock(ssrc, fraction, lost, jitter, lsr, dlsr);
        }
    });
}

std::vector<ReceiverReport> RtcpReportBook::reports() const
{
    std::lock_guard lock(m_mutex);
    std::vector<ReceiverReport> out;
    out.reserve(m_reports.size());
    for (const auto& [ssrc, report] : m_reports) {
        out.push_back(report);
    }
    return out;
}

} // namespace vornix::media
