/*
 * Collects what the peer says about our RTP streams and adds our own bandwidth estimate to
 * outgoing RTCP. watch() hooks one shared book to the RTP sessions of a bin, whose threads then
 * feed it. Outgoing sender reports must pass through onSending() first: they record which SSRCs
 * are ours and when each report left, and onReceiving() needs both to accept a report block and
 * time its round trip. Loss and bitrate summed from transport-wide feedback arrive separately,
 * through the session's statistics. One mutex guards the shared state apart from the atomic packet
 * counters, and the readers hand out copies.
 */
#include "VornixCore/media/stats/RtcpReportBook.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace vornix::media {

unsigned long RtcpReportBook::watch(GstElement* bin, const std::shared_ptr<RtcpReportBook>& book)
{
    using Book = std::shared_ptr<RtcpReportBook>;
    // The lambda holds the shared pointer by value, so the book stays alive for sessions that
    // appear long after this call returned.
    return gst::watchElements(bin, "rtpsession", [book](GstElement* element) {
        GObject* session = nullptr;
        g_object_get(element, "internal-session", &session, nullptr);
        if (!session) {
            return;
        }
        // Reports once a second rather than the default five: the sender's congestion control
        // reacts to them.
        g_object_set(element, "rtcp-min-interval", guint64(GST_SECOND), nullptr);
        // This handler sees the packet before it leaves, which lets onSending() append to it and
        // note the send time ahead of any answer. Each handler is given its own heap-held shared
        // pointer.
        gst::connect(session, "on-sending-rtcp",
                     gst::callback(+[](GObject*, GstBuffer* buffer, gboolean, Book* b) -> gboolean {
                         (*b)->onSending(buffer);
                         return FALSE; // no say in whether it is sent
                     }),
                     new Book(book));
        gst::connect(session, "on-receiving-rtcp",
                     gst::callback(+[](GObject*, GstBuffer* buffer, Book* b) { (*b)->onReceiving(buffer); }),
                     new Book(book));
        // g_object_get handed out a reference of its own, so it is dropped here once the handlers
        // are connected.
        g_object_unref(session);
        // The session matches the peer's transport-wide feedback to the packets it numbered and
        // sums each feedback packet's window; it says so by notifying its statistics.
        gst::connect(element, "notify::twcc-stats", gst::callback(+[](GObject* object, GParamSpec*, Book* b) {
                         GstStructure* stats = nullptr;
                         // The property is read as a copy that belongs to this handler, hence the
                         // gst_structure_free below.
                         g_object_get(object, "twcc-stats", &stats, nullptr);
                         if (!stats) {
                             return;
                         }
                         guint sent = 0;
                         guint received = 0;
                         gdouble lossPercent = 0;
                         // A window is noted only when all three fields are there, so a partial
                         // structure does not count as one with zero loss or rate. The loss comes
                         // in percent: 2.5 is passed on as 0.025.
                         if (gst_structure_get_uint(stats, "bitrate-sent", &sent)
                             && gst_structure_get_uint(stats, "bitrate-recv", &received)
                             && gst_structure_get_double(stats, "packet-loss-pct", &lossPercent)) {
                             (*b)->noteTransportFeedback(lossPercent / 100.0, sent, received);
                         }
                         gst_structure_free(stats);
                     }),
                     new Book(book));
    });
}

// Send and arrival times both come from this one monotonic clock, which is what makes subtracting
// them in roundTrip() meaningful.
platform::MonotonicTime RtcpReportBook::now() const
{
    return m_clock->monotonicNow();
}

std::optional<double> RtcpReportBook::roundTrip(platform::MonotonicTime sentAt, platform::MonotonicTime arrivedAt,
                                                std::uint32_t delaySinceLastSenderReport)
{
    const double elapsed = std::chrono::duration<double>(arrivedAt - sentAt).count();
    // For example, a report that left at 10.00 s and is answered at 10.30 s with a delay of 16384
    // (0.25 s) gives 0.05 s. A peer that claims a longer delay than the time elapsed gives a
    // negative result, which is refused.
    const double rtt = elapsed - static_cast<double>(delaySinceLastSenderReport) / 65536.0;
    if (rtt < 0 || rtt > 60.0) {
        return std::nullopt;
    }
    return rtt;
}

void RtcpReportBook::noteSenderReport(std::uint64_t ntpTime)
{
    // A report block names a sender report by these bits alone, so they are the key to look it up
    // by: 0x1122334455667788 is kept as 0x33445566.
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
    // A known stream keeps its place, so the order is that of first sending and not of last use.
    if (std::find(m_ownStreams.begin(), m_ownStreams.end(), ssrc) != m_ownStreams.end()) {
        return;
    }
    m_ownStreams.push_back(ssrc);
    while (m_ownStreams.size() > kMaxOwnStreams) {
        // The report goes with its stream, which keeps m_reports down to streams still in the list
        // and so no larger than kMaxOwnStreams.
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
    // The entry is updated in place rather than replaced, so a block that yields no round trip
    // leaves the last measured one standing.
    ReceiverReport& r = m_reports[ssrc];
    r.ssrc = ssrc;
    // The wire value is in 256ths: 64 becomes 0.25, and the highest, 255, stays just under 1.
    r.fractionLost = static_cast<double>(fractionLost) / 256.0;
    r.packetsLost = packetsLost;
    r.jitter = jitter;
    r.receivedAt = at;
    // Zero means the peer has had no sender report from this stream yet, so there is nothing to
    // measure from.
    if (lastSenderReport != 0) {
        // The search runs from the newest report back, so if the same key occurs twice the later
        // send time is used.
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
        // The packet points into the mapped buffer, so `fn` must not keep it beyond the call.
        fn(packet);
    }
    gst_rtcp_buffer_unmap(&buffer);
}

} // namespace

std::vector<std::uint8_t> RtcpReportBook::rembFci(std::int64_t bitsPerSecond, const std::vector<std::uint32_t>& ssrcs)
{
    std::uint64_t mantissa = std::uint64_t(std::max<std::int64_t>(bitsPerSecond, 0));
    std::uint8_t exponent = 0;
    // Halves the rate until it fits 18 bits, counting the halvings. 1000000 becomes 250000 with
    // exponent 2, written as the bytes 0x0B, 0xD0, 0x90; bits shifted out are lost, so the rate
    // sent is never above the one given.
    while (mantissa > 0x3ffff) {
        mantissa >>= 1;
        ++exponent;
    }
    std::vector<std::uint8_t> out{'R',
                                  'E',
                                  'M',
                                  'B',
                                  std::uint8_t(std::min<std::size_t>(ssrcs.size(), 255)),
                                  std::uint8_t((exponent << 2) | ((mantissa >> 16) & 0x3)),
                                  std::uint8_t((mantissa >> 8) & 0xff),
                                  std::uint8_t(mantissa & 0xff)};
    // Stops at 255 like the count byte above, so the count and the SSRCs that follow agree.
    for (std::size_t i = 0; i < ssrcs.size() && i < 255; ++i) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(std::uint8_t((ssrcs[i] >> shift) & 0xff));
        }
    }
    return out;
}

json::Decoded<std::pair<std::int64_t, std::vector<std::uint32_t>>> RtcpReportBook::parseRembFci(const std::uint8_t* d,
                                                                                                std::size_t length)
{
    if (!d || length < 8) {
        return json::refused("", "shorter than 8 bytes");
    }
    if (d[0] != 'R' || d[1] != 'E' || d[2] != 'M' || d[3] != 'B') {
        return json::refused("name", "not named REMB");
    }
    const std::size_t count = d[4];
    // The count is the peer's word, so it is checked against the length before any SSRC is read:
    // two streams need 16 bytes. Extra bytes after them are tolerated.
    if (length < 8 + 4 * count) {
        return json::refused("count", std::to_string(count) + " streams, more than the bytes hold");
    }
    const int exponent = d[5] >> 2;
    const std::uint64_t mantissa = (std::uint64_t(d[5] & 0x3) << 16) | (std::uint64_t(d[6]) << 8) | d[7];
    // With an 18-bit mantissa, a shift of up to 40 needs at most 58 bits and fits the signed
    // result.
    if (exponent > 40) {
        // Beyond any real link; refused rather than overflowed.
        return json::refused("exponent", "exponent " + std::to_string(exponent) + " over 40");
    }
    std::vector<std::uint32_t> ssrcs;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = d + 8 + 4 * i;
        ssrcs.push_back((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]);
    }
    return std::make_pair(std::int64_t(mantissa << exponent), std::move(ssrcs));
}

void RtcpReportBook::noteReceiverEstimate(std::int64_t bitsPerSecond, const std::vector<std::uint32_t>& ssrcs)
{
    const auto at = now();
    std::lock_guard lock(m_mutex);
    // One SSRC of ours among those named is enough. Otherwise, or with a rate of zero, the earlier
    // estimate and its time stay as they were.
    const bool ours = std::any_of(ssrcs.begin(), ssrcs.end(), [&](std::uint32_t s) {
        return std::find(m_ownStreams.begin(), m_ownStreams.end(), s) != m_ownStreams.end();
    });
    if (ours && bitsPerSecond > 0) {
        m_estimate = ReceiverEstimate{bitsPerSecond, at};
    }
}

void TransportFeedbackSummary::add(double lossFraction, std::int64_t sent, std::int64_t received)
{
    // The window is counted even if its loss or rates turn out unusable below.
    ++windows;
    if (std::isfinite(lossFraction)) {
        worstLoss = std::max(worstLoss, std::clamp(lossFraction, 0.0, 1.0));
    }
    // With 1000000 bit/s sent, 800000 received counts as a growing queue (under 850000) and 900000
    // does not. A rate of zero on either side says nothing about a queue and is passed over.
    if (sent > 0 && received > 0 && double(received) < double(sent) * kQueueGrowingRatio) {
        ++queueGrowing;
        // Zero stands for no such window yet, so the first rate is taken as it is; a plain minimum
        // would stay at zero.
        receivedBitrate = receivedBitrate > 0 ? std::min(receivedBitrate, received) : received;
    }
}

void RtcpReportBook::noteTransportFeedback(double lossFraction, std::int64_t sentBitrate, std::int64_t receivedBitrate)
{
    // This running total is not reset by takeTransportFeedback(), unlike the summary.
    m_transportFeedbackMatched.fetch_add(1);
    std::lock_guard lock(m_mutex);
    m_transportFeedback.add(lossFraction, sentBitrate, receivedBitrate);
}

TransportFeedbackSummary RtcpReportBook::takeTransportFeedback()
{
    std::lock_guard lock(m_mutex);
    // Reading and clearing under one lock means a window noted meanwhile falls into this summary
    // or the next, never both or neither.
    return std::exchange(m_transportFeedback, TransportFeedbackSummary{});
}

std::optional<ReceiverEstimate> RtcpReportBook::receiverEstimate() const
{
    std::lock_guard lock(m_mutex);
    return m_estimate;
}

void RtcpReportBook::setEstimateSource(std::shared_ptr<ReceiverEstimateSource> source)
{
    // A null source ends the appended estimates; a call already under way in onSending() finishes
    // with the copy it took.
    std::lock_guard lock(m_mutex);
    m_estimateSource = std::move(source);
}

namespace {

// Appends a REMB (payload-specific feedback, application layer) to an outgoing compound packet.
bool appendRemb(GstBuffer* rtcp, const ReceiverEstimateSource::Remb& remb)
{
    if (!rtcp || !gst_buffer_is_writable(rtcp)) {
        return false;
    }
    bool added = false;
    GstRTCPBuffer buffer = GST_RTCP_BUFFER_INIT;
    if (!gst_rtcp_buffer_map(rtcp, GST_MAP_READWRITE, &buffer)) {
        return false;
    }
    guint32 sender = 0;
    GstRTCPPacket packet;
    // The feedback needs our sender SSRC, which is taken from the sender or receiver report that
    // opens the compound. With any other first packet it stays zero.
    if (gst_rtcp_buffer_get_first_packet(&buffer, &packet)) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type == GST_RTCP_TYPE_SR) {
            guint64 ntp = 0;
            guint32 rtpTime = 0, packets = 0, octets = 0;
            gst_rtcp_packet_sr_get_sender_info(&packet, &sender, &ntp, &rtpTime, &packets, &octets);
        } else if (type == GST_RTCP_TYPE_RR) {
            sender = gst_rtcp_packet_rr_get_ssrc(&packet);
        }
    }
    const auto fci = RtcpReportBook::rembFci(remb.bitsPerSecond, remb.ssrcs);
    if (gst_rtcp_buffer_add_packet(&buffer, GST_RTCP_TYPE_PSFB, &packet)) {
        gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_AFB);
        gst_rtcp_packet_fb_set_sender_ssrc(&packet, sender);
        // The streams concerned are listed in the REMB's own bytes, so the media SSRC is left
        // zero.
        gst_rtcp_packet_fb_set_media_ssrc(&packet, 0);
        // The length is in 32-bit words: two SSRCs make 16 bytes, so 4. If the buffer has no room
        // for them, the half-made packet is taken out again so the rest of the compound can still
        // go out.
        if (gst_rtcp_packet_fb_set_fci_length(&packet, guint16(fci.size() / 4))) {
            std::copy(fci.begin(), fci.end(), gst_rtcp_packet_fb_get_fci(&packet));
            added = true;
        } else {
            gst_rtcp_packet_remove(&packet);
        }
    }
    gst_rtcp_buffer_unmap(&buffer);
    return added;
}

} // namespace

void RtcpReportBook::onSending(GstBuffer* rtcp)
{
    std::shared_ptr<ReceiverEstimateSource> source;
    {
        // The lock covers only the copy. The source is then called without it, and the note
        // functions below can take the same non-recursive mutex.
        std::lock_guard lock(m_mutex);
        source = m_estimateSource;
    }
    if (source) {
        auto remb = source->rembToSend();
        if (!remb) {
            remb = ReceiverEstimateSource::Remb{ReceiverEstimateSource::kNoLimit, source->watchedStreams()};
        }
        // A REMB about no stream would tell the peer nothing, so none is added.
        if (!remb->ssrcs.empty()) {
            appendRemb(rtcp, *remb);
        }
    }
    forEachPacket(rtcp, [this](GstRTCPPacket& packet) {
        if (gst_rtcp_packet_get_type(&packet) == GST_RTCP_TYPE_RTPFB
            && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_TWCC) {
            m_transportFeedbackSent.fetch_add(1);
            return;
        }
        if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_SR) {
            return;
        }
        guint32 ssrc = 0;
        guint64 ntp = 0;
        guint32 rtpTime = 0;
        guint32 packets = 0;
        guint32 octets = 0;
        gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtpTime, &packets, &octets);
        // Registered before the packet leaves, so that blocks answering this very report are
        // already accepted as being about our stream.
        noteOwnStream(ssrc);
        noteSenderReport(ntp);
    });
}

void RtcpReportBook::onReceiving(GstBuffer* rtcp)
{
    forEachPacket(rtcp, [this](GstRTCPPacket& packet) {
        const GstRTCPType type = gst_rtcp_packet_get_type(&packet);
        if (type == GST_RTCP_TYPE_RTPFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_TWCC) {
            // Only counted here; what the feedback says comes through the twcc-stats handler set
            // up in watch().
            m_transportFeedbackReceived.fetch_add(1);
            return;
        }
        if (type == GST_RTCP_TYPE_PSFB && gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_AFB) {
            const auto words = gst_rtcp_packet_fb_get_fci_length(&packet);
            // Application-layer feedback may carry other formats, so whatever parseRembFci()
            // refuses is dropped quietly.
            if (const auto remb = parseRembFci(gst_rtcp_packet_fb_get_fci(&packet), std::size_t(words) * 4)) {
                noteReceiverEstimate(remb->first, remb->second);
            }
            return;
        }
        if (type != GST_RTCP_TYPE_SR && type != GST_RTCP_TYPE_RR) {
            return;
        }
        // Sender and receiver reports alike can carry blocks, one for each stream reported on, so
        // every block is noted and not just the last.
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
    // Copied in SSRC order. A report stays listed however old it is; receivedAt tells its age.
    for (const auto& [ssrc, report] : m_reports) {
        out.push_back(report);
    }
    return out;
}

} // namespace vornix::media
