// The sender's frame-rate cap over pictures offered the way a capture offers them: at 30 a second
// with the jitter of a loaded machine, after a pause, and under a cap that changes.
#include "VornixCore/media/stats/FrameRateCap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace vornix::media;

namespace {

// Offers pictures at `gapsUs` (cycled) for `seconds` under a cap of `fps`; returns how many passed.
int passed(FrameRateCap& cap, double fps, const std::vector<std::int64_t>& gapsUs, double seconds, std::int64_t& atUs)
{
    int n = 0;
    const std::int64_t end = atUs + std::int64_t(seconds * 1e6);
    for (std::size_t i = 0; atUs < end; ++i) {
        n += cap.admit(atUs, fps) ? 1 : 0;
        atUs += gapsUs[i % gapsUs.size()];
    }
    return n;
}

TEST(FrameRateCap, KeepsTheCapOnAverageWhateverTheSourcesRate)
{
    const std::vector<std::int64_t> steady{33'333};
    // A loaded machine's capture: late, then early to catch up, around the same 30 a second.
    const std::vector<std::int64_t> jittery{28'000, 39'000, 31'000, 35'333, 33'333};
    const struct {
        const char* name;
        double fps;
        const std::vector<std::int64_t>& gaps;
        double perSecond; // what passes
    } cases[] = {
        // A cap that does not divide the source's rate is kept, not rounded down to a divisor:
        // 12 of 30, not every third picture (10); 20 of 30, not every second one (15).
        {"12 of 30", 12, steady, 12},
        {"20 of 30", 20, steady, 20},
        {"15 of 30", 15, steady, 15},
        {"10 of 30", 10, steady, 10},
        {"12 of a jittery 30", 12, jittery, 12},
        {"15 of a jittery 30", 15, jittery, 15},
        // At or above the source's rate, every picture passes, early ones too.
        {"30 of 30", 30, steady, 30},
        {"30 of a jittery 30", 30, jittery, 30},
        {"no cap", 0, jittery, 30},
    };
    for (const auto& c : cases) {
        FrameRateCap cap;
        std::int64_t at = 1'000'000;
        passed(cap, c.fps, c.gaps, 2, at); // settled
        const int n = passed(cap, c.fps, c.gaps, 20, at);
        EXPECT_NEAR(n / 20.0, c.perSecond, 0.2) << c.name;
    }
}

TEST(FrameRateCap, APauseSavesAtMostHalfAPictureOfCredit)
{
    FrameRateCap cap;
    std::int64_t at = 0;
    passed(cap, 10, {33'333}, 3, at);
    // Nothing for five seconds, then 30 a second again: the first passes at once, and the next
    // only once most of a picture's time at the cap went by.
    at += 5'000'000;
    EXPECT_TRUE(cap.admit(at, 10));
    std::int64_t nextAt = 0;
    for (std::int64_t t = at + 33'333; t < at + 200'000 && nextAt == 0; t += 33'333) {
        if (cap.admit(t, 10)) {
            nextAt = t;
        }
    }
    ASSERT_NE(nextAt, 0);
    EXPECT_GE(nextAt - at, 60'000) << "no burst";
    // The cap lowered mid-stream takes at once; raised, likewise.
    std::int64_t t = nextAt + 33'333;
    EXPECT_NEAR(passed(cap, 5, {33'333}, 10, t) / 10.0, 5, 0.2);
    EXPECT_NEAR(passed(cap, 30, {33'333}, 10, t) / 10.0, 30, 0.2);
}

} // namespace
