// Reading the frame trace back: its lines, and following one frame from the host's records to the
// viewer's through dropped frames, an encoder's time-stamp shift and a view that skips pictures.
#include "support/FrameTraceReading.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vornix::test::frametrace;

namespace {

// An expected value of nullopt means that the whole line is refused.
struct LineCase {
    const char* name;
    const char* line;
    std::optional<Record> expected;
};

// A line is taken or refused as a whole. An unknown key with a value, such as size=900, does no
// harm, but a bare word or a bad number costs the record. The RTP limits sit on both sides of 32
// bits: 4294967295 is the largest value that fits, and 4294967296 must be refused, not wrapped
// round to 0.
TEST(FrameTraceLines, ParsesEachStageAndRefusesMalformedLines)
{
    const LineCase cases[] = {
        {"captured", "[FrameTrace] captured at=1000 pts=20", Record{Stage::captured, 1000, 20, {}, {}}},
        {"sent with its packet", "[FrameTrace] sent at=1500 pts=20 rtp=4294967295 ssrc=7",
         Record{Stage::sent, 1500, 20, 4294967295u, 7u}},
        {"after a time stamp", "00:01:02.003 [FrameTrace] drawn at=9 pts=3", Record{Stage::drawn, 9, 3, {}, {}}},
        {"without a time stamp", "[FrameTrace] decoded at=9", Record{Stage::decoded, 9, {}, {}, {}}},
        {"unknown key passed over", "[FrameTrace] received at=5 pts=1 rtp=2 ssrc=3 size=900",
         Record{Stage::received, 5, 1, 2u, 3u}},
        {"another line", "[WebRTC] Pushed frame #100 1024x768", std::nullopt},
        {"unknown stage", "[FrameTrace] painted at=5 pts=1", std::nullopt},
        {"no time", "[FrameTrace] captured pts=1", std::nullopt},
        {"not a number", "[FrameTrace] captured at=12x pts=1", std::nullopt},
        {"negative time", "[FrameTrace] captured at=-4", std::nullopt},
        {"RTP time stamp too large", "[FrameTrace] sent at=4 pts=1 rtp=4294967296 ssrc=1", std::nullopt},
        {"word without a value", "[FrameTrace] captured at=4 pts", std::nullopt},
        {"tag alone", "[FrameTrace] ", std::nullopt},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(parseLine(QString::fromLatin1(c.line)), c.expected) << c.name;
    }
    // The first line carries no trace tag and yields nothing. The second ends in a carriage
    // return, which must not stay attached to pts=2, or the number would be refused like 12x
    // above.
    const auto records = parseOutput(u"[Viewer] Fit to source\n[FrameTrace] captured at=1 pts=2\r\n"
                                     u"[FrameTrace] sent at=3 pts=2 rtp=9 ssrc=8\n");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], (Record{Stage::sent, 3, 2, 9u, 8u}));
}

TEST(FrameTraceLines, ReadsTheShareStartStepsAndPassesOverMalformedOnes)
{
    // Eight lines go in and three marks come out. A step's name has to be one word followed
    // directly by its time, the frame trace's tag does not count here, and the last line is read
    // although no newline ends it.
    const auto marks = parseMarks(u"[ShareTrace] shareAsked at=10\n"
                                  u"12:00:00.001 [ShareTrace] captureStarted at=250\r\n"
                                  u"[FrameTrace] captured at=300 pts=1\n"
                                  u"[ShareTrace] noTime\n"
                                  u"[ShareTrace] badTime at=3x\n"
                                  u"[ShareTrace] negative at=-3\n"
                                  u"[ShareTrace] two words at=4\n"
                                  u"[ShareTrace] sharingStatusReceived at=400");
    const std::vector<Mark> expected{{QStringLiteral("shareAsked"), 10},
                                     {QStringLiteral("captureStarted"), 250},
                                     {QStringLiteral("sharingStatusReceived"), 400}};
    EXPECT_EQ(marks, expected);
}

TEST(FrameTraceLines, ReadsTheInputStepsWithTheirValuesAndPassesOverMalformedOnes)
{
    // The time has to come right after the name, so valueFirst is refused although it has one.
    // Only the time must not be negative: between=-1 is an ordinary value. One bad value or bare
    // word drops the whole mark, which leaves three marks of nine lines. The value 4294967295 does
    // not fit a signed 32-bit number.
    const auto marks = parseInputMarks(u"[InputTrace] viewerPress at=10 server=4294967295\n"
                                       u"12:00:00.001 [InputTrace] viewerDraw at=20 took=300 between=-1\r\n"
                                       u"[ShareTrace] shareAsked at=30\n"
                                       u"[InputTrace] noTime\n"
                                       u"[InputTrace] valueFirst server=3 at=4\n"
                                       u"[InputTrace] negative at=-3\n"
                                       u"[InputTrace] badValue at=5 took=3x\n"
                                       u"[InputTrace] bareWord at=6 took\n"
                                       u"[InputTrace] hostPressInjected at=40");
    const std::vector<InputMark> expected{
        {QStringLiteral("viewerPress"), 10, {{QStringLiteral("server"), 4294967295}}},
        {QStringLiteral("viewerDraw"), 20, {{QStringLiteral("took"), 300}, {QStringLiteral("between"), -1}}},
        {QStringLiteral("hostPressInjected"), 40, {}}};
    EXPECT_EQ(marks, expected);
    EXPECT_EQ(marks[1].value(u"took"), 300);
    // The key server belongs to the first mark only. A key that a mark lacks gives nullopt, not 0,
    // which could be mistaken for a measured value.
    EXPECT_EQ(marks[1].value(u"server"), std::nullopt);
}

// Thirty frames a second, each through every stage: captured at 100 ms + k frames, out 5 ms later,
// in at the viewer 3 ms after that (its own time stamps), decoded 4 ms later and drawn 8 ms later.
constexpr std::int64_t kMs = 1'000'000;
// A whole number of milliseconds keeps all the times exact, so the tests can compare them with ==.
// At RTP's 90 kHz video clock, 33 ms are the 2970 ticks that frames() adds per frame.
constexpr std::int64_t kFrame = 33 * kMs;
constexpr std::int64_t kStart = 100 * kMs;

// The two ends share the clock behind at but not their pts timelines. Only the RTP time stamp
// together with the SSRC links a sent record to a received one.
struct Trace {
    std::vector<Record> host;
    std::vector<Record> viewer;
};

// Frame 10, for example, is captured at 430 ms, sent at 435, received at 438, decoded at 442 and
// drawn at 450. The encoder's shift moves the pts of sent alone, and the decoder's shift moves
// those of decoded and drawn, so each shift can be learned from the records on either side of it.
Trace frames(int count, std::int64_t encoderShift, std::int64_t decoderShift)
{
    Trace t;
    for (int k = 0; k < count; ++k) {
        const std::int64_t at = kStart + k * kFrame;
        const std::int64_t pts = k * kFrame + 7;                                // the host's timeline
        const std::int64_t theirs = 5000 * kMs + k * kFrame;                    // the viewer's timeline
        const auto rtp = std::uint32_t(4294000000u + std::uint32_t(k) * 2970u); // wraps past 2^32
        t.host.push_back({Stage::captured, at, pts, {}, {}});
        t.host.push_back({Stage::sent, at + 5 * kMs, pts + encoderShift, rtp, 77u});
        t.viewer.push_back({Stage::received, at + 8 * kMs, theirs, rtp, 77u});
        t.viewer.push_back({Stage::decoded, at + 12 * kMs, theirs + decoderShift, {}, {}});
        t.viewer.push_back({Stage::drawn, at + 20 * kMs, theirs + decoderShift, {}, {}});
    }
    return t;
}

void dropWhere(std::vector<Record>& records, const std::function<bool(const Record&)>& gone)
{
    std::erase_if(records, gone);
}

// Finds a frame by its time and not by its pts, so it works under any shift. The delay must be the
// one frames() uses for that stage (5, 8, 12 or 20 ms); with another one nothing matches and the
// case drops no record.
bool frameAt(const Record& r, Stage stage, int k, std::int64_t stageDelay)
{
    return r.stage == stage && r.at == kStart + k * kFrame + stageDelay;
}

// The path expected of frame k. With drawnFrame given, only the last stage comes from that later
// frame: pathOf(10, 11) keeps frame 10's first four times but is drawn at 483 ms instead of 450.
FramePath pathOf(int k, std::int64_t drawnFrame = -1)
{
    const std::int64_t at = kStart + k * kFrame;
    const std::int64_t drawnAt = kStart + (drawnFrame < 0 ? k : drawnFrame) * kFrame + 20 * kMs;
    return {at, at + 5 * kMs, at + 8 * kMs, at + 12 * kMs, drawnAt};
}

struct JoinCase {
    const char* name;
    std::int64_t encoderShift;
    std::int64_t decoderShift;
    std::function<void(Trace&)> change;
    std::int64_t changedAt;
    FramePath expected;
};

TEST(FrameTraceJoin, FollowsTheFirstFrameAfterAChange)
{
    // Taking off 7 cancels the offset in the host's pts, so the first sent frame carries exactly
    // 1000 hours in nanoseconds.
    const std::int64_t x264Shift = 3600LL * 1000 * 1000 * kMs - 7; // its minimum time stamp, 1000 h
    // A change 1 ms before frame 10 and one exactly at its capture must both find frame 10, so the
    // comparison includes the moment itself. The decoder's shift of minus two frames is a trap:
    // frame 12 is then decoded with the pts that frame 10 was received with, so a join that
    // ignored the shift would find a match, at 508 ms instead of 442.
    const JoinCase cases[] = {
        {"each stage of the next frame", 0, 0, {}, kStart + 10 * kFrame - kMs, pathOf(10)},
        {"a frame captured at the change is taken", 0, 0, {}, kStart + 10 * kFrame, pathOf(10)},
        {"the encoder's shift is learned", x264Shift, 0, {}, kStart + 10 * kFrame - kMs, pathOf(10)},
        {"the decoder's shift is learned", 0, -2 * kFrame, {}, kStart + 10 * kFrame - kMs, pathOf(10)},
        {"a frame dropped before the encoder is passed over", 0, 0,
         [](Trace& t) { dropWhere(t.host, [](const Record& r) { return frameAt(r, Stage::sent, 10, 5 * kMs); }); },
         kStart + 10 * kFrame - kMs, pathOf(11)},
        {"a picture the view skipped is shown by the next draw", 0, 0,
         [](Trace& t) { dropWhere(t.viewer, [](const Record& r) { return frameAt(r, Stage::drawn, 10, 20 * kMs); }); },
         kStart + 10 * kFrame - kMs, pathOf(10, 11)},
        {"a frame lost on the way ends its path at sent", 0, 0,
         [](Trace& t) {
             // Only the received record goes; frame 10's decoded and drawn records stay in the
             // trace. The path must still end at sent, because without the received record nothing
             // ties them to this frame.
             dropWhere(t.viewer, [](const Record& r) { return frameAt(r, Stage::received, 10, 8 * kMs); });
         },
         kStart + 10 * kFrame - kMs, FramePath{pathOf(10).captured, pathOf(10).sent, {}, {}, {}}},
        {"a picture the decoder dropped ends its path at received", 0, 0,
         [](Trace& t) {
             // The drawn record of frame 10 is still there, but a picture that was never decoded
             // must not count as shown.
             dropWhere(t.viewer, [](const Record& r) { return frameAt(r, Stage::decoded, 10, 12 * kMs); });
         },
         kStart + 10 * kFrame - kMs, FramePath{pathOf(10).captured, pathOf(10).sent, pathOf(10).received, {}, {}}},
        {"nothing captured after the change", 0, 0, {}, kStart + 40 * kFrame, FramePath{}},
        {"captured but never sent", 0, 0,
         [](Trace& t) {
             // Frame 20 is sent 5 ms after this limit, so frames 20 to 29 all lose their sent
             // record, while the 20 before them still teach the encoder's shift. No later frame
             // was sent either, so the path falls back to the first one captured, frame 25,
             // instead of passing over it as in the case with a single dropped frame.
             dropWhere(t.host, [](const Record& r) { return r.stage == Stage::sent && r.at > kStart + 20 * kFrame; });
         },
         kStart + 25 * kFrame - kMs, FramePath{kStart + 25 * kFrame, {}, {}, {}, {}}},
    };
    for (const JoinCase& c : cases) {
        Trace t = frames(30, c.encoderShift, c.decoderShift);
        // Calling an empty std::function throws, and the cases that change nothing leave it empty.
        if (c.change) {
            c.change(t);
        }
        const Join join(t.host, t.viewer);
        // The shifts are checked in every case, so they must also be learned correctly when
        // records are missing.
        EXPECT_EQ(join.hostShift(), c.encoderShift) << c.name;
        EXPECT_EQ(join.viewerShift(), c.decoderShift) << c.name;
        const FramePath path = join.firstAfter(c.changedAt);
        EXPECT_EQ(path, c.expected) << c.name << ": captured " << path.captured.value_or(-1) << " sent "
                                    << path.sent.value_or(-1) << " received " << path.received.value_or(-1)
                                    << " decoded " << path.decoded.value_or(-1) << " drawn " << path.drawn.value_or(-1);
    }
}

} // namespace
