// The exclusion of our own panels on the manual clock: reveal only after the capture confirms the
// window is left out, the privacy stop on failure and on the 5 s limit, late results dropped,
// later filters that let a shown panel in, the end of a capture, and closing panels.
#include <gtest/gtest.h>

#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"

namespace vornix::test {
namespace {

using capture::CaptureFilterInstall;
using privacy::CaptureExclusion;

// A share that records each install and stop; an install is answered at once with `answer`, else
// held until the test answers it.
class CaptureExclusionTest : public ::testing::Test, public roles::ShareProtection {
protected:
    CaptureExclusionTest() { exclusion = std::make_unique<CaptureExclusion>(*this, clock); }

    void applyProtectedWindows(const std::set<uint32_t>& ids, std::uint64_t request) override
    {
        requests.push_back(ids);
        if (answer) {
            exclusion->protectionApplied(request, *answer);
        } else {
            pending.push_back(request);
        }
    }
    void answerPending(std::size_t i, const CaptureFilterInstall& result)
    {
        exclusion->protectionApplied(pending.at(i), result);
    }
    void stopScreenShareForPrivacy(const QString& reason) override { stops.push_back(reason); }

    std::function<void()> revealer(uint32_t id)
    {
        return [this, id] { revealed.push_back(id); };
    }

    platform::LogCapture logs;
    platform::ManualClock clock;
    std::optional<CaptureFilterInstall> answer; // none: the request stays out until answered
    std::vector<std::set<uint32_t>> requests;
    std::vector<std::uint64_t> pending; // the requests not answered yet
    std::vector<QString> stops;
    std::vector<uint32_t> revealed;
    std::unique_ptr<CaptureExclusion> exclusion;
};

TEST_F(CaptureExclusionTest, AnswersThatRevealAtOnce)
{
    struct Case {
        const char* name;
        CaptureFilterInstall result;
        bool stopped;
    };
    const Case cases[] = {
        {"installed", CaptureFilterInstall::installed(7), false},
        {"no capture", CaptureFilterInstall::noCapture(), false},
        {"failed", CaptureFilterInstall::failed(QStringLiteral("grabber refused")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stops.clear();
        revealed.clear();
        answer = c.result;
        exclusion->protect(11, revealer(11));
        EXPECT_EQ(revealed, std::vector<uint32_t>{11});
        EXPECT_FALSE(exclusion->isWaiting(11));
        EXPECT_EQ(requests.back(), std::set<uint32_t>{11});
        EXPECT_EQ(stops.size(), c.stopped ? 1u : 0u);
        exclusion->unprotect(11);
    }
    EXPECT_EQ(stops, std::vector<QString>{QStringLiteral("grabber refused")});
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] captureProtectionFailed reason=grabber refused")));
    // The time limits of settled panels never fire.
    clock.advance(10.0);
    EXPECT_EQ(stops.size(), 1u);
}

TEST_F(CaptureExclusionTest, AWindowWithoutNumberStopsTheShareAndShows)
{
    exclusion->protect(0, revealer(0));
    EXPECT_EQ(revealed, std::vector<uint32_t>{0});
    EXPECT_EQ(stops, std::vector<QString>{QStringLiteral("the panel has no window number")});
    EXPECT_TRUE(requests.empty());
    // The window without number joins no filter.
    exclusion->protect(5, revealer(5));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), std::set<uint32_t>{5});
}

TEST_F(CaptureExclusionTest, AStartingCaptureRevealsAtItsFirstFilterOrStopsAfterFiveSeconds)
{
    answer = CaptureFilterInstall::startInProgress();
    exclusion->protect(5, revealer(5));
    exclusion->protect(6, revealer(6));
    // The second request carries both panels.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], (std::set<uint32_t>{5, 6}));
    EXPECT_TRUE(revealed.empty());

    clock.advance(4.0);
    exclusion->filterInstalled({5});
    EXPECT_EQ(revealed, std::vector<uint32_t>{5});
    EXPECT_TRUE(stops.empty());

    clock.advance(0.999);
    EXPECT_TRUE(stops.empty());
    clock.advance(0.001);
    EXPECT_EQ(stops, std::vector<QString>{QStringLiteral("install did not arrive")});
    EXPECT_EQ(revealed, (std::vector<uint32_t>{5, 6}));
    EXPECT_TRUE(logged(logs, QStringLiteral("[E2E] captureProtectionFailed reason=install did not arrive")));
}

TEST_F(CaptureExclusionTest, AResultAfterTheLimitIsDroppedWithoutASecondStop)
{
    exclusion->protect(9, revealer(9));
    clock.advance(CaptureExclusion::timeLimitSeconds);
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(pending.size(), 1u);
    answerPending(0, CaptureFilterInstall::failed(QStringLiteral("late failure")));
    EXPECT_EQ(stops.size(), 1u);
    EXPECT_EQ(revealed, std::vector<uint32_t>{9});
    EXPECT_TRUE(notLogged(logs, QStringLiteral("late failure")));
}

TEST_F(CaptureExclusionTest, OneReportCoveringTwoPanelsRevealsBoth)
{
    exclusion->protect(1, revealer(1));
    exclusion->protect(2, revealer(2));
    exclusion->filterInstalled({1, 2});
    EXPECT_EQ(revealed, (std::vector<uint32_t>{1, 2}));
    // Their requests' late answers change nothing.
    for (const auto request : pending) {
        exclusion->protectionApplied(request, CaptureFilterInstall::installed(3));
    }
    EXPECT_EQ(revealed.size(), 2u);
    EXPECT_TRUE(stops.empty());
}

TEST_F(CaptureExclusionTest, ALaterFilterMissingAShownPanelStopsTheShare)
{
    answer = CaptureFilterInstall::installed(1);
    exclusion->protect(3, revealer(3));
    answer.reset();
    exclusion->protect(4, revealer(4)); // still waiting: not required in the filter
    exclusion->filterInstalled({3});
    EXPECT_TRUE(stops.empty());
    exclusion->filterInstalled({4});
    EXPECT_EQ(stops, std::vector<QString>{QStringLiteral("a filter left a shown panel in the capture")});
    EXPECT_EQ(revealed, (std::vector<uint32_t>{3, 4})); // nothing is hidden again
}

TEST_F(CaptureExclusionTest, TheEndOfACaptureShowsWaitingPanelsAndKeepsThemProtected)
{
    exclusion->captureEnded();
    EXPECT_TRUE(notLogged(logs, QStringLiteral("waiting panel")));

    exclusion->protect(8, revealer(8));
    exclusion->captureEnded();
    EXPECT_EQ(revealed, std::vector<uint32_t>{8});
    EXPECT_TRUE(logged(logs, QStringLiteral("[Capture] no capture any more — 1 waiting panel(s) shown")));
    clock.advance(10.0);
    EXPECT_TRUE(stops.empty());
    // The set stays for the next share: a new panel joins it.
    exclusion->protect(9, revealer(9));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), (std::set<uint32_t>{8, 9}));
}

TEST_F(CaptureExclusionTest, APanelClosedWhileWaitingIsNeverRevealedAndLeavesTheFilter)
{
    exclusion->protect(20, revealer(20));
    exclusion->protect(21, revealer(21));
    exclusion->unprotect(20);
    EXPECT_EQ(requests.size(), 2u); // the new request goes out on a later turn
    clock.runDue();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2], std::set<uint32_t>{21});
    answerPending(0, CaptureFilterInstall::installed(1));
    clock.advance(10.0);
    EXPECT_EQ(revealed, std::vector<uint32_t>{21}); // 21 by its own limit, 20 never
    EXPECT_EQ(stops.size(), 1u);

    // A window never protected makes no request.
    exclusion->unprotect(99);
    clock.runDue();
    EXPECT_EQ(requests.size(), 3u);
}

TEST_F(CaptureExclusionTest, AReusedWindowNumberIgnoresTheEarlierRequestsAnswer)
{
    exclusion->protect(30, revealer(30));
    exclusion->unprotect(30);
    exclusion->protect(30, revealer(31));
    answerPending(0, CaptureFilterInstall::installed(1)); // answers the first registration
    EXPECT_TRUE(revealed.empty());
    answerPending(1, CaptureFilterInstall::installed(2));
    EXPECT_EQ(revealed, std::vector<uint32_t>{31});
}

} // namespace
} // namespace vornix::test
