// The share across display changes on the manual clock: a burst settles into one look-up, a
// display still there moves the input frame and is recorded, a display gone ends the call.
#include <gtest/gtest.h>

#include "SessionFakes.h"

#include "VornixCore/session/ShareDisplayWatch.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using session::ShareDisplayWatch;

// Stands in for the running capture: display is what the system would report, and leaving it empty
// means the display is gone. Restarts succeed and stops do nothing, so the tests see only the
// look-ups.
class FakeCapture final : public session::CaptureControl {
public:
    std::optional<capture::CapturedDisplayInfo> capturedDisplay() const override { return display; }
    std::optional<capture::CapturedDisplayInfo> refreshDisplayInfo() override
    {
        // Only a fresh look-up counts. Reading capturedDisplay leaves the number alone, which lets
        // a test prove that a burst led to exactly one refresh.
        ++lookups;
        return display;
    }
    bool restartCapture(int, int, QString*) override { return true; }
    void detachDelegate() override {}
    bool hasDelegate() const override { return false; }
    void stopCapture() override {}

    std::optional<capture::CapturedDisplayInfo> display;
    int lookups = 0;
};

class RecordingSink final : public events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(events::SessionEventKind event) override { events.push_back(std::move(event)); }
    std::vector<events::SessionEventKind> events;
};

// Ends the call as the teardown does: the share stops with it.
class ShareEnder final : public session::CallEnder {
public:
    explicit ShareEnder(session::test::SwitchedShare& share) : m_share(share) {}
    QStringList ends;
    void endSession(const QString& reason, const std::optional<QString>&) override
    {
        ends.push_back(reason);
        // Clearing the flag here is what makes a later settled change find no share, so one lost
        // display cannot end the call twice.
        m_share.sharing = false;
    }

private:
    session::test::SwitchedShare& m_share;
};

// The fixture is itself the receiver of the watch's follow-ups, so moved frames and toasts land in
// its own lists beside the ended calls and logged events.
class ShareDisplayWatchTest : public ::testing::Test, public session::DisplayWatchFollowUps {
protected:
    void capturedDisplayChanged(const capture::CapturedDisplayInfo& display) override
    {
        frames.push_back(display.rootFrame);
    }
    // A fixed count that the look-up test expects back as the event's number of displays.
    int screenCount() override { return 2; }
    void showViewerToast(const QString& text, double seconds) override
    {
        // The duration is appended to the text, so a toast shown for 3 seconds reads "Display
        // disconnected 3" and one comparison checks both.
        toasts.push_back(text + QStringLiteral(" %1").arg(seconds));
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    session::test::SwitchedShare share;
    ShareEnder ender{share};
    // The share's capture while `withCapture` holds.
    struct Captures final : session::ShareCaptureSource {
        const ShareDisplayWatchTest& test;
        explicit Captures(const ShareDisplayWatchTest& t) : test(t) {}
        // Decided on every call, so a test can take the capture away after the watch is built. The
        // test is held as const, which is why capture is mutable: the caller needs a pointer it
        // can change through.
        session::CaptureControl* capture() const override { return test.withCapture ? &test.capture : nullptr; }
    } captures{*this};
    ShareDisplayWatch watch{share, ender, sink, captures, *this, clock};
    mutable FakeCapture capture;
    // The initializer also switches the share on, so each test starts while sharing. As a
    // reference to the same flag that the ender clears, it shows the share's present state and
    // lets a test set it.
    bool& hosting = (share.sharing = true);
    bool withCapture = true;
    std::vector<QRect> frames;
    QStringList toasts;
    QStringList& ends = ender.ends;
};

TEST_F(ShareDisplayWatchTest, ABurstSettlesIntoOneLookUpThatFollowsTheDisplay)
{
    capture.display =
        capture::CapturedDisplayInfo{5, QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2560, 1440), 2560, 1440};
    watch.displayConfigurationChanged();
    // The second change comes 0.2 s after the first and restarts the 0.3 s wait. The look-up is
    // then due at 0.5 s; had the first wait kept running, it would have come at 0.3 s and the zero
    // check at 0.499 s would fail.
    clock.advance(0.2);
    watch.displayConfigurationChanged();
    clock.advance(0.299);
    EXPECT_EQ(capture.lookups, 0);
    clock.advance(0.001);
    EXPECT_EQ(capture.lookups, 1);
    EXPECT_EQ(frames, std::vector<QRect>{QRect(1920, 0, 2560, 1440)});
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] Display config updated: 2560x1440pt origin=(1920,0)")));
    ASSERT_EQ(sink->events.size(), 1u);
    // get_if gives null when the event is of another kind, so the pointer is asserted before its
    // fields are read.
    const auto* changed = std::get_if<events::kinds::DisplayConfigChanged>(&sink->events[0].value());
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->displays, 2);
    EXPECT_EQ(changed->capturedId, 5u);
    EXPECT_EQ(changed->resolution, QStringLiteral("2560x1440"));
    EXPECT_TRUE(ends.isEmpty());
}

TEST_F(ShareDisplayWatchTest, ADisplayGoneEndsTheCallWithItsReason)
{
    // No display is set, so the look-up at 0.3 s comes back empty, which the watch takes as the
    // display being gone.
    watch.displayConfigurationChanged();
    clock.advance(0.3);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Display disconnected 3")});
    EXPECT_EQ(ends, QStringList{QStringLiteral("display_disconnected")});
    EXPECT_TRUE(logged(logs, QStringLiteral("[Session] Captured display disconnected mid-call, ending session")));
    EXPECT_TRUE(frames.empty());
}

TEST_F(ShareDisplayWatchTest, NothingWithoutAShareOrItsCapture)
{
    // Each pair removes one condition: first a capture without a share, then a share without a
    // capture.
    for (const auto& [host, has] : {std::pair{false, true}, std::pair{true, false}}) {
        hosting = host;
        withCapture = has;
        watch.displayConfigurationChanged();
        // Well past the 0.3 s wait, so the silence is not just a look-up still to come.
        clock.advance(1.0);
    }
    EXPECT_EQ(capture.lookups, 0);
    EXPECT_TRUE(ends.isEmpty());
    EXPECT_TRUE(sink->events.empty());
}

// The capture's own stop often comes before the settled change: it ends the call at once when the
// display is gone, and the settled change after it finds no share.
TEST_F(ShareDisplayWatchTest, ACaptureThatStopsBecauseItsDisplayWentAwayEndsTheCallOnce)
{
    watch.displayConfigurationChanged();
    // True means the watch has ended the call itself. The change reported just before is still
    // waiting, and advancing the clock lets it run out against a share that is already off,
    // leaving one toast and one end.
    EXPECT_TRUE(watch.captureStoppedByItself());
    clock.advance(1.0);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Display disconnected 3")});
    EXPECT_EQ(ends, QStringList{QStringLiteral("display_disconnected")});
}

TEST_F(ShareDisplayWatchTest, ACaptureThatStopsWithItsDisplayStillThereIsLeftToTheShare)
{
    capture.display = capture::CapturedDisplayInfo{5, QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), 800, 600};
    EXPECT_FALSE(watch.captureStoppedByItself());
    // The second half turns the case round: the display is now gone but nothing is shared, so the
    // answer is still false and no call ends.
    hosting = false;
    capture.display.reset();
    EXPECT_FALSE(watch.captureStoppedByItself());
    EXPECT_TRUE(ends.isEmpty());
    EXPECT_TRUE(toasts.isEmpty());
}

} // namespace
} // namespace vornix::test
