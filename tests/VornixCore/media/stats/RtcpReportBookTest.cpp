// The peer's report blocks per stream, from real RTCP packets: every block kept under the stream it
// is about, the round trip measured from our own sender report, and what the adapter makes of them.
#include "VornixCore/media/stats/RtcpReportBook.h"
#include "VornixCore/media/stats/GstStatsAdapter.h"
#include "VornixCore/stats/StatsParser.h"
#include "support/ManualClock.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>
#include <gtest/gtest.h>

#include <cmath>

using namespace vornix;
using namespace vornix::media;
using namespace std::chrono_literals;
namespace member = stats::member;

namespace {

struct Block {
    std::uint32_t ssrc;
    std::uint8_t fraction;
    std::int32_t lost;
    std::uint32_t jitter;
    std::uint32_t lsr;
    std::uint32_t dlsr;
};

// A compound packet like a peer's: its receiver report with the given blocks, then an SDES.
GstBuffer* receiverReport(const std::vector<Block>& blocks)
{
    GstBuffer* buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RR, &packet);
    gst_rtcp_packet_rr_set_ssrc(&packet, 0x77777777);
    for (const Block& b : blocks) {
        gst_rtcp_packet_add_rb(&packet, b.ssrc, b.fraction, b.lost, 1000, b.jitter, b.lsr, b.dlsr);
    }
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &packet);
    gst_rtcp_packet_sdes_add_item(&packet, 0x77777777);
    gst_rtcp_packet_sdes_add_entry(&packet, GST_RTCP_SDES_CNAME, 4, reinterpret_cast<const guint8*>("peer"));
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

GstBuffer* senderReport(std::uint32_t ssrc, std::uint64_t ntp)
{
    GstBuffer* buffer = gst_rtcp_buffer_new(1400);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;
    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &packet);
    gst_rtcp_packet_sr_set_sender_info(&packet, ssrc, ntp, 90000, 10, 1000);
    gst_rtcp_buffer_unmap(&rtcp);
    return buffer;
}

const ReceiverReport* reportFor(const std::vector<ReceiverReport>& reports, std::uint32_t ssrc)
{
    for (const auto& r : reports) {
        if (r.ssrc == ssrc) {
            return &r;
        }
    }
    return nullptr;
}

} // namespace

TEST(RtcpReportBook, EveryBlockOfOnePacketIsKeptUnderItsOwnStreamWithItsRoundTrip)
{
    gst_init(nullptr, nullptr);
    platform::ManualClock clock;
    RtcpReportBook book(clock);

    // Our sender report leaves at t=0 with NTP 0x0001'2345'6789'0000: its middle bits are 0x23456789.
    GstBuffer* sr = senderReport(0xAAAA0001, 0x0001234567890000ULL);
    book.onSending(sr);
    gst_buffer_unref(sr);
    GstBuffer* audioSr = senderReport(0xBBBB0002, 0x0001000000000000ULL);
    book.onSending(audioSr);
    gst_buffer_unref(audioSr);

    // 250 ms later the peer's report arrives; it held our report for 200 ms (0.2 * 65536).
    clock.advance(250ms);
    GstBuffer* rr = receiverReport({{0xAAAA0001, 64, 12, 900, 0x23456789, 13107}, {0xBBBB0002, 0, 0, 30, 0, 0}});
    book.onReceiving(rr);
    gst_buffer_unref(rr);

    const auto reports = book.reports();
    ASSERT_EQ(reports.size(), 2u); // webrtcbin would show only the last of the two
    const auto* video = reportFor(reports, 0xAAAA0001);
    ASSERT_TRUE(video);
    EXPECT_DOUBLE_EQ(video->fractionLost, 0.25);
    EXPECT_EQ(video->packetsLost, 12);
    EXPECT_EQ(video->jitter, 900u);
    ASSERT_TRUE(video->roundTripTime);
    EXPECT_NEAR(*video->roundTripTime, 0.05, 1e-4);
    const auto* audio = reportFor(reports, 0xBBBB0002);
    ASSERT_TRUE(audio);
    EXPECT_FALSE(audio->roundTripTime); // names no sender report of ours

    // A later block replaces the earlier one; a round trip stays until a new one is measured.
    book.noteReportBlock(0xAAAA0001, 0, 15, 100, 0, 0);
    EXPECT_EQ(reportFor(book.reports(), 0xAAAA0001)->packetsLost, 15);
    EXPECT_TRUE(reportFor(book.reports(), 0xAAAA0001)->roundTripTime);

    // Packets that are not RTCP change nothing.
    GstBuffer* junk = gst_buffer_new_allocate(nullptr, 7, nullptr);
    book.onReceiving(junk);
    gst_buffer_unref(junk);
    book.onReceiving(nullptr);
    EXPECT_EQ(book.reports().size(), 2u);
}

TEST(RtcpReportBook, OnlyBlocksAboutOurOwnStreamsAreKeptAndTheirNumberIsBounded)
{
    gst_init(nullptr, nullptr);
    RtcpReportBook book;
    GstBuffer* sr = senderReport(0xAAAA0001, 0x0001234567890000ULL);
    book.onSending(sr);
    gst_buffer_unref(sr);

    // A peer reporting on streams we never sent: only ours is kept, however many it names.
    std::vector<Block> blocks{{0xAAAA0001, 0, 1, 10, 0, 0}};
    for (std::uint32_t i = 0; i < 30; ++i) {
        blocks.push_back({0x5000 + i, 0, 1, 10, 0, 0});
    }
    GstBuffer* rr = receiverReport(blocks);
    book.onReceiving(rr);
    gst_buffer_unref(rr);
    for (std::uint32_t i = 0; i < 1000; ++i) {
        book.noteReportBlock(0x9000'0000 + i, 0, 0, 0, 0, 0);
    }
    ASSERT_EQ(book.reports().size(), 1u);
    EXPECT_EQ(book.reports().front().ssrc, 0xAAAA0001u);

    // Our own streams are bounded too: the oldest is forgotten with its report.
    for (std::uint32_t i = 1; i <= RtcpReportBook::kMaxOwnStreams; ++i) {
        book.noteOwnStream(0xAAAA0001 + i);
        book.noteReportBlock(0xAAAA0001 + i, 0, 0, 0, 0, 0);
    }
    const auto reports = book.reports();
    EXPECT_EQ(reports.size(), RtcpReportBook::kMaxOwnStreams);
    EXPECT_FALSE(reportFor(reports, 0xAAAA0001));
    EXPECT_TRUE(reportFor(reports, 0xAAAA0001 + RtcpReportBook::kMaxOwnStreams));
}

TEST(RtcpReportBook, RoundTripCases)
{
    const auto t0 = std::chrono::steady_clock::time_point{} + 10s;
    struct Case {
        std::chrono::milliseconds elapsed;
        std::uint32_t dlsr;
        std::optional<double> rtt;
    };
    const Case cases[] = {
        {100ms, 0, 0.1},
        {100ms, 65536 / 20, 0.05},    // held 50 ms
        {100ms, 65536, std::nullopt}, // held longer than the whole trip: not plausible
        {61000ms, 0, std::nullopt},   // a minute: a stale report, not a round trip
    };
    for (const Case& c : cases) {
        const auto rtt = RtcpReportBook::roundTrip(t0, t0 + c.elapsed, c.dlsr);
        ASSERT_EQ(rtt.has_value(), c.rtt.has_value()) << c.elapsed.count();
        if (rtt) {
            EXPECT_NEAR(*rtt, *c.rtt, 1e-4);
        }
    }
}

TEST(RtcpReportBook, TheAdapterGivesEachOutboundStreamThePeersOwnReport)
{
    // webrtcbin's report: the peer's last block was about the audio, so only the audio line has a
    // remote-inbound record; the screen has none.
    stats::StatReport raw = {
        {"out-audio", "outbound-rtp", {{"ssrc", 1111}, {"kind", "audio"}, {"bytesSent", 1000}, {"transportId", "t0"}}},
        {"out-video", "outbound-rtp", {{"ssrc", 2222}, {"kind", "video"}, {"bytesSent", 50000}, {"transportId", "t0"}}},
        {"rtp-remote-inbound-stream-stats_1111",
         "remote-inbound-rtp",
         {{"ssrc", 1111}, {"localId", "out-audio"}, {"roundTripTime", 0.02}, {"fractionLost", 0.0}}},
        {"t0", "transport", {}},
    };
    const std::vector<StatsLine> lines = {
        {QStringLiteral("0"), QStringLiteral("audio"), 111, QStringLiteral("audio/opus"), 48000, 2, {1111}},
        {QStringLiteral("1"), QStringLiteral("video"), 96, QStringLiteral("video/H264"), 90000, std::nullopt, {2222}},
    };
    ReceiverReport video;
    video.ssrc = 2222;
    video.fractionLost = 0.25;
    video.packetsLost = 40;
    video.jitter = 9000;
    video.roundTripTime = 0.08;
    ReceiverReport audio;
    audio.ssrc = 1111;
    audio.packetsLost = 1;
    ReceiverReport stranger; // about a stream of ours the report does not list
    stranger.ssrc = 9999;

    const auto out = GstStatsAdapter::adapt(raw, lines, {}, {video, audio, stranger});
    const stats::StatEntry* remoteVideo = nullptr;
    const stats::StatEntry* remoteAudio = nullptr;
    int remotes = 0;
    for (const auto& e : out) {
        if (e.type == stats::entryType::remoteInboundRTP) {
            ++remotes;
            (member::truncated(e.values, QStringLiteral("ssrc")) == 2222 ? remoteVideo : remoteAudio) = &e;
        }
    }
    EXPECT_EQ(remotes, 2);
    ASSERT_TRUE(remoteVideo && remoteAudio);
    EXPECT_EQ(member::kind(remoteVideo->values), QStringLiteral("video"));
    EXPECT_EQ(member::text(remoteVideo->values, QStringLiteral("mid")), QStringLiteral("1"));
    EXPECT_EQ(member::text(remoteVideo->values, QStringLiteral("localId")), QStringLiteral("out-video"));
    EXPECT_EQ(member::real(remoteVideo->values, QStringLiteral("roundTripTime")), 0.08);
    EXPECT_EQ(member::real(remoteVideo->values, QStringLiteral("fractionLost")), 0.25);
    EXPECT_NEAR(*member::real(remoteVideo->values, QStringLiteral("jitter")), 0.1, 1e-9);
    // Our block had no round trip for the audio: webrtcbin's stays.
    EXPECT_EQ(member::real(remoteAudio->values, QStringLiteral("roundTripTime")), 0.02);
    EXPECT_EQ(member::integer(remoteAudio->values, QStringLiteral("packetsLost")), 1);

    // The parser now sees the screen line's loss and round trip.
    stats::StatsParser parser;
    parser.screenMid = QStringLiteral("1");
    stats::QualitySignals qs;
    const auto remote = parser.collectTransportAndRemoteInbound(out, qs);
    parser.collectScreenStreamSignals(out, remote, qs);
    ASSERT_TRUE(qs.loss);
    EXPECT_NEAR(*qs.loss, 25.0, 1e-9);
}

namespace {

struct FixedEstimate final : ReceiverEstimateSource {
    std::optional<Remb> next;
    std::vector<std::uint32_t> watched;
    std::optional<Remb> rembToSend() override { return next; }
    std::vector<std::uint32_t> watchedStreams() const override { return watched; }
};

// A receiving book whose estimates come from `source`, and a sending book that owns stream 0x1111.
struct TwoBooks {
    TwoBooks()
    {
        gst_init(nullptr, nullptr);
        sender.noteOwnStream(0x1111);
        receiver.setEstimateSource(source);
    }
    // The size of an empty receiver report with nothing added.
    static gsize plainReportSize()
    {
        GstBuffer* report = receiverReport({});
        const gsize size = gst_buffer_get_size(report);
        gst_buffer_unref(report);
        return size;
    }
    // One empty receiver report from the receiving book to the sending one; its size as it left.
    gsize passReport()
    {
        GstBuffer* report = receiverReport({});
        receiver.onSending(report);
        const gsize size = gst_buffer_get_size(report);
        sender.onReceiving(report);
        gst_buffer_unref(report);
        return size;
    }
    platform::ManualClock clock;
    RtcpReportBook receiver{clock};
    RtcpReportBook sender{clock};
    std::shared_ptr<FixedEstimate> source = std::make_shared<FixedEstimate>();
};

} // namespace

TEST(RtcpReportBook, ReceiverEstimatesTravelAsRembBothWays)
{
    // The feedback bytes: 6-bit exponent and 18-bit mantissa, so large rates lose only low bits.
    const struct {
        std::int64_t bps;
        std::vector<std::uint32_t> ssrcs;
    } values[] = {{150'000, {1}}, {262'143, {1, 2}}, {1'500'000, {0xdeadbeef}}, {100'000'000, {7, 8, 9}}};
    for (const auto& v : values) {
        const auto fci = RtcpReportBook::rembFci(v.bps, v.ssrcs);
        const auto parsed = RtcpReportBook::parseRembFci(fci.data(), fci.size());
        ASSERT_TRUE(parsed) << v.bps;
        EXPECT_LE(parsed->first, v.bps);
        EXPECT_GT(double(parsed->first), double(v.bps) * 0.9999) << v.bps;
        EXPECT_EQ(parsed->second, v.ssrcs);
    }
    // Anything malformed from a peer is refused, not read past its end.
    const std::vector<std::uint8_t> good = RtcpReportBook::rembFci(1'000'000, {5});
    std::vector<std::uint8_t> wrongName = good;
    wrongName[0] = 'X';
    std::vector<std::uint8_t> tooMany = good;
    tooMany[4] = 9;
    std::vector<std::uint8_t> hugeExponent = good;
    hugeExponent[5] = 0xfc;
    for (const auto& bad :
         {wrongName, tooMany, hugeExponent, std::vector<std::uint8_t>(good.begin(), good.begin() + 7)}) {
        EXPECT_FALSE(RtcpReportBook::parseRembFci(bad.data(), bad.size()));
    }
    const struct {
        const char* what;
        std::vector<std::uint8_t> fci;
        vornix::json::Refused refusal;
    } refusals[] = {
        {"seven bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 7), {"", "shorter than 8 bytes"}},
        {"another name", wrongName, {"name", "not named REMB"}},
        {"more streams than bytes", tooMany, {"count", "9 streams, more than the bytes hold"}},
        {"an exponent past any link", hugeExponent, {"exponent", "exponent 63 over 40"}},
    };
    for (const auto& r : refusals) {
        const auto parsed = RtcpReportBook::parseRembFci(r.fci.data(), r.fci.size());
        ASSERT_FALSE(parsed) << r.what;
        EXPECT_EQ(parsed.refusal(), r.refusal) << r.what;
    }

    // One book sends (appended to its real outgoing compound packet), the other receives.
    TwoBooks books;
    auto& [clock, receiver, sender, source] = books;
    // Nothing to say: the packet goes out as it was.
    const gsize plain = TwoBooks::plainReportSize();
    EXPECT_EQ(books.passReport(), plain);

    source->next = ReceiverEstimateSource::Remb{700'000, {0x2222}};
    EXPECT_GT(books.passReport(), plain);
    EXPECT_FALSE(sender.receiverEstimate()) << "a REMB about no stream of ours changes nothing";

    source->next = ReceiverEstimateSource::Remb{700'000, {0x2222, 0x1111}};
    clock.advance(1.0);
    books.passReport();
    const auto estimate = sender.receiverEstimate();
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(double(estimate->bitsPerSecond), 700'000.0, 8.0);
    EXPECT_EQ(estimate->receivedAt, clock.monotonicNow());
}

TEST(RtcpReportBook, AReceiverThatAsksNothingSaysItLimitsNothingAboutTheStreamsItWatches)
{
    TwoBooks books;
    auto& [clock, receiver, sender, source] = books;

    // No stream of the peer's watched yet: nothing to name, the packet goes out as it was.
    const gsize plain = TwoBooks::plainReportSize();
    EXPECT_EQ(books.passReport(), plain);
    EXPECT_FALSE(sender.receiverEstimate());

    // Watching the sender's stream and keeping up: "no limit", so the sender knows this receiver
    // speaks up when it falls behind.
    source->watched = {0x1111};
    EXPECT_GT(books.passReport(), plain);
    auto estimate = sender.receiverEstimate();
    ASSERT_TRUE(estimate);
    EXPECT_GT(double(estimate->bitsPerSecond), double(ReceiverEstimateSource::kNoLimit) * 0.999);

    // Falling behind: what it asks goes out instead.
    source->next = ReceiverEstimateSource::Remb{900'000, {0x1111}};
    clock.advance(1.0);
    books.passReport();
    estimate = sender.receiverEstimate();
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(double(estimate->bitsPerSecond), 900'000.0, 8.0);
}

// What a second of transport-wide feedback windows sums to: the worst loss, and how many windows
// arrived well under the rate they were sent at (a growing queue), with the lowest such rate.
TEST(RtcpReportBook, TransportFeedbackWindowsAreSummedUntilTaken)
{
    RtcpReportBook book;
    const struct {
        double loss;
        std::int64_t sent;
        std::int64_t received;
    } windows[] = {
        {0.0, 2'000'000, 1'990'000},  // arrived as sent
        {0.05, 2'000'000, 1'500'000}, // spread on the way: a queue grew
        {0.0, 2'000'000, 1'200'000},  // more so
        {std::nan(""), 0, 0},         // nothing matched in the window
        {2.0, 2'000'000, 1'800'000},  // loss out of range counts as all lost; 0.9 of the sent rate is no queue
    };
    for (const auto& w : windows) {
        book.noteTransportFeedback(w.loss, w.sent, w.received);
    }
    EXPECT_EQ(book.transportFeedbackMatched(), 5u);
    const auto summary = book.takeTransportFeedback();
    EXPECT_EQ(summary.windows, 5);
    EXPECT_EQ(summary.queueGrowing, 2);
    EXPECT_EQ(summary.worstLoss, 1.0);
    EXPECT_EQ(summary.receivedBitrate, 1'200'000);
    EXPECT_EQ(book.takeTransportFeedback(), TransportFeedbackSummary{}) << "taken once";
}
