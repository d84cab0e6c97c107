// The automated run's webcam sequence on the manual clock: its steps and times, a call that ends
// part way, a camera that never comes up, and a run without the switch.
#include "VornixCore/session/AutoWebcamRun.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace vornix::session;
using vornix::platform::LogCapture;
using vornix::platform::ManualClock;
using vornix::test::logged;

namespace {

// A webcam desk as far as the sequence sees it: toggling moves off -> previewing (or, when the
// camera is broken, stays off) and previewing/live -> off; activating moves previewing -> live.
struct Scene final : vornix::callflow::CallPhase, WebcamSwitch, CallEnder {
    ManualClock clock;
    bool connected = true;
    bool cameraWorks = true;
    WebcamState webcam = WebcamState::off;
    QStringList actions;

    bool isConnected() const override { return connected; }
    WebcamState state() const override { return webcam; }
    void toggleWebcam() override
    {
        actions << QStringLiteral("toggle@%1").arg(elapsed());
        webcam =
            webcam == WebcamState::off ? (cameraWorks ? WebcamState::previewing : WebcamState::off) : WebcamState::off;
    }
    void activateWebcam() override
    {
        actions << QStringLiteral("activate@%1").arg(elapsed());
        webcam = WebcamState::live;
    }
    void endSession(const QString& reason, const std::optional<QString>&) override
    {
        actions << reason + QStringLiteral("@%1").arg(elapsed());
    }
    double elapsed() const { return vornix::platform::toSeconds(clock.monotonicNow() - start); }
    vornix::platform::MonotonicTime start = clock.monotonicNow();
};

TEST(AutoWebcamRun, TurnsTheCameraOnLiveOffOnAndHangsUp)
{
    LogCapture capture;
    Scene scene;
    AutoWebcamRun run(3.0, scene, scene, scene, scene.clock);
    run.callConnected();
    EXPECT_TRUE(logged(capture, QStringLiteral("[AutoTest] Will auto-activate webcam in 3s")));
    scene.clock.advance(60.0);
    // On at 3 s, live a second later, off 8 s after that, on again 5 s later, hung up 10 s later.
    EXPECT_EQ(scene.actions,
              (QStringList{QStringLiteral("toggle@3"), QStringLiteral("activate@4"), QStringLiteral("toggle@12"),
                           QStringLiteral("toggle@17"), QStringLiteral("test_auto_hangup@27")}));
    for (const char* line : {"[AutoTest] Phase 1: enabling webcam", "[AutoTest] Phase 1: webcam activated",
                             "[AutoTest] Phase 2: disabling webcam", "[AutoTest] Phase 3: re-enabling webcam",
                             "[AutoTest] Auto-hanging up"})
        EXPECT_TRUE(logged(capture, QString::fromLatin1(line)));
    EXPECT_EQ(scene.clock.pendingCount(), 0);
}

TEST(AutoWebcamRun, StopsWhenTheCallEndsOrTheCameraNeverComesUp)
{
    {
        SCOPED_TRACE("the call ends during phase 2");
        Scene scene;
        AutoWebcamRun run(5.0, scene, scene, scene, scene.clock);
        run.callConnected();
        scene.clock.advance(15.0); // phase 2 turned the camera off at 14 s
        scene.connected = false;
        run.callIdle();
        scene.clock.advance(60.0);
        EXPECT_EQ(scene.actions,
                  (QStringList{QStringLiteral("toggle@5"), QStringLiteral("activate@6"), QStringLiteral("toggle@14")}));
        EXPECT_EQ(scene.clock.pendingCount(), 0);
    }
    {
        SCOPED_TRACE("no longer connected when a step falls due, without an idle report");
        Scene scene;
        AutoWebcamRun run(5.0, scene, scene, scene, scene.clock);
        run.callConnected();
        scene.clock.advance(4.0);
        scene.connected = false;
        scene.clock.advance(60.0);
        EXPECT_TRUE(scene.actions.isEmpty()) << scene.actions.join(u' ').toStdString();
    }
    {
        SCOPED_TRACE("the camera is not previewing a second after turning it on");
        LogCapture capture;
        Scene scene;
        scene.cameraWorks = false;
        AutoWebcamRun run(5.0, scene, scene, scene, scene.clock);
        run.callConnected();
        scene.clock.advance(60.0);
        EXPECT_EQ(scene.actions, QStringList{QStringLiteral("toggle@5")});
        EXPECT_FALSE(capture.contains(QStringLiteral("webcam activated")));
    }
}

TEST(AutoWebcamRun, ANewConnectionRestartsItAndWithoutTheSwitchNothingRuns)
{
    Scene scene;
    AutoWebcamRun run(5.0, scene, scene, scene, scene.clock);
    run.callConnected();
    scene.clock.advance(4.0);
    run.callConnected(); // what the first connection left is replaced
    scene.clock.advance(4.0);
    EXPECT_TRUE(scene.actions.isEmpty());
    scene.clock.advance(1.0);
    EXPECT_EQ(scene.actions, QStringList{QStringLiteral("toggle@9")});

    LogCapture capture;
    Scene quiet;
    AutoWebcamRun off(std::nullopt, quiet, quiet, quiet, quiet.clock);
    off.callConnected();
    quiet.clock.advance(60.0);
    EXPECT_TRUE(quiet.actions.isEmpty());
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.dump().toStdString();
}

} // namespace
