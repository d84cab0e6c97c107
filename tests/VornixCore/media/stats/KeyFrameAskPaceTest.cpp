// Which asks for a key frame a viewer passes on, over sequences of asks in time: a burst (every
// dropped picture asks), a steady run of asks while the picture stays frozen, paths of several
// round trips (unknown, short, long, beyond the bound, not a number), and a clock that went back.
#include "VornixCore/media/stats/KeyFrameAskPace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

using namespace vornix::media;
using namespace std::chrono_literals;

namespace {

struct Ask {
    std::int64_t atMs;
    bool passes;
    std::uint64_t heldBack; // as the decision tells it
};

} // namespace

TEST(KeyFrameAskPace, PassesOneAskARoundTripAndNoMoreThanAboutThreeASecond)
{
    const struct {
        const char* name;
        std::optional<double> roundTrip;
        std::vector<Ask> asks;
    } cases[] = {
        {"a burst on loopback: one passes",
         0.002,
         {{0, true, 0}, {1, false, 1}, {2, false, 2}, {33, false, 3}, {299, false, 4}}},
        {"a frozen picture asks each frame: one every 300 ms",
         0.002,
         {{0, true, 0}, {100, false, 1}, {200, false, 2}, {300, true, 2}, {400, false, 1}, {600, true, 1}}},
        {"round trip unknown: as a short path", std::nullopt, {{0, true, 0}, {299, false, 1}, {300, true, 1}}},
        {"a 500 ms path: one a round trip", 0.5, {{0, true, 0}, {300, false, 1}, {499, false, 2}, {500, true, 2}}},
        {"a 5 s path: still one a second", 5.0, {{0, true, 0}, {999, false, 1}, {1000, true, 1}}},
        {"a round trip that is no number", std::numeric_limits<double>::quiet_NaN(), {{0, true, 0}, {300, true, 0}}},
        {"a negative round trip", -1.0, {{0, true, 0}, {300, true, 0}}},
        {"asks far apart all pass", 0.010, {{0, true, 0}, {5000, true, 0}, {10000, true, 0}}},
        // Time that runs back (another clock) does not silence the asks.
        {"a clock that went back", 0.010, {{1000, true, 0}, {10, true, 0}, {20, false, 1}}},
    };
    for (const auto& c : cases) {
        KeyFrameAskPace pace;
        const std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
        for (const auto& a : c.asks) {
            const auto d = pace.ask(start + std::chrono::milliseconds(a.atMs), c.roundTrip);
            EXPECT_EQ(d, (KeyFrameAskPace::Decision{a.passes, a.heldBack})) << c.name << ", ask at " << a.atMs << " ms";
        }
    }
}

TEST(KeyFrameAskPace, TheGapFollowsTheRoundTripWithinItsBounds)
{
    EXPECT_EQ(KeyFrameAskPace::gapFor(std::nullopt), KeyFrameAskPace::kShortest);
    EXPECT_EQ(KeyFrameAskPace::gapFor(0.0), KeyFrameAskPace::kShortest);
    EXPECT_EQ(KeyFrameAskPace::gapFor(0.250), KeyFrameAskPace::kShortest);
    EXPECT_EQ(KeyFrameAskPace::gapFor(0.4001), 401ms);
    EXPECT_EQ(KeyFrameAskPace::gapFor(1e300), KeyFrameAskPace::kLongest);
    EXPECT_EQ(KeyFrameAskPace::gapFor(std::numeric_limits<double>::infinity()), KeyFrameAskPace::kShortest);
}
