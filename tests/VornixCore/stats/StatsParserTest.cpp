/*
 * Checks how lists of WebRTC statistics entries become screen-share figures, audio counters,
 * poll-time quality signals and loss percentages. An entry is an id, a type and a map of values,
 * and entries refer to each other by id (codecId, localCandidateId) or by ssrc. The parser is told
 * the screen's mid first, and that mid separates the screen's lines from a webcam's in the same
 * report. Quality signals take two passes, the first returning the receivers' reports that the
 * second needs. ScreenLineWatch and VideoLineLossSampler remember earlier calls, so the order of
 * calls on one object is part of what is tested.
 */
#include "VornixCore/stats/StatsParser.h"

#include "Printers.h"

#include <gtest/gtest.h>

using namespace vornix::stats;

namespace {

// A host's report while it shares: the screen goes out on mid "1" (two layers), the webcam on
// mid "2", audio comes in; one transport per bundle group.
StatReport hostReport()
{
    // The numbers are picked so that a wrong choice shows in the result. The nack counts are 1, 10
    // and 1000, so only the two screen layers together give 11. The failed pair has its own round
    // trip (0.9) and a tcp candidate, so using it would change both rtt and transport. One byte
    // counter is the real number 2.0, which must still add up with the integer 200. Changing a
    // value here shifts the expected figures of several tests below.
    return {
        {"COT01", "codec", {{"mimeType", "video/VP9"}, {"clockRate", 90000}}},
        {"COT02", "codec", {{"mimeType", "video/H264"}}},
        {"CIT01", "codec", {{"mimeType", "audio/opus"}, {"clockRate", 48000}, {"channels", 2}}},
        {"T01", "transport", {{"bytesSent", 1000}, {"bytesReceived", 200}}},
        {"T02", "transport", {{"bytesSent", 24}, {"bytesReceived", 2.0}}},
        {"CPold", "candidate-pair", {{"state", "failed"}, {"currentRoundTripTime", 0.9}, {"localCandidateId", "L0"}}},
        {"CP1",
         "candidate-pair",
         {{"state", "succeeded"}, {"currentRoundTripTime", 0.042}, {"localCandidateId", "L1"}}},
        {"L0", "local-candidate", {{"protocol", "tcp"}}},
        {"L1", "local-candidate", {{"protocol", "udp"}, {"candidateType", "relay"}}},
        {"OT-screen-low",
         "outbound-rtp",
         {{"kind", "video"},
          {"mid", "1"},
          {"ssrc", 111},
          {"codecId", "COT02"},
          {"framesEncoded", 10},
          {"totalEncodeTime", 0.5},
          {"qpSum", 100},
          {"keyFramesEncoded", 1},
          {"nackCount", 1},
          {"pliCount", 2},
          {"firCount", 3},
          {"frameWidth", 960},
          {"frameHeight", 540},
          {"framesPerSecond", 15.0}}},
        {"OT-screen",
         "outbound-rtp",
         {{"kind", "video"},
          {"mid", "1"},
          {"ssrc", 222},
          {"codecId", "COT01"},
          {"framesEncoded", 300},
          {"totalEncodeTime", 3.25},
          {"qpSum", 900},
          {"keyFramesEncoded", 4},
          {"nackCount", 10},
          {"pliCount", 20},
          {"firCount", 30},
          {"frameWidth", 1920},
          {"frameHeight", 1080},
          {"framesPerSecond", 29.5},
          {"qualityLimitationReason", "bandwidth"},
          {"encoderImplementation", "libvpx"},
          {"contentType", "screenshare"},
          {"qualityLimitationDurations", StatValue::Map{{"none", 10.0}, {"bandwidth", 2.5}}}}},
        {"OT-webcam",
         "outbound-rtp",
         {{"kind", "video"},
          {"mid", "2"},
          {"ssrc", 333},
          {"codecId", "COT02"},
          {"framesEncoded", 50},
          {"nackCount", 1000},
          {"frameWidth", 640},
          {"frameHeight", 480},
          {"qualityLimitationReason", "cpu"}}},
        {"RI-screen", "remote-inbound-rtp", {{"kind", "video"}, {"ssrc", 222}, {"fractionLost", 0.07}}},
        {"RI-webcam", "remote-inbound-rtp", {{"kind", "video"}, {"ssrc", 333}, {"fractionLost", 0.5}}},
        {"IT-audio",
         "inbound-rtp",
         {{"kind", "audio"},
          {"mid", "0"},
          {"codecId", "CIT01"},
          {"jitter", 0.004},
          {"packetsLost", -1},
          {"packetsReceived", 500},
          {"bytesReceived", 40000},
          {"jitterBufferDelay", 12.5},
          {"jitterBufferEmittedCount", 48000},
          {"concealedSamples", 10},
          {"totalSamplesReceived", 96000}}},
    };
}

// Sets only the mid and leaves knownTrackIds at its default. The default "1" matches both screen
// layers in hostReport, and another mid makes the parser look for a line the report may not have.
StatsParser screenParser(QString mid = "1")
{
    StatsParser p;
    p.screenMid = mid;
    return p;
}

} // namespace

TEST(StatsParser, SentScreenLinesFillTheEncoderFiguresAndSumTheirLayers)
{
    // Both screen layers pass the mid check, and the smaller one comes first in the report. Size,
    // frame rate and codec therefore show the later layer's values, while the counters that are
    // summed show both.
    const DetailedStats d = screenParser().parseDetailedStats(hostReport());
    EXPECT_EQ(d.codec, "VP9"); // the last screen layer that carries frames
    EXPECT_EQ(d.frameWidth, 1920);
    EXPECT_EQ(d.frameHeight, 1080);
    EXPECT_EQ(d.fps, 29.5);
    // The round trip is that of the succeeded pair CP1, not the 0.9 of the failed pair listed
    // before it.
    EXPECT_EQ(d.rtt, 0.042);
    // Found by following ids: CP1 names local candidate L1, whose protocol is udp. The failed pair
    // would lead to L0 and tcp.
    EXPECT_EQ(d.transport, "udp");
    // Bytes are added over all transport entries, here 1000 + 24, because each bundle group has
    // its own transport. They cover the whole connection, not the screen alone.
    EXPECT_EQ(d.bytesSent, 1024);
    EXPECT_EQ(d.bytesReceived, 202);
    EXPECT_EQ(d.encoderLimit, "bandwidth");
    EXPECT_EQ(d.encoderImplementation, "libvpx");
    EXPECT_EQ(d.contentType, "screenshare");
    // Frames encoded and encode time are not summed over the layers: the result is 300 and 3.25,
    // not 310 and 3.75.
    EXPECT_EQ(d.framesEncoded, 300);
    EXPECT_EQ(d.totalEncodeTime, 3.25);
    // Summed over the screen's layers: 100 + 900 here, and 1 + 4 for the key frames below.
    EXPECT_EQ(d.qpSum, 1000);
    EXPECT_EQ(d.keyFramesEncoded, 5);
    EXPECT_EQ(d.nackCount, 11); // the webcam's line is not the screen's
    EXPECT_EQ(d.pliCount, 22);
    EXPECT_EQ(d.firCount, 33);
    // Must be an ASSERT, since the next line dereferences the optional and the test has to stop if
    // it is empty.
    ASSERT_TRUE(d.qualityLimitationDurations);
    EXPECT_EQ(d.qualityLimitationDurations->value("bandwidth"), 2.5);
    // A sending side leaves the receiving figures at their defaults.
    EXPECT_FALSE(d.packetLoss);
    // The report's incoming audio line has a jitter of 0.004 and 48000 emitted samples, so the
    // empty jitter and the zero jitterBufferEmitted below also prove that audio does not leak into
    // the screen's figures.
    EXPECT_FALSE(d.jitter);
    EXPECT_EQ(d.framesDecoded, 0);
    EXPECT_EQ(d.jitterBufferEmitted, 0);
    EXPECT_EQ(d.retransmissionsAsked, 0);
    EXPECT_FALSE(d.asksPerPacket);
}

TEST(StatsParser, ReceivedScreenLineFillsTheDecoderFigures)
{
    // A viewer's side of the share: one inbound line on the screen's mid, with no transport,
    // candidate pair or outbound line.
    const StatReport report{
        {"C1", "codec", {}}, // a codec record without a MIME type names the empty codec
        {"IT-screen",
         "inbound-rtp",
         {{"kind", "video"},
          {"mid", "1"},
          {"codecId", "C1"},
          {"framesDecoded", 120},
          {"packetsLost", 5},
          {"packetsReceived", 95},
          {"jitter", 0.012},
          {"totalDecodeTime", 1.2},
          {"jitterBufferDelay", 6.0},
          {"jitterBufferEmittedCount", 120},
          {"keyFramesDecoded", 2},
          {"qpSum", 70},
          {"framesDropped", 3},
          {"freezeCount", 1},
          {"totalFreezesDuration", 0.75},
          {"gstRetransmissionsAsked", 40},
          {"packetsRepaired", 31},
          {"gstAsksPerPacket", 1.25},
          {"frameWidth", 1280},
          {"frameHeight", 0}}},
    };
    const DetailedStats d = screenParser().parseDetailedStats(report);
    EXPECT_EQ(d.codec, QString(""));
    // A percentage, not a packet count: 100 * 5 / (95 + 5). Received packets do not include the
    // lost ones, so the total is the sum of the two counters.
    EXPECT_EQ(d.packetLoss, 5.0);
    EXPECT_EQ(d.jitter, 0.012);
    EXPECT_EQ(d.framesDecoded, 120);
    EXPECT_EQ(d.totalDecodeTime, 1.2);
    EXPECT_EQ(d.jitterBufferDelay, 6.0);
    EXPECT_EQ(d.jitterBufferEmitted, 120);
    EXPECT_EQ(d.keyFramesDecoded, 2);
    EXPECT_EQ(d.qpSum, 70);
    EXPECT_EQ(d.framesDropped, 3);
    EXPECT_EQ(d.freezeCount, 1);
    EXPECT_EQ(d.totalFreezesDuration, 0.75);
    // This figure and asksPerPacket come from keys with a gst prefix, while packetsRepaired is
    // read under its plain name.
    EXPECT_EQ(d.retransmissionsAsked, 40);
    EXPECT_EQ(d.packetsRepaired, 31);
    EXPECT_EQ(d.asksPerPacket, 1.25);
    EXPECT_EQ(d.frameWidth, 0); // size only with both dimensions at least 1
    EXPECT_EQ(d.frameHeight, 0);
    EXPECT_FALSE(d.encoderLimit);
}

TEST(StatsParser, CodecComesOnlyFromAScreenLineThatCarriesFrames)
{
    // Takes the lines by value, so it can add the two codec records without touching the caller's
    // list. C1 is VP9 and C2 is H264 in every case, and C9 has no record.
    const auto codecOf = [](StatReport lines) {
        lines.insert(lines.begin(),
                     {{"C1", "codec", {{"mimeType", "video/VP9"}}}, {"C2", "codec", {{"mimeType", "video/H264"}}}});
        return screenParser().parseDetailedStats(lines).codec;
    };
    // The baseline line, which alone would give VP9. Each case puts a second line after it and
    // checks whether that later line replaces the codec, clears it or is passed over.
    const StatEntry sending{
        "A", "outbound-rtp", {{"kind", "video"}, {"mid", "1"}, {"codecId", "C1"}, {"framesEncoded", 9}}};
    // A paused layer names no codec.
    EXPECT_EQ(
        codecOf({sending,
                 {"B", "outbound-rtp", {{"kind", "video"}, {"mid", "1"}, {"codecId", "C2"}, {"framesEncoded", 0}}}}),
        "VP9");
    // A line that carries frames under an unknown codec id leaves the codec unknown.
    EXPECT_EQ(codecOf({sending,
                       {"B", "outbound-rtp", {{"kind", "video"}, {"mid", "1"}, {"codecId", "C9"}, {"framesSent", 3}}}}),
              std::nullopt);
    // The webcam's line never names the screen's codec.
    EXPECT_EQ(
        codecOf({sending,
                 {"W", "outbound-rtp", {{"kind", "video"}, {"mid", "2"}, {"codecId", "C2"}, {"framesEncoded", 5}}}}),
        "VP9");
}

TEST(StatsParser, CumulativeLossNeedsAPacketAndNeverGoesNegative)
{
    // Runs one inbound line through both the quality signals and the detailed stats and requires
    // the same loss from each, so the two paths cannot drift apart. The empty second argument
    // means no receiver's report takes part.
    auto lossOf = [](StatValues line) {
        line.insert("kind", "video");
        line.insert("mid", "1");
        const StatReport report{{"IT", "inbound-rtp", line}};
        QualitySignals qs;
        screenParser().collectScreenStreamSignals(report, {}, qs);
        const DetailedStats d = screenParser().parseDetailedStats(report);
        EXPECT_EQ(d.packetLoss, qs.loss);
        return d.packetLoss;
    };
    // With nothing received there is no figure at all, although 3 lost out of 3 would work out as
    // 100 percent. A missing received counter is treated the same way below.
    EXPECT_EQ(lossOf({{"packetsReceived", 0}, {"packetsLost", 3}}), std::nullopt);
    EXPECT_EQ(lossOf({{"packetsLost", 3}}), std::nullopt);
    // A missing lost counter counts as zero, so packets received without one give a real 0.0
    // rather than an absent figure.
    EXPECT_EQ(lossOf({{"packetsReceived", 100}}), 0.0);
    EXPECT_EQ(lossOf({{"packetsReceived", 75}, {"packetsLost", 25}}), 25.0);
    // RTCP starts "packets lost" at -1: that is no loss, not a negative percentage.
    EXPECT_EQ(lossOf({{"packetsReceived", 1}, {"packetsLost", -1}}), 0.0);
    // The lost counter is raised to zero before it is used. Taken as it stands, this line would
    // give 100 * -7 / 43, about -16.3, and the one above would divide by 1 - 1 = 0.
    EXPECT_EQ(lossOf({{"packetsReceived", 50}, {"packetsLost", -7}}), 0.0);
}

TEST(StatsParser, QualitySignalsOfOnePoll)
{
    const StatReport report = hostReport();
    const StatsParser parser = screenParser();
    QualitySignals qs;
    // The first pass reads transports and candidate pairs into qs and returns the receivers'
    // reports keyed by ssrc. It must run first, because the second pass looks up the screen's
    // lines in that map.
    const auto remote = parser.collectTransportAndRemoteInbound(report, qs);
    EXPECT_EQ(qs.bytesSent, 1024);
    EXPECT_EQ(qs.bytesReceived, 202);
    EXPECT_EQ(qs.rtt, 0.042);
    // The webcam's report (ssrc 333) is returned too; the first pass does not filter by screen.
    // The second pass does, which is why the loss below is 7 and not 50.
    EXPECT_EQ(remote.size(), 2);
    EXPECT_TRUE(remote.contains(222));
    parser.collectScreenStreamSignals(report, remote, qs);
    EXPECT_TRUE(qs.bandwidthLimited);
    EXPECT_FALSE(qs.cpuLimited); // only the webcam's line is CPU-limited
    // fractionLost is a share of one, so 0.07 becomes 7 percent. The tolerance is there because
    // 0.07 has no exact binary form.
    EXPECT_NEAR(*qs.loss, 7.0, 1e-9);

    // A receiver that reports no loss leaves the figure set earlier in the poll.
    StatReport noLoss{
        {"IT", "inbound-rtp", {{"kind", "video"}, {"mid", "1"}, {"packetsReceived", 90}, {"packetsLost", 10}}},
        {"OT", "outbound-rtp", {{"kind", "video"}, {"mid", "1"}, {"ssrc", 7}, {"qualityLimitationReason", "cpu"}}},
        {"OT2", "outbound-rtp", {{"kind", "video"}, {"mid", "1"}, {"ssrc", 8}, {"qualityLimitationReason", "none"}}},
        {"RI", "remote-inbound-rtp", {{"kind", "video"}, {"ssrc", 7}, {"fractionLost", 0.0}}},
        {"CP", "candidate-pair", {{"state", "succeeded"}}},
    };
    QualitySignals qs2;
    // Without a starting value, an rtt that was never touched would also read as absent, and the
    // check below could not show that the pass clears it.
    qs2.rtt = 1.0;
    const auto remote2 = parser.collectTransportAndRemoteInbound(noLoss, qs2);
    EXPECT_EQ(qs2.rtt, std::nullopt); // the succeeded pair has no round trip
    parser.collectScreenStreamSignals(noLoss, remote2, qs2);
    // Comes from the inbound line, 100 * 10 / (90 + 10). The receiver's 0.0 for ssrc 7 does not
    // overwrite it, and ssrc 8 has no report.
    EXPECT_EQ(qs2.loss, 10.0);
    EXPECT_TRUE(qs2.cpuLimited); // a later line never clears the flag
    EXPECT_FALSE(qs2.bandwidthLimited);
}

TEST(StatsParser, WhichLineIsTheScreens)
{
    StatsParser parser;
    // Track ids are a fallback: they decide only for lines without a mid, as the cases below show.
    parser.knownTrackIds = {"screen-track"};
    // The screen's mid is part of each case because the same line can be the screen's or not
    // depending on it; nullopt stands for no mid set.
    struct Case {
        const char* name;
        std::optional<QString> screenMid;
        StatValues values;
        bool expected;
    };
    // The cases follow the order of the decision. A line must be video, by kind or else by media
    // type. If it has a mid, that alone decides, and a known track id cannot rescue a mismatch.
    // Without a mid, a track id outside the known set rules the line out even if it has a size.
    // Failing that, a media source or a whole frame width of at least 1 is enough.
    const Case cases[] = {
        {"audio line", "1", {{"kind", "audio"}, {"mid", "1"}}, false},
        {"kind absent, media type video", "1", {{"mediaType", "video"}, {"mid", "1"}}, true},
        {"kind of the wrong type falls back to the media type",
         "1",
         {{"kind", 3}, {"mediaType", "video"}, {"mid", "1"}},
         true},
        {"its mid", "1", {{"kind", "video"}, {"mid", "1"}}, true},
        {"another mid, known track",
         "1",
         {{"kind", "video"}, {"mid", "2"}, {"trackIdentifier", "screen-track"}},
         false},
        {"mid but no screen mid, known track",
         std::nullopt,
         {{"kind", "video"}, {"mid", "1"}, {"trackIdentifier", "screen-track"}},
         false},
        {"mid but an empty screen mid", "", {{"kind", "video"}, {"mid", "1"}}, false},
        {"empty mid, known track", "1", {{"kind", "video"}, {"mid", ""}, {"trackIdentifier", "screen-track"}}, true},
        {"no mid, unknown track", "1", {{"kind", "video"}, {"trackIdentifier", "webcam"}, {"frameWidth", 640}}, false},
        {"no mid, media source", "1", {{"kind", "video"}, {"mediaSourceId", "SRC"}}, true},
        {"no mid, a size", "1", {{"kind", "video"}, {"frameWidth", 1}}, true},
        {"no mid, a fractional size", "1", {{"kind", "video"}, {"frameWidth", 1.5}}, false},
        {"no mid, no size", "1", {{"kind", "video"}, {"frameWidth", 0}}, false},
    };
    for (const Case& c : cases) {
        // One parser serves every case, so its mid has to be replaced before each check; the known
        // track ids stay the same.
        parser.screenMid = c.screenMid;
        EXPECT_EQ(parser.isScreenStream(c.values), c.expected) << c.name;
    }
    // With no known track ids, an unfamiliar track id excludes nothing, and the media source is
    // enough to accept the line.
    StatsParser noTracks;
    EXPECT_TRUE(noTracks.isScreenStream({{"kind", "video"}, {"trackIdentifier", "anything"}, {"mediaSourceId", "S"}}));
}

TEST(StatsParser, WhetherALineCarriesFrames)
{
    struct Case {
        const char* name;
        StatEntry entry;
        bool expected;
    };
    // For outbound lines framesSent is read only when framesEncoded is absent, so a present zero
    // hides it. A frame width counts even beside a zero counter. A fractional count such as 1.7 is
    // accepted here, unlike the fractional width in the test above. No entry has a kind or mid,
    // because this check looks only at type and values.
    const Case cases[] = {
        {"encoded", {"o", "outbound-rtp", {{"framesEncoded", 3}}}, true},
        {"sent only", {"o", "outbound-rtp", {{"framesSent", 3}}}, true},
        {"encoded 0 hides sent", {"o", "outbound-rtp", {{"framesEncoded", 0}, {"framesSent", 3}}}, false},
        {"encoded 0 but a size", {"o", "outbound-rtp", {{"framesEncoded", 0}, {"frameWidth", 640}}}, true},
        {"decoded", {"i", "inbound-rtp", {{"framesDecoded", 1.7}}}, true},
        {"received only", {"i", "inbound-rtp", {{"framesReceived", 2}}}, true},
        {"nothing", {"i", "inbound-rtp", {}}, false},
        {"other type", {"r", "remote-inbound-rtp", {{"framesDecoded", 5}, {"frameWidth", 640}}}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatsParser::carriesFrames(c.entry), c.expected) << c.name;
    }
}

TEST(StatsParser, ReportWithoutTheScreensLineSaysSoOnce)
{
    StatReport report = hostReport();
    const StatsParser parser = screenParser("7"); // the screen's mid is not in the report
    const DetailedStats d = parser.parseDetailedStats(report);
    // Comparing the whole struct means that any figure leaking in from the wrong lines fails the
    // test. Only the transport and candidate-pair figures are set, as they do not depend on the
    // screen's mid.
    DetailedStats expected;
    expected.bytesSent = 1024;
    expected.bytesReceived = 202;
    expected.rtt = 0.042;
    expected.transport = "udp";
    EXPECT_EQ(d, expected);

    ScreenLineWatch watch;
    const auto line = watch.check(parser, report);
    ASSERT_TRUE(line);
    // Mid 1 appears on two layers but is listed once, and the audio line's mid 0 is left out.
    EXPECT_EQ(*line, QString("[Stats] no video line is the screen's (mid=7); the report's video mids are 1,2 "
                             "\u2014 the screen's figures stay empty"));
    // The same watch stays silent on the second call although the line is still missing, so
    // polling does not repeat the message.
    EXPECT_FALSE(watch.check(parser, report));

    // A parser whose screen mid was never set; the message then writes the mid as none.
    StatsParser unnegotiated;
    ScreenLineWatch fresh;
    EXPECT_TRUE(fresh.check(unnegotiated, report)->contains("(mid=none); the report's video mids are 1,2 "));
    // One watch goes through three calls. A check with nothing to report does not use up its
    // single message, so the third call can still speak.
    ScreenLineWatch quiet;
    EXPECT_FALSE(quiet.check(screenParser("1"), report));
    EXPECT_FALSE(quiet.check(screenParser("1"), {})); // no video mids at all: nothing to say
    EXPECT_TRUE(quiet.check(screenParser("9"), report)) << "it has said nothing yet";
    // The mids come out sorted, not in report order: 10 is met first but 1 leads the list. Inbound
    // and outbound video lines both count.
    EXPECT_EQ(
        screenParser("9").videoMidsWithoutTheScreenLine({{"a", "inbound-rtp", {{"kind", "video"}, {"mid", "10"}}},
                                                         {"b", "outbound-rtp", {{"kind", "video"}, {"mid", "1"}}},
                                                         {"c", "outbound-rtp", {{"kind", "audio"}, {"mid", "0"}}}}),
        QStringList({"1", "10"}));
}

TEST(StatsParser, AudioCountersOfTheFirstReceivedAudioLine)
{
    // The extra line goes at the end, so taking the last audio line instead of the first would
    // give 1 packet received instead of 500.
    StatReport report = hostReport();
    report.push_back({"IT-audio-2", "inbound-rtp", {{"kind", "audio"}, {"packetsReceived", 1}}});
    const auto audio = screenParser().parseAudioStats(report);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->streamID, "IT-audio");
    // The name is the part of the MIME type after the slash. Codec, sample rate and channels all
    // come from the record that codecId points to, not from the audio line.
    EXPECT_EQ(audio->codec, "opus");
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_EQ(audio->jitter, 0.004);
    EXPECT_EQ(audio->packetsLost, 0); // -1 from RTCP
    EXPECT_EQ(audio->packetsReceived, 500);
    EXPECT_EQ(audio->bytesReceived, 40000);
    EXPECT_EQ(audio->jitterBufferEmitted, 48000);
    EXPECT_EQ(audio->totalSamplesReceived, 96000);
    // The report has no such counter, and the optional stays empty so that absent can be told from
    // zero.
    EXPECT_FALSE(audio->insertedSamplesForDeceleration);

    // A video codec id names no audio codec: name, rate and channels all stay absent.
    const auto noCodec =
        StatsParser().parseAudioStats({{"COT01", "codec", {{"mimeType", "video/VP9"}, {"clockRate", 90000}}},
                                       {"A", "inbound-rtp", {{"mediaType", "audio"}, {"codecId", "COT01"}}}});
    // The line has no kind and is accepted by its media type. An unusable codec costs only the
    // codec fields, not the whole result.
    ASSERT_TRUE(noCodec);
    EXPECT_FALSE(noCodec->codec);
    EXPECT_FALSE(noCodec->sampleRate);
    // Audio that is only sent gives no result at all, unlike a received line with fields missing.
    EXPECT_FALSE(StatsParser().parseAudioStats({{"O", "outbound-rtp", {{"kind", "audio"}}}}));
}

TEST(StatValue, MemberKindsAreReadStrictly)
{
    // One value for each kind of trouble: a fraction, a whole number held as a real, text, a real
    // far outside 64 bits, a negative fraction and the largest unsigned 64-bit value.
    const StatValues v{{"i", 7},
                       {"d", 2.5},
                       {"whole", 3.0},
                       {"t", "x"},
                       {"huge", 1e300},
                       {"neg", -2.9},
                       {"big", std::uint64_t(18446744073709551615ULL)}};
    EXPECT_EQ(member::integer(v, "i"), 7);
    EXPECT_EQ(member::integer(v, "d"), std::nullopt);
    // A real is accepted as an integer only if nothing is lost: 3.0 reads as 3, while 2.5 above is
    // refused rather than rounded.
    EXPECT_EQ(member::integer(v, "whole"), 3);
    EXPECT_EQ(member::integer(v, "t"), std::nullopt);
    EXPECT_EQ(member::integer(v, "huge"), std::nullopt);
    // Integers widen to real, but text and numbers are not converted into each other in either
    // direction.
    EXPECT_EQ(member::real(v, "i"), 7.0);
    EXPECT_EQ(member::real(v, "t"), std::nullopt);
    EXPECT_EQ(member::text(v, "i"), std::nullopt);
    EXPECT_EQ(member::truncated(v, "d"), 2);
    // Cut toward zero; rounding down would give -3.
    EXPECT_EQ(member::truncated(v, "neg"), -2);
    // The range has to be checked before converting, because casting a real that does not fit the
    // integer type is undefined in C++.
    EXPECT_EQ(member::truncated(v, "huge"), std::nullopt);
    EXPECT_EQ(member::truncated(v, "big"), std::nullopt); // beyond 64-bit signed
    EXPECT_EQ(member::real(v, "missing"), std::nullopt);
}

TEST(ByteRate, AByteCounterThatGoesBackwardsYieldsNoRate)
{
    // Arguments are the earlier byte count, the later one and the seconds between them: (2000 -
    // 1000) * 8 / 2 = 4000 bits per second.
    EXPECT_EQ(bitrateBps(1000, 2000, 2.0), 4000);
    // An unchanged counter is a true rate of zero, not a missing one.
    EXPECT_EQ(bitrateBps(1000, 1000, 2.0), 0);
    EXPECT_EQ(bitrateBps(5000, 100, 1.0), std::nullopt);
    EXPECT_EQ(bitrateBps(0, 100, 0.0), std::nullopt);
    // Dividing by infinity would give 0, which would pass for an idle line, so an interval that is
    // not finite gives no rate.
    EXPECT_EQ(bitrateBps(0, 100, std::numeric_limits<double>::infinity()), std::nullopt);
    // 8 bits over 3 seconds is 2.67, cut to 2.
    EXPECT_EQ(bitrateBps(0, 1, 3.0), 2); // truncated
}

namespace {

// All three counters are running totals, as in a real report, so tests pass growing totals and the
// sampler works out the change. The id is built from the mid, which keeps it the same from one
// sample to the next.
StatEntry receivedVideo(QString mid, std::int64_t frames, std::int64_t lost, std::int64_t received)
{
    return {"IT" + mid,
            "inbound-rtp",
            {{"kind", "video"},
             {"mid", mid},
             {"framesDecoded", frames},
             {"packetsLost", lost},
             {"packetsReceived", received}}};
}

} // namespace

TEST(VideoLineLossSampler, WorstIntervalLossOfMovingLines)
{
    VideoLineLossSampler sampler;
    EXPECT_EQ(sampler.sample({receivedVideo("1", 10, 0, 100), receivedVideo("2", 10, 0, 100)}), std::nullopt);
    // Line 1 lost 10 of 100, line 2 lost 30 of 100 but its frames stood still: only line 1 counts.
    EXPECT_EQ(sampler.sample({receivedVideo("1", 20, 10, 190), receivedVideo("2", 10, 30, 170)}), 10.0);
    // The lost counter fell: no loss this interval.
    EXPECT_EQ(sampler.sample({receivedVideo("1", 30, 4, 290), receivedVideo("2", 20, 30, 270)}), 0.0);
    // RTCP's -1 start counts as zero, so going from -1 to 0 is no phantom loss.
    VideoLineLossSampler fresh;
    // Called only to store a baseline with lost at -1. Used unchanged, the step to 0 would read as
    // 1 lost of 51, about 2 percent.
    fresh.sample({receivedVideo("1", 1, -1, 0)});
    EXPECT_EQ(fresh.sample({receivedVideo("1", 2, 0, 50)}), 0.0);
    // An empty report forgets the baseline.
    EXPECT_EQ(sampler.sample({}), std::nullopt);
    // Measured against the figures from before the empty report, this would be 46 lost of 56,
    // about 82 percent. Instead it is treated as a first sample.
    EXPECT_EQ(sampler.sample({receivedVideo("1", 40, 50, 300)}), std::nullopt);
}

TEST(VideoLineLossSampler, SentLinesUseTheirReceiversFractionLost)
{
    // Builds one poll of a sending side. The line without a mid has a receiver loss of 0.9, so if
    // it were sampled, its 90 percent would win as the worst.
    auto sent = [](std::int64_t frames, double fraction) {
        return StatReport{
            {"OT", "outbound-rtp", {{"kind", "video"}, {"mid", "1"}, {"ssrc", 42}, {"framesSent", frames}}},
            {"RI", "remote-inbound-rtp", {{"kind", "video"}, {"ssrc", 42}, {"fractionLost", fraction}}},
            {"OT-nomid", "outbound-rtp", {{"kind", "video"}, {"ssrc", 43}, {"framesSent", frames}}},
            {"RI2", "remote-inbound-rtp", {{"kind", "video"}, {"ssrc", 43}, {"fractionLost", 0.9}}},
        };
    };
    VideoLineLossSampler sampler;
    // The receiver's fraction is already there, but whether frames move is known only from a
    // second sample, so the first gives nothing.
    EXPECT_EQ(sampler.sample(sent(10, 0.5)), std::nullopt);
    // The fraction is used as reported, 0.25 * 100, and not as a difference from the earlier 0.5,
    // because it is not a running total.
    EXPECT_EQ(sampler.sample(sent(20, 0.25)), 25.0);         // the line without a mid is not sampled
    EXPECT_EQ(sampler.sample(sent(20, 0.25)), std::nullopt); // paused
}
