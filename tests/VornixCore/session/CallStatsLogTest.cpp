// The process and video lines of a connected call on a virtual clock.
#include "SessionPieces.h"

#include "VornixCore/session/CallStatsLog.h"
#include "VornixCore/stats/DetailedStats.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

// The log only asks for the state, so the switching methods are empty and a test sets the field
// directly.
struct Camera final : WebcamSwitch {
    WebcamState state() const override { return now; }
    void toggleWebcam() override {}
    void activateWebcam() override {}
    WebcamState now = WebcamState::live;
};

struct FixedStats final : ProcessStatsSource {
    std::optional<vornix::platform::ProcessStats::Snapshot> poll() override { return snapshot; }
    // 325,270,732 bytes divided by 1024 × 1024 is 310.2, the figure expected in the lines;
    // dividing by a million would give 325.3.
    std::optional<vornix::platform::ProcessStats::Snapshot> snapshot =
        vornix::platform::ProcessStats::Snapshot{12.5, 325'270'732, 48};
};

class CallStatsLogTest : public SessionPieces {
protected:
    CallStatsLogTest() { share.sharing = true; }

    SwitchedShare share;
    Camera camera;
    FixedStats stats;
    std::optional<vornix::platform::ProcessStats::Snapshot>& snapshot = stats.snapshot;
    // Declared last because it is built from the members above, and so it is also destroyed before
    // them.
    CallStatsLog log{*peerStore, callFlow, share, camera, clock, stats};
};

TEST_F(CallStatsLogTest, ProcessLinesEveryFiveSecondsFromTheStartToTheEnd)
{
    LogCapture capture;
    log.start();
    EXPECT_EQ(capture.lines(),
              QStringList{QStringLiteral("[Stats] [call_start] CPU=12.5% MEM=310.2MB threads=48 mode=sharing+webcam")});
    // The start line is written at once and the first timed line only after 5 s. The prefix
    // "[Stats]" matches start, timed and end lines alike.
    clock.advance(4.9);
    EXPECT_EQ(capture.count(QStringLiteral("[Stats]")), 1);
    clock.advance(0.1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Stats] CPU=12.5% MEM=310.2MB threads=48 mode=sharing+webcam")));
    // The restart falls at 5 s. One timed line has been written by then and one more follows at 10
    // s; an old timer still running would make that two and the count below three.
    log.start(); // connected again: restarted, one more start line, no second timer
    clock.advance(5);
    EXPECT_EQ(capture.count(QStringLiteral("[Stats] CPU=")), 2);
    log.stop();
    EXPECT_TRUE(logged(capture, QStringLiteral("[Stats] [call_end]")));
    clock.advance(60);
    // Two start lines, two timed lines and one end line make five, and a minute after the stop
    // there are still five.
    EXPECT_EQ(capture.count(QStringLiteral("[Stats]")), 5);
    log.stop(); // not running: nothing
    EXPECT_EQ(capture.count(QStringLiteral("[Stats]")), 5);

    snapshot.reset(); // the process's figures cannot be read: no line
    // Called directly because the timer is stopped; the line is left out when there is no
    // snapshot.
    log.logProcessStats();
    EXPECT_EQ(capture.count(QStringLiteral("[Stats]")), 5);
}

// The mode says what this side's media does as each line is written.
TEST_F(CallStatsLogTest, TheModeIsTheShareAndTheCameraAsTheyAre)
{
    struct Case {
        bool sharing;
        WebcamState camera;
        const char* mode;
    };
    // Previewing counts as a webcam just as live does; only off leaves the suffix out.
    for (const Case& c :
         {Case{true, WebcamState::off, "sharing"}, Case{false, WebcamState::off, "viewing"},
          Case{false, WebcamState::previewing, "viewing+webcam"}, Case{true, WebcamState::live, "sharing+webcam"}}) {
        share.sharing = c.sharing;
        camera.now = c.camera;
        // A new capture for each row, so that lines() holds this row's line alone.
        LogCapture capture;
        log.logProcessStats();
        EXPECT_EQ(capture.lines(), QStringList{QStringLiteral("[Stats] CPU=12.5% MEM=310.2MB threads=48 mode=")
                                               + QLatin1String(c.mode)});
    }
}

TEST_F(CallStatsLogTest, VideoLinesPerPeerWithTheEncodeTimeSinceTheLastLine)
{
    // The accepted call makes 2 the flow's main partner, which the log calls "primary". Other
    // peers are shown by the first six characters of their id, so 3a9f0c1d becomes 3a9f0c.
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    auto primary = addPeer(QStringLiteral("2"));
    auto other = addPeer(QStringLiteral("3a9f0c1d"));
    addPeer(QStringLiteral("4")); // no statistics yet: no line
    vornix::stats::DetailedStats s;
    s.fps = 29.6;
    s.codec = QStringLiteral("VP9");
    s.encoderImplementation = QStringLiteral("vp9enc");
    s.frameWidth = 1920;
    s.frameHeight = 1080;
    s.framesEncoded = 100;
    s.totalEncodeTime = 0.5;
    s.framesDropped = 2;
    primary->detailedStats = std::make_shared<vornix::stats::DetailedStats>(s);
    // Statistics that exist but are empty still give a line, with question marks for the unknown
    // figures. A peer with no statistics object gives none.
    other->detailedStats = std::make_shared<vornix::stats::DetailedStats>(vornix::stats::DetailedStats{});

    LogCapture capture;
    log.start();
    clock.advance(2);
    // 29.6 frames a second is rounded to 30. With no earlier line to compare with, the encode time
    // is the total so far: 0.5 s over 100 frames is 5.0 ms.
    EXPECT_TRUE(logged(capture, QStringLiteral("[Video] primary fps=30 codec=VP9 enc=vp9enc res=1920x1080 encode=5.0ms "
                                               "limit=none dropped=2 freezes=0")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Video] 3a9f0c fps=? codec=? enc=? res=? encode=? limit=none")));
    EXPECT_EQ(capture.count(QStringLiteral("[Video]")), 2);

    s.framesEncoded = 160;
    s.totalEncodeTime = 0.8;
    primary->detailedStats = std::make_shared<vornix::stats::DetailedStats>(s);
    clock.advance(2);
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Video] primary fps=30 codec=VP9 enc=vp9enc res=1920x1080 encode=5.0ms")));
    // Another 0.6 s over 60 frames is 10.0 ms. The average since the start would be 1.4 s over 220
    // frames, about 6.4 ms, so this step shows that the difference between two lines is used.
    s.totalEncodeTime = 1.4;
    s.framesEncoded = 220;
    primary->detailedStats = std::make_shared<vornix::stats::DetailedStats>(s);
    clock.advance(2);
    EXPECT_TRUE(logged(capture, QStringLiteral("encode=10.0ms")));
}

} // namespace
