// The statistics adapter: the mending rules on a small report shaped like webrtcbin's (BUNDLE
// mislabels), and the whole road on two real webrtcbins over loopback.
#include "VornixCore/media/stats/GstStatsAdapter.h"
#include "VornixCore/stats/StatsParser.h"
#include "WebrtcbinStatsHost.h"
#include "tests/support/TestUtil.h"

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::media;
using stats::StatEntry;
using stats::StatReport;
namespace member = stats::member;

namespace {

// The pointer leads into the given report and is null when no entry has the id. Pass a report that
// lives as long as the pointer is used, not a temporary.
const StatEntry* find(const StatReport& r, const QString& id)
{
    for (const auto& e : r) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}

// As webrtcbin writes it under BUNDLE: the audio line labelled "video" with the video codec, the
// pair without a state, the transport without bytes, no frame figures at all.
StatReport bundledSenderReport()
{
    return {
        {"codec-stats-sink_0",
         "codec",
         {{"payloadType", 111}, {"ssrc", 1111}, {"mimeType", "audio/OPUS"}, {"clockRate", 48000}}},
        {"codec-stats-sink_1",
         "codec",
         {{"payloadType", 96}, {"ssrc", 2222}, {"mimeType", "video/H264"}, {"clockRate", 90000}}},
        {"out-audio",
         "outbound-rtp",
         {{"ssrc", 1111},
          {"kind", "video"},
          {"codecId", "codec-stats-sink_1"},
          {"bytesSent", 1000},
          {"transportId", "t0"}}},
        {"out-video",
         "outbound-rtp",
         {{"ssrc", 2222},
          {"kind", "video"},
          {"codecId", "codec-stats-sink_1"},
          {"bytesSent", 50000},
          {"transportId", "t0"}}},
        {"in-video",
         "inbound-rtp",
         {{"ssrc", 3333},
          {"kind", "video"},
          {"codecId", "codec-stats-sink_1"},
          {"bytesReceived", 700},
          {"gstClockRate", 90000}}},
        {"in-odd", "inbound-rtp", {{"ssrc", 4444}, {"kind", "video"}, {"bytesReceived", 5}}},
        {"ri-audio",
         "remote-inbound-rtp",
         {{"ssrc", 1111}, {"localId", "out-audio"}, {"kind", "video"}, {"roundTripTime", 0.09}, {"fractionLost", 0.0}}},
        {"ri-video",
         "remote-inbound-rtp",
         {{"ssrc", 2222},
          {"localId", "out-video"},
          {"kind", "video"},
          {"roundTripTime", 0.031},
          {"fractionLost", 0.1}}},
        {"cand-a",
         "remote-candidate",
         {{"address", "127.0.0.1"}, {"port", 5000}, {"candidateType", "host"}, {"protocol", "udp"}}},
        {"cand-b",
         "local-candidate",
         {{"address", "127.0.0.1"}, {"port", 6000}, {"candidateType", "relay"}, {"protocol", "udp"}}},
        {"pair", "candidate-pair", {{"localCandidateId", "cand-a"}, {"remoteCandidateId", "cand-b"}}},
        {"t0", "transport", {{"selectedCandidatePairId", "pair"}}},
    };
}

// The SSRCs of the sending side are left out on purpose of the lines: the report's codec entries
// tie 1111 to payload type 111 and 2222 to 96, and those payload types name the lines.
std::vector<StatsLine> senderLines()
{
    StatsLine audio{QStringLiteral("0"), QStringLiteral("audio"), 111, QStringLiteral("audio/opus"), 48000, 2, {}};
    StatsLine screen{
        QStringLiteral("1"), QStringLiteral("video"), 96, QStringLiteral("video/H264"), 90000, std::nullopt, {}};
    screen.ssrcs.insert(3333); // the receive side is known from the pad
    return {audio, screen};
}

// The mid and payload type are those of the screen line in senderLines. Frames in and out differ
// (130 and 120), so a test that expects 120 encoded frames would notice if the two were mixed up.
FrameFigures encoderFigures(bool cpuLimited, bool bandwidthLimited = false)
{
    FrameFigures f;
    f.role = FrameFigures::Role::encoder;
    f.mid = QStringLiteral("1");
    f.payloadType = 96;
    f.framesIn = 130;
    f.framesOut = 120;
    f.keyFrames = 2;
    f.totalProcessingTime = 1.2;
    f.width = 1280;
    f.height = 720;
    f.fps = 29.5;
    f.implementation = QStringLiteral("x264enc");
    f.cpuLimited = cpuLimited;
    f.bandwidthLimited = bandwidthLimited;
    return f;
}

} // namespace

TEST(GstStatsAdapter, MendsKindCodecMidPairAndTransportOfABundledReport)
{
    const StatReport out = GstStatsAdapter::adapt(bundledSenderReport(), senderLines(), {});

    const auto* audio = find(out, QStringLiteral("out-audio"));
    ASSERT_TRUE(audio);
    EXPECT_EQ(member::text(audio->values, QStringLiteral("kind")), QStringLiteral("audio"));
    EXPECT_EQ(member::text(audio->values, QStringLiteral("mid")), QStringLiteral("0"));
    // The MIME type is expected in the line's spelling, audio/opus, where the report had
    // audio/OPUS, and the two channels appear nowhere in the report. Both therefore have to come
    // from the line's description.
    const auto audioCodec = find(out, *member::text(audio->values, QStringLiteral("codecId")));
    ASSERT_TRUE(audioCodec);
    EXPECT_EQ(member::text(audioCodec->values, QStringLiteral("mimeType")), QStringLiteral("audio/opus"));
    EXPECT_EQ(member::integer(audioCodec->values, QStringLiteral("channels")), 2);

    const auto* video = find(out, QStringLiteral("out-video"));
    ASSERT_TRUE(video);
    EXPECT_EQ(member::text(video->values, QStringLiteral("mid")), QStringLiteral("1"));
    // Both records came in naming codec-stats-sink_1, so different ids here show that the audio
    // line was moved to a codec entry of its own.
    EXPECT_NE(member::text(video->values, QStringLiteral("codecId")),
              member::text(audio->values, QStringLiteral("codecId")));
    // The received screen line is known by its SSRC.
    EXPECT_EQ(member::text(find(out, QStringLiteral("in-video"))->values, QStringLiteral("mid")), QStringLiteral("1"));
    // No line and no clock rate: the kind webrtcbin wrote cannot be trusted and is dropped.
    EXPECT_FALSE(member::text(find(out, QStringLiteral("in-odd"))->values, QStringLiteral("kind")));
    // A remote-inbound report follows its outbound line.
    EXPECT_EQ(member::text(find(out, QStringLiteral("ri-audio"))->values, QStringLiteral("kind")),
              QStringLiteral("audio"));

    // Selected pair: succeeded, with the video line's measured round trip; its ids stay as webrtcbin
    // gives them (they name the right candidates) and the records they name take the matching type.
    const auto* pair = find(out, QStringLiteral("pair"));
    EXPECT_EQ(member::text(pair->values, QStringLiteral("state")), QStringLiteral("succeeded"));
    // Two round trips are on offer, 0.09 s from the audio's report and 0.031 s from the screen's.
    EXPECT_EQ(member::real(pair->values, QStringLiteral("currentRoundTripTime")), 0.031);
    EXPECT_EQ(member::text(pair->values, QStringLiteral("localCandidateId")), QStringLiteral("cand-a"));
    EXPECT_EQ(member::text(pair->values, QStringLiteral("remoteCandidateId")), QStringLiteral("cand-b"));
    // cand-a came in typed as a remote candidate and cand-b as a local one. The pair's ids outrank
    // those types, so both records change sides.
    EXPECT_EQ(find(out, QStringLiteral("cand-a"))->type, stats::entryType::localCandidate);
    EXPECT_EQ(find(out, QStringLiteral("cand-b"))->type, stats::entryType::remoteCandidate);

    // The transport sums every RTP line's bytes (the inbound without a transport id counts too).
    const auto* transport = find(out, QStringLiteral("t0"));
    // Sent is 1000 of audio plus 50000 of video. Received is 700 plus the 5 of in-odd, which
    // counts although its kind was dropped.
    EXPECT_EQ(member::integer(transport->values, QStringLiteral("bytesSent")), 51000);
    EXPECT_EQ(member::integer(transport->values, QStringLiteral("bytesReceived")), 705);

    // What the parser reads from it.
    stats::StatsParser parser;
    // The parser has to know the screen's mid before it collects, or it could not tell the screen
    // line from others.
    parser.screenMid = QStringLiteral("1");
    stats::QualitySignals qs;
    // The two calls belong together in this order: the first fills the transport's part of the
    // signals and returns the remote reports, from which the second takes what concerns the
    // screen.
    const auto remote = parser.collectTransportAndRemoteInbound(out, qs);
    parser.collectScreenStreamSignals(out, remote, qs);
    EXPECT_EQ(qs.rtt, 0.031);
    EXPECT_EQ(qs.bytesSent, 51000);
    ASSERT_TRUE(qs.loss);
    // The report gives the loss as a fraction and the signal is a percentage, so 0.1 becomes 10.
    EXPECT_NEAR(*qs.loss, 10.0, 1e-9);
    EXPECT_FALSE(qs.bandwidthLimited);
}

TEST(GstStatsAdapter, FrameFiguresGoToTheBusiestRecordOfTheirLineAndNothingIsInvented)
{
    auto report = bundledSenderReport();
    // A second outbound record on the screen line, with 10 bytes against the 50000 of out-video.
    // It has neither kind nor codec, so its SSRC must be added to the line below for the two
    // records to compete for the frame figures.
    report.push_back({"out-video-rtx", "outbound-rtp", {{"ssrc", 5555}, {"bytesSent", 10}}});
    auto lines = senderLines();
    lines[1].ssrcs.insert(5555);

    // Without frame figures the keys have to be absent, not zero, so that a reader can tell "not
    // measured" from a measured 0.
    const StatReport bare = GstStatsAdapter::adapt(report, lines, {});
    for (const char* key :
         {"framesPerSecond", "frameWidth", "framesEncoded", "qualityLimitationReason", "totalEncodeTime"}) {
        EXPECT_FALSE(find(bare, QStringLiteral("out-video"))->values.contains(QString::fromLatin1(key))) << key;
    }

    // The encoder's own load names the limit first; the congestion control's cut, which a relayed
    // path's quality engine counts as degraded, otherwise.
    struct Case {
        bool cpu;
        bool bandwidth;
        const char* reason;
    };
    // The four cases cover each combination of the two limits. The report has room for one reason
    // only, so when both apply the CPU is named.
    for (const Case c : {Case{false, false, "none"}, Case{true, false, "cpu"}, Case{false, true, "bandwidth"},
                         Case{true, true, "cpu"}}) {
        SCOPED_TRACE(c.reason);
        const bool cpu = c.cpu;
        const StatReport out = GstStatsAdapter::adapt(report, lines, {encoderFigures(c.cpu, c.bandwidth)});
        const auto& v = find(out, QStringLiteral("out-video"))->values;
        EXPECT_EQ(member::integer(v, QStringLiteral("framesEncoded")), 120);
        EXPECT_EQ(member::integer(v, QStringLiteral("frameWidth")), 1280);
        EXPECT_EQ(member::text(v, QStringLiteral("encoderImplementation")), QStringLiteral("x264enc"));
        EXPECT_EQ(member::text(v, QStringLiteral("qualityLimitationReason")), QString::fromLatin1(c.reason));
        // The figures go to one record of the line only; on both, a reader that adds up the
        // records would count each frame twice.
        EXPECT_FALSE(find(out, QStringLiteral("out-video-rtx"))->values.contains(QStringLiteral("framesEncoded")));

        stats::StatsParser parser;
        parser.screenMid = QStringLiteral("1");
        const auto d = parser.parseDetailedStats(out);
        EXPECT_EQ(d.codec, QStringLiteral("H264"));
        EXPECT_EQ(d.fps, 29.5);
        EXPECT_EQ(d.keyFramesEncoded, 2);
        EXPECT_EQ(d.encoderLimit, QString::fromLatin1(c.reason));
        stats::QualitySignals qs;
        // The inner call runs first, as its result is an argument of the outer one, so the
        // transport's signals are in qs before the screen's are added.
        parser.collectScreenStreamSignals(out, parser.collectTransportAndRemoteInbound(out, qs), qs);
        EXPECT_EQ(qs.cpuLimited, cpu);
        // The signals are read back from the single reason, so a bandwidth limit is hidden
        // whenever the CPU limit holds too.
        EXPECT_EQ(qs.bandwidthLimited, c.bandwidth && !cpu);
        EXPECT_EQ(d.freezeCount, 0); // never measured here, never made up
        EXPECT_EQ(d.jitterBufferEmitted, 0);
    }
}

TEST(GstStatsAdapter, MakesATransportWhenTheReportHasNone)
{
    // No lines and no frame figures are given either: the byte sums must come from the RTP records
    // alone.
    StatReport report{{"out", "outbound-rtp", {{"ssrc", 1}, {"bytesSent", 300}}},
                      {"in", "inbound-rtp", {{"ssrc", 2}, {"bytesReceived", 40}}}};
    const auto out = GstStatsAdapter::adapt(report, {}, {});
    // The new entry is looked up by type, because the test does not fix the id the adapter gives
    // it.
    const auto it =
        std::find_if(out.begin(), out.end(), [](const StatEntry& e) { return e.type == QStringLiteral("transport"); });
    ASSERT_NE(it, out.end());
    EXPECT_EQ(member::integer(it->values, QStringLiteral("bytesSent")), 300);
    EXPECT_EQ(member::integer(it->values, QStringLiteral("bytesReceived")), 40);
    // An empty report stays empty; a transport is made only where there is something to sum up.
    EXPECT_TRUE(GstStatsAdapter::adapt({}, {}, {}).empty());
}

TEST(GstStatsAdapter, CpuRuleComparesEncodeTimeWithTheFrameInterval)
{
    struct Case {
        double encode;
        double interval;
        bool limited;
    };
    // All times are in seconds. An encode time of 40 ms is too long for the 33.3 ms interval of 30
    // frames a second but fits the 66.7 ms of 15. A time equal to the interval is not yet a limit,
    // and an interval of 0 gives no rate to compare with, so even half a second does not count.
    for (const Case c : {Case{0.010, 1.0 / 30, false}, Case{0.040, 1.0 / 30, true}, Case{0.040, 1.0 / 15, false},
                         Case{0.033, 0.033, false}, Case{0.5, 0.0, false}}) {
        EXPECT_EQ(FrameProbe::isCpuLimited(c.encode, c.interval), c.limited) << c.encode << " " << c.interval;
    }
    EXPECT_EQ(GstStatsAdapter::camelCase("selected-candidate-pair-id"), QStringLiteral("selectedCandidatePairId"));
}

// ---- Real webrtcbin ------------------------------------------------------------------------------

namespace {

// Describes the lines of a live webrtcbin the way senderLines does for the canned report. It
// relies on the audio being transceiver 0 and the screen transceiver 1, and on payload types 111
// and 96. The SSRCs are collected anew on each call, since receiving pads appear only once media
// arrives.
std::vector<StatsLine> linesOf(GstElement* webrtc)
{
    StatsLine audio{media::test::transceiverMid(webrtc, 0),
                    QStringLiteral("audio"),
                    111,
                    QStringLiteral("audio/OPUS"),
                    48000,
                    2,
                    {}};
    StatsLine screen{media::test::transceiverMid(webrtc, 1),
                     QStringLiteral("video"),
                     96,
                     QStringLiteral("video/H264"),
                     90000,
                     std::nullopt,
                     {}};
    // The receive side: each src pad's caps name its SSRC and payload type.
    GstIterator* it = gst_element_iterate_src_pads(webrtc);
    GValue item = G_VALUE_INIT;
    // Each successful step leaves a reference to a pad in item. The reset drops it and keeps the
    // value usable for the next pad, and the unset after the loop clears it for good.
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        // A pad that does not yet tell its SSRC and payload type is passed over. Payload type 96
        // goes to the screen and any other to the audio.
        if (const auto id = GstStatsAdapter::rtpIdentity(GST_PAD(g_value_get_object(&item)))) {
            (id->payloadType == 96 ? screen : audio).ssrcs.insert(id->ssrc);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return {audio, screen};
}

// Takes one reading from webrtcbin and mends it. The reply belongs to this function, so it is
// freed here, but only after the adapter has turned it into entries of its own.
StatReport adaptedStats(GstElement* webrtc, const std::vector<FrameFigures>& frames)
{
    GstStructure* reply = media::test::WebrtcbinPair::getStats(webrtc);
    auto out = GstStatsAdapter::fromStructure(reply, linesOf(webrtc), frames);
    if (reply) {
        gst_structure_free(reply);
    }
    return out;
}

} // namespace

TEST(GstStatsAdapterOnWebrtcbin, ScreenFiguresOfA1080pTrackOnBothSides)
{
    // The zerolatency tuning keeps the encoder from holding frames back, which would distort its
    // timing. The config interval of -1 sends the parameter sets along with every key frame, so
    // the receiver can start decoding at any of them. Payload type 96 must agree with the probes
    // and with linesOf.
    media::test::WebrtcbinPair pair(
        "x264enc name=venc tune=zerolatency speed-preset=ultrafast threads=2 key-int-max=60 ! "
        "video/x-h264,profile=constrained-baseline ! rtph264pay pt=96 config-interval=-1 aggregate-mode=zero-latency ! "
        "application/x-rtp,media=video,encoding-name=H264,payload=96 ! a. ",
        media::test::WebrtcbinPair::Codec::h264);
    ASSERT_TRUE(pair.parseError.empty()) << pair.parseError;
    GstElement* encoder = pair.element("venc");
    // The probe goes on before the pipeline starts, so it counts from the first frame. No mid is
    // known before the negotiation, so it stays empty and the payload type ties the figures to the
    // screen line.
    auto encodeProbe = FrameProbe::attach(encoder, FrameFigures::Role::encoder, {}, 96);
    gst_object_unref(encoder);
    ASSERT_TRUE(encodeProbe);
    ASSERT_TRUE(pair.start());

    std::shared_ptr<FrameProbe> decodeProbe;
    stats::DetailedStats sent;
    stats::DetailedStats received;
    std::optional<stats::StatsParser::AudioStats> audioAtViewer;
    const bool filled = vornix::test::waitUntil(
        [&] {
            // The viewer's decoder exists only after media has arrived, so each round tries again
            // until a probe is attached. Until then the viewer's report is read without frame
            // figures.
            if (!decodeProbe) {
                if (GstElement* dec = pair.receiveDecoder.load()) {
                    decodeProbe = FrameProbe::attach(dec, FrameFigures::Role::decoder, {}, 96);
                }
            }
            stats::StatsParser hostParser;
            hostParser.screenMid = media::test::transceiverMid(pair.a, 1);
            sent = hostParser.parseDetailedStats(adaptedStats(pair.a, {encodeProbe->figures()}));

            std::vector<FrameFigures> viewerFrames;
            if (decodeProbe) {
                viewerFrames.push_back(decodeProbe->figures());
            }
            stats::StatsParser viewerParser;
            viewerParser.screenMid = media::test::transceiverMid(pair.b, 1);
            const auto viewerReport = adaptedStats(pair.b, viewerFrames);
            received = viewerParser.parseDetailedStats(viewerReport);
            audioAtViewer = viewerParser.parseAudioStats(viewerReport);
            // Both sides must be complete in the same round, as sent and received are overwritten
            // in each. The round trip depends on a receiver report coming back, so the frame rate
            // alone would not show that the sender's figures are full.
            if (sent.fps && sent.rtt && sent.bytesSent > 0 && received.fps && received.framesDecoded > 0) {
                return true;
            }
            // More media before the next look: frames out of the encoder, not time, so a loaded
            // machine is asked again only once something moved.
            const auto target = encodeProbe->figures().framesOut + 5;
            // The result of this wait is ignored on purpose: if no frames come within five seconds
            // the round just ends, and the outer limit of 60 seconds decides.
            vornix::test::waitUntil([&] { return encodeProbe->figures().framesOut >= target; }, 5000);
            return false;
        },
        60000);
    // The message shows -1 for a figure that never arrived.
    ASSERT_TRUE(filled) << "sent fps=" << sent.fps.value_or(-1) << " rtt=" << sent.rtt.value_or(-1)
                        << " bytes=" << sent.bytesSent << " received fps=" << received.fps.value_or(-1);

    EXPECT_EQ(sent.codec, QStringLiteral("H264"));
    EXPECT_EQ(sent.frameWidth, 1920);
    EXPECT_EQ(sent.frameHeight, 1080);
    EXPECT_GT(*sent.fps, 0.0);
    EXPECT_GT(*sent.rtt, 0.0);
    // Loopback under load has no exact round trip to expect, so the bounds only rule out zero and
    // a wrong unit, such as milliseconds taken for seconds.
    EXPECT_LT(*sent.rtt, 5.0);
    EXPECT_EQ(sent.transport, QStringLiteral("udp"));
    EXPECT_EQ(sent.encoderImplementation, QStringLiteral("x264enc"));
    ASSERT_TRUE(sent.encoderLimit);
    // Which of the two it is depends on how fast the machine encodes 1080p, so both are right.
    EXPECT_TRUE(*sent.encoderLimit == QStringLiteral("none") || *sent.encoderLimit == QStringLiteral("cpu"));
    EXPECT_GE(sent.framesEncoded, 1);
    EXPECT_GE(sent.keyFramesEncoded, 1);
    EXPECT_GT(sent.totalEncodeTime, 0.0);

    EXPECT_EQ(received.frameWidth, 1920);
    EXPECT_GT(received.bytesReceived, 0);
    EXPECT_GE(received.framesDecoded, 1);
    // The viewer's audio line is Opus, not the video codec webrtcbin's record names.
    ASSERT_TRUE(audioAtViewer);
    // The name is the line's MIME type from linesOf, audio/OPUS, without the part before the
    // slash, hence the capitals.
    EXPECT_EQ(audioAtViewer->codec, QStringLiteral("OPUS"));
    EXPECT_EQ(audioAtViewer->sampleRate, 48000);
}
