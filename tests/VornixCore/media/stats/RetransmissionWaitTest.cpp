// How long the shared screen's jitter buffer waits for a missing packet, over second-by-second
// counter sequences: a clean path, loss on paths of several round trips, a round trip known only
// from the path or only from the buffer, the wait's bounds, the return to short after a clean
// spell, a buffer replaced by a new one (its counters start again), and packets that come well
// after their picture's time, from which the buffer counts a missing packet's wait.
#include "VornixCore/media/stats/RetransmissionWait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

using namespace vornix::media;
using namespace std::chrono_literals;

namespace {

// A stream of about 400 packets a second; `missing` of them went missing in second `i`, and the
// buffer measured `rtt` from its requests to the packets' return (none: nothing came back yet).
struct Stream {
    JitterBufferFigures figures;
    void second(int missing, int requested, std::optional<double> rtt = std::nullopt)
    {
        figures.pushed += 400;
        figures.lost += std::uint64_t(missing);
        figures.requested += std::uint64_t(requested);
        figures.repaired += std::uint64_t(std::max(0, requested - missing));
        figures.retransmissionRoundTrip = rtt;
    }
};

} // namespace

TEST(RetransmissionWait, GrowsToAFewRoundTripsWhilePacketsGoMissingWithinItsBounds)
{
    const struct {
        const char* name;
        std::function<void(Stream&, int)> second; // the stream's second i
        std::optional<double> pathRoundTrip;
        std::chrono::milliseconds expected;
    } cases[] = {
        {"clean", [](Stream& s, int) { s.second(0, 0); }, 0.005, RetransmissionWait::kClean},
        {"clean, round trip unknown", [](Stream& s, int) { s.second(0, 0); }, std::nullopt, RetransmissionWait::kClean},
        // Requests that bring every packet back still mean a lossy path: the wait must hold.
        {"all repaired on loopback", [](Stream& s, int) { s.second(0, 40, 0.004); }, 0.002, 40ms + 12ms},
        {"lost before any came back", [](Stream& s, int) { s.second(30, 0); }, 0.010, 40ms + 30ms},
        // The buffer's own measure takes in the sender's time to answer: the longer one holds.
        {"the buffer's round trip longer", [](Stream& s, int) { s.second(2, 40, 0.030); }, 0.010, 40ms + 90ms},
        {"the path's round trip longer", [](Stream& s, int) { s.second(2, 40, 0.010); }, 0.020, 40ms + 60ms},
        {"round trip unknown", [](Stream& s, int) { s.second(2, 40); }, std::nullopt, 40ms + 150ms},
        {"a long path: bounded", [](Stream& s, int) { s.second(2, 40, 0.300); }, 0.300, RetransmissionWait::kLongest},
        {"late packets only",
         [](Stream& s, int) {
             s.figures.late += 3;
             s.second(0, 0);
         },
         0.010, 40ms + 30ms},
        // One lossy second in nine keeps the wait long: the clean spell never completes.
        {"a loss every nine seconds", [](Stream& s, int i) { s.second(i % 9 == 0 ? 1 : 0, 0); }, 0.010, 40ms + 30ms},
        // Packets that come after their picture's time start their wait late: it takes that in,
        // in 10 ms steps, from the latest of the last five seconds, up to a bound of its own.
        {"packets late, lossy",
         [](Stream& s, int i) {
             s.figures.latestArrival = i % 5 == 0 ? 63ms : 12ms;
             s.second(2, 40, 0.010);
         },
         0.010, 40ms + 30ms + 70ms},
        {"packets late, clean",
         [](Stream& s, int) {
             s.figures.latestArrival = 63ms;
             s.second(0, 0);
         },
         0.010, RetransmissionWait::kClean},
        {"packets a second late: bounded",
         [](Stream& s, int) {
             s.figures.latestArrival = 1000ms;
             s.second(2, 40, 0.010);
         },
         0.010, 40ms + 30ms + RetransmissionWait::kLongestLateness},
        {"a long path, packets late: both bounded",
         [](Stream& s, int) {
             s.figures.latestArrival = 1000ms;
             s.second(2, 40, 0.300);
         },
         0.300, RetransmissionWait::kLongest + RetransmissionWait::kLongestLateness},
    };
    for (const auto& c : cases) {
        RetransmissionWait wait;
        Stream stream;
        for (int i = 0; i < 60; ++i) {
            c.second(stream, i);
            wait.update(stream.figures, c.pathRoundTrip);
        }
        EXPECT_EQ(wait.wait(), c.expected) << c.name;
    }
}

TEST(RetransmissionWait, GrowsAtTheFirstMissingPacketAndIsShortAgainAfterACleanSpell)
{
    RetransmissionWait wait;
    Stream stream;
    for (int i = 0; i < 5; ++i) {
        stream.second(0, 0);
        EXPECT_EQ(wait.update(stream.figures, 0.010), RetransmissionWait::kClean);
    }
    stream.second(1, 3);
    EXPECT_EQ(wait.update(stream.figures, 0.010), 70ms) << "grows at once";
    for (int i = 1; i < RetransmissionWait::kCleanSeconds; ++i) {
        stream.second(0, 0);
        EXPECT_EQ(wait.update(stream.figures, 0.010), 70ms) << "clean second " << i;
    }
    stream.second(0, 0);
    EXPECT_EQ(wait.update(stream.figures, 0.010), RetransmissionWait::kClean) << "after a clean spell";

    // A new buffer (the stream started again) counts from zero: that is no loss.
    Stream fresh;
    fresh.second(0, 0);
    EXPECT_EQ(wait.update(fresh.figures, 0.010), RetransmissionWait::kClean);
    fresh.second(2, 2);
    EXPECT_EQ(wait.update(fresh.figures, 0.010), 70ms);
}

TEST(RetransmissionWait, FollowsHowLateThePacketsCameOverTheLastFewSeconds)
{
    RetransmissionWait wait;
    Stream stream;
    stream.second(0, 0);
    wait.update(stream.figures, 0.010);
    // A slow picture (a key frame) comes 81 ms after its time while packets go missing.
    stream.figures.latestArrival = 81ms;
    stream.second(3, 3);
    EXPECT_EQ(wait.update(stream.figures, 0.010), 70ms + 90ms);
    // Quick pictures after it: the slow one still counts for the next ones in the same spell,
    // while the loss goes on and while the spell is not yet clean.
    stream.figures.latestArrival = 4ms;
    for (int i = 1; i < RetransmissionWait::kLatenessSeconds; ++i) {
        stream.second(i % 2, i % 2);
        EXPECT_EQ(wait.update(stream.figures, 0.010), 70ms + 90ms) << "second " << i;
    }
    stream.second(1, 1);
    EXPECT_EQ(wait.update(stream.figures, 0.010), 70ms + 10ms) << "the slow picture left the window";
    stream.figures.latestArrival = 0ms;
    for (int i = 0; i < RetransmissionWait::kLatenessSeconds; ++i) {
        stream.second(0, 0);
        wait.update(stream.figures, 0.010);
    }
    EXPECT_EQ(wait.wait(), 70ms) << "clean seconds follow the path too";
    EXPECT_EQ(wait.lateness(), 0ms);
}

TEST(RetransmissionWait, ARoundTripThatMakesNoSenseIsTakenAsUnknownOrBounded)
{
    EXPECT_EQ(RetransmissionWait::lossyWait(std::nullopt), 40ms + 150ms);
    EXPECT_EQ(RetransmissionWait::lossyWait(-1.0), 40ms + 150ms);
    EXPECT_EQ(RetransmissionWait::lossyWait(std::numeric_limits<double>::quiet_NaN()), 40ms + 150ms);
    EXPECT_EQ(RetransmissionWait::lossyWait(std::numeric_limits<double>::infinity()), 40ms + 150ms);
    EXPECT_EQ(RetransmissionWait::lossyWait(1e300), RetransmissionWait::kLongest);
    EXPECT_EQ(RetransmissionWait::lossyWait(0.0), 40ms);
    EXPECT_EQ(RetransmissionWait::lossyWait(0.010, -5ms), 70ms) << "early packets shorten nothing";
    EXPECT_EQ(RetransmissionWait::lossyWait(1e300, 1000ms),
              RetransmissionWait::kLongest + RetransmissionWait::kLongestLateness);
}

namespace {

// When the buffer asks for one missing packet under `asks` (ms after it was seen missing): the
// first ask always, then one each `every` while fewer than `most` went out and the next stays
// within `within` of the first.
std::vector<std::int64_t> askTimes(const RetransmissionAsks& asks)
{
    std::vector<std::int64_t> times{asks.firstAfter.count()};
    for (std::int64_t retry = asks.every.count();
         int(times.size()) < asks.most && retry + asks.firstAfter.count() <= asks.within.count();
         retry += asks.every.count()) {
        times.push_back(asks.firstAfter.count() + retry);
    }
    return times;
}

} // namespace

TEST(RetransmissionWait, AsksAgainWhileAnAnswerCanStillComeWithinTheWait)
{
    const struct {
        const char* name;
        std::chrono::milliseconds wait;
        std::optional<double> roundTrip;
        std::vector<std::int64_t> asks; // ms after the packet was seen missing
    } cases[] = {
        {"lossy, loopback", RetransmissionWait::lossyWait(0.002), 0.002, {5, 17, 29}},
        {"lossy, a 10 ms path", RetransmissionWait::lossyWait(0.010), 0.010, {5, 25, 45}},
        {"lossy, round trip unknown", RetransmissionWait::lossyWait(std::nullopt), std::nullopt, {5, 65, 125}},
        // The wait is bounded: fewer asks fit.
        {"lossy, a 100 ms path", RetransmissionWait::lossyWait(0.100), 0.100, {5, 115}},
        // No answer can come in time; the first ask goes all the same (the buffer always sends it).
        {"lossy, a 300 ms path", RetransmissionWait::lossyWait(0.300), 0.300, {5}},
        {"clean, loopback", RetransmissionWait::kClean, 0.002, {5, 17}},
        {"clean, round trip unknown", RetransmissionWait::kClean, std::nullopt, {5}},
        {"clean, a round trip that makes no sense", RetransmissionWait::kClean, -1.0, {5}},
    };
    for (const auto& c : cases) {
        const auto asks = RetransmissionWait::asksWithin(c.wait, c.roundTrip);
        EXPECT_EQ(askTimes(asks), c.asks) << c.name;
        // Each answer but the one to a hopeless first ask comes before the wait ends.
        const auto times = askTimes(asks);
        const std::int64_t trip = asks.every.count() - RetransmissionWait::kAnswerMargin.count();
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_LE(times[i] + trip, c.wait.count()) << c.name << ", ask " << i;
        }
    }

    // A packet of a picture that came late is seen missing that much into its wait, and is asked
    // for at once: it gets as many asks as one seen missing at its picture's time, each answered
    // before its wait ends.
    for (const auto lateness : {0ms, 20ms, 60ms, 130ms, 250ms}) {
        for (const double trip : {0.002, 0.010, 0.040}) {
            const auto wait = RetransmissionWait::lossyWait(trip, lateness);
            const auto asks = RetransmissionWait::asksWithin(wait, trip);
            const auto onTime = askTimes(RetransmissionWait::asksWithin(RetransmissionWait::lossyWait(trip), trip));
            // The buffer asks again every `every` after an ask while the next one stays within
            // `within` of the picture's time.
            std::vector<std::int64_t> times{std::max(asks.firstAfter, lateness).count()};
            while (int(times.size()) < asks.most && times.back() + asks.every.count() <= asks.within.count()) {
                times.push_back(times.back() + asks.every.count());
            }
            EXPECT_EQ(times.size(), onTime.size()) << lateness.count() << " ms late, round trip " << trip;
            const std::int64_t tripMs = asks.every.count() - RetransmissionWait::kAnswerMargin.count();
            EXPECT_LE(times.back() + tripMs, wait.count()) << lateness.count() << " ms late, round trip " << trip;
        }
    }

    // The asks follow the wait and the round trip the buffer's counters gave.
    RetransmissionWait wait;
    EXPECT_EQ(wait.asks(), RetransmissionWait::asksWithin(RetransmissionWait::kClean, std::nullopt));
    Stream stream;
    stream.second(0, 0);
    wait.update(stream.figures, 0.004);
    EXPECT_EQ(wait.asks(), RetransmissionWait::asksWithin(RetransmissionWait::kClean, 0.004)) << "clean";
    stream.second(2, 40, 0.010);
    wait.update(stream.figures, 0.004);
    EXPECT_EQ(wait.asks(), RetransmissionWait::asksWithin(40ms + 30ms, 0.010)) << "lossy";
}
