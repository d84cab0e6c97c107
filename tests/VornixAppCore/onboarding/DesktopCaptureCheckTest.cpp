// The one-time capture check where the desktop asks first: its dialog answers, the granted stream's
// first picture (which comes a moment after the stream starts) confirms the capture, and the grant
// the desktop hands back is kept, or dropped, where a share looks for it.
#include "VornixAppCore/onboarding/DesktopCaptureCheck.h"

#include "Platform/SerialQueue.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/capture/ScreenCapturePrearm.h"
#include "VornixCore/session/DisplayShareSource.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/ScriptedScreenCast.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <atomic>

namespace {

using vornix::capture::ScreenCapturePrearm;
using vornix::onboarding::DesktopCaptureCheck;
using vornix::platform::GrabResult;
using vornix::platform::MonitorInfo;
using vornix::platform::ScreenCastAsk;
using vornix::platform::ScreenCastRefusal;
using vornix::platform::ScreenCastStream;
using vornix::session::DisplayShareSource;
using vornix::test::waitUntil;

// A stream whose first `blank` grabs find no picture yet.
class StreamGrabber final : public vornix::platform::ScreenGrabber {
public:
    // The counter is shared with the fixture because the grabber itself is handed over as a
    // unique_ptr; a test can still read the total after the grabber is gone.
    explicit StreamGrabber(int blank, std::shared_ptr<std::atomic<int>> grabs)
        : m_blank(blank)
        , m_grabs(std::move(grabs))
    {
    }
    bool isLost() const override { return false; }
    std::vector<MonitorInfo> monitors() override { return {MonitorInfo{5, "screen-cast", 0, 0, 1920, 1080, true}}; }
    std::optional<std::vector<vornix::platform::TopLevelWindow>> windows() override
    {
        return std::vector<vornix::platform::TopLevelWindow>{};
    }
    void setExcludedWindows(const std::set<uint32_t>&) override {}
    void setExclusionRule(vornix::platform::ExclusionRule) override {}
    GrabResult grab(int, int, int w, int h) override
    {
        // Counts before comparing, so the failed grabs count too: with a blank of 3, grabs 1 to 3
        // fail and grab 4 is the first picture; with 0 the first grab succeeds. The total runs on
        // across grabbers that share the counter.
        if (++*m_grabs <= m_blank)
            return GrabResult::failed(QStringLiteral("no picture from the screen cast yet"));
        vornix::platform::GrabbedImage image;
        // Four bytes a pixel, all zero; the cast to size_t comes first so the whole product is
        // computed in that type. The image's data is only a bare pointer into this buffer, so the
        // owner set below must keep it alive once this method returns.
        auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
        image.data = memory->data();
        image.width = w;
        image.height = h;
        image.stride = w * 4;
        image.owner = memory;
        return GrabResult::ok(image);
    }
    bool takeChanges(int, int, int, int) override { return true; }
    bool takeWindowsChanged() override { return false; }
    bool takeMonitorsChanged() override { return false; }

private:
    int m_blank;
    std::shared_ptr<std::atomic<int>> m_grabs;
};

// What a check's asker heard: each answer's failure, or none.
struct Heard final : vornix::onboarding::CaptureConfirmationAnswers {
    // Two levels: the outer optional is empty until an answer comes, and the inner one is empty
    // when the capture was confirmed or holds the failure's text. A plain optional could not tell
    // "nothing heard" from "heard, no failure".
    std::optional<std::optional<QString>> failure;
    int count = 0;
    void captureConfirmationEnded(std::uint64_t, const std::optional<QString>& f) override
    {
        ++count;
        failure = f;
    }
};

// Plays the desktop's side by hand: a run leaves its request in the scripted desktop, and grant or
// refuse then answers whichever request is the latest. Every check here reads and writes the same
// defaults, so what one run keeps or drops is visible to the next in the same test.
class DesktopCaptureCheckTest : public ::testing::Test {
public:
    // A stream whose pictures come after `blank` empty grabs, handing back `token`; `session`
    // stands for the desktop's session the stream holds open.
    ScreenCastStream stream(int blank, const QString& token)
    {
        ScreenCastStream granted;
        granted.restoreToken = token;
        // The capture named held is not used in the body: copying the shared pointer ties the
        // session's life to this factory and its copies. The QString for an error is ignored, as
        // making the grabber does not fail here.
        granted.grabbers = [blank, grabs = grabs, held = session](QString*) {
            return std::unique_ptr<vornix::platform::ScreenGrabber>(new StreamGrabber(blank, grabs));
        };
        return granted;
    }

    // Runs a check for `account` and lets the desktop answer with `answer`; what its asker heard.
    std::optional<std::optional<QString>> check(const QString& account,
                                                const std::function<void(DesktopCaptureCheck&)>& answer = {})
    {
        Heard heard;
        checker.run(account, 1, heard);
        // Only after run, since grant and refuse address the request that run has just left in
        // desktop.asked.
        if (answer)
            answer(checker);
        // The wait's result is not looked at: on a timeout the outer optional is still empty, and
        // the callers' ASSERT_TRUE on the returned value reports it.
        waitUntil([&] { return heard.failure.has_value(); }, 30000);
        // The checker was given a reference to this local, so it must let go before the function
        // returns; an answer arriving later would otherwise be written to a dead object.
        checker.drop(heard);
        return heard.failure;
    }

    // Moves the stream on, so no copy left here keeps the session open.
    void grant(ScreenCastStream granted) { desktop.answers->screenCastGranted(desktop.asked, std::move(granted)); }
    void refuse(ScreenCastRefusal::Kind kind)
    {
        desktop.answers->screenCastRefused(desktop.asked, {kind, QStringLiteral("no portal answered")});
    }

    const QString account = QStringLiteral("u-7");
    const QString key = DisplayShareSource::restoreTokenKey(account);
    // A new name for each test, since the fixture is built anew each time: a grant or confirmation
    // kept by one test cannot be found by another.
    vornix::platform::UserDefaults defaults{QStringLiteral("test.capture-check.")
                                            + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    vornix::platform::ManualClock clock;
    vornix::platform::SerialQueue queue{QStringLiteral("test.capture-check")};
    vornix::test::ScriptedScreenCast desktop;
    // Must stay below the four members it is built from: members are constructed in this order and
    // destroyed in reverse, so the checker goes before them.
    DesktopCaptureCheck checker{desktop, defaults, queue, clock};
    std::shared_ptr<std::atomic<int>> grabs = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<int> session = std::make_shared<int>(0);
    vornix::platform::LogCapture logs;
};

TEST_F(DesktopCaptureCheckTest, TheGrantedStreamsFirstPictureConfirmsTheCaptureAndItsGrantIsKept)
{
    defaults.setString(key, QStringLiteral("kept-before"));
    // Watches the session without holding it. The order matters: stream() copies the fixture's
    // pointer into the factory, and only then is the fixture's own dropped, leaving the stream as
    // the sole holder. Were the fixture's kept, the pointer could not expire, whatever the check
    // did.
    const std::weak_ptr<int> open = session;
    auto granted = stream(3, QStringLiteral("kept-after"));
    session.reset();
    const auto heard = check(account, [&](DesktopCaptureCheck&) { grant(std::move(granted)); });
    ASSERT_TRUE(heard);
    EXPECT_EQ(*heard, std::nullopt);
    ASSERT_EQ(desktop.asks.size(), 1u);
    EXPECT_EQ(desktop.asks[0].source, vornix::platform::ScreenCastSource::monitor);
    EXPECT_EQ(desktop.asks[0].restoreToken, QStringLiteral("kept-before")) << "the account's kept grant is used";
    EXPECT_EQ(*grabs, 4) << "asked again until the stream's first picture came";
    EXPECT_TRUE(ScreenCapturePrearm::hasRun(defaults));
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("kept-after")) << "the first share asks nothing";
    EXPECT_TRUE(open.expired()) << "the desktop's session ends with the check";
    EXPECT_TRUE(vornix::test::logged(logs, "[Onboarding] capture check: asking the desktop"));
    EXPECT_FALSE(vornix::test::logged(logs, "restore")) << "a grant is never logged";
}

// What each answer leaves: the outcome, the confirmation and the account's kept grant.
TEST_F(DesktopCaptureCheckTest, EachAnswerLeavesTheConfirmationAndTheKeptGrantAsItShould)
{
    // Only the unavailable row leaves the old grant, as nobody decided anything about it. Both
    // refusals carry the same text from refuse(), so the denied row's different wording comes from
    // the check, while the unavailable row's is passed on. In the last row exactly
    // kPictureAttempts grabs fail, so one grab more would find a picture and break the
    // expectation.
    const struct {
        const char* what;
        std::function<void(DesktopCaptureCheckTest&)> answer;
        std::optional<QString> failure;
        bool confirmed;
        std::optional<QString> kept;
    } cases[] = {
        {"granted, not to be remembered", [](DesktopCaptureCheckTest& t) { t.grant(t.stream(0, {})); }, std::nullopt,
         true, std::nullopt},
        {"refused in the dialog", [](DesktopCaptureCheckTest& t) { t.refuse(ScreenCastRefusal::Kind::denied); },
         QStringLiteral("the desktop's dialog was refused"), false, std::nullopt},
        {"no portal answered", [](DesktopCaptureCheckTest& t) { t.refuse(ScreenCastRefusal::Kind::unavailable); },
         QStringLiteral("no portal answered"), false, QStringLiteral("kept")},
        {"granted, but the stream never sends a picture",
         [](DesktopCaptureCheckTest& t) { t.grant(t.stream(DesktopCaptureCheck::kPictureAttempts, {})); },
         QStringLiteral("no picture from the screen cast yet"), false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so each starts from the same state. The grab counter
        // matters too: the first case leaves it at 1, and without the reset the last case would
        // get its picture on the final attempt.
        ScreenCapturePrearm::reset(defaults);
        defaults.setString(key, QStringLiteral("kept"));
        *grabs = 0;
        const auto heard = check(account, [&](DesktopCaptureCheck&) { c.answer(*this); });
        ASSERT_TRUE(heard);
        EXPECT_EQ(*heard, c.failure);
        EXPECT_EQ(ScreenCapturePrearm::hasRun(defaults), c.confirmed);
        EXPECT_EQ(defaults.stringValue(key), c.kept);
    }
}

// A check asked again while the desktop's dialog is up replaces the first: only the newer one
// hears the answer, and an answer to the older request changes nothing.
TEST_F(DesktopCaptureCheckTest, ACheckAskedAgainReplacesTheOneWaiting)
{
    Heard first;
    checker.run(account, 1, first);
    // Remembered now because the second run overwrites desktop.asked with its own request.
    const auto older = desktop.asked;
    Heard second;
    checker.run(account, 2, second);
    desktop.answers->screenCastRefused(older, {ScreenCastRefusal::Kind::unavailable, QStringLiteral("replaced")});
    // The outer optional is still empty, so the late refusal did not reach the newer asker.
    EXPECT_FALSE(second.failure);
    grant(stream(0, QStringLiteral("new")));
    ASSERT_TRUE(waitUntil([&] { return second.failure.has_value(); }, 30000));
    EXPECT_EQ(*second.failure, std::nullopt);
    // The replaced asker is not told even that it was replaced.
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(defaults.stringValue(key), QStringLiteral("new"));
}

} // namespace
