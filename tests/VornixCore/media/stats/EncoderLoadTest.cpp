// The sender's own CPU adaptation over encode-time sequences: an encoder with room to spare, one
// that takes nearly the whole frame interval, one far too slow for any rate at the full picture,
// a short busy moment, and the climb back once the machine is quiet again.
#include "VornixCore/media/stats/EncoderLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

using namespace vornix::media;

namespace {

// Encode time per frame as a function of the picture's scale: proportional to its pixels.
std::optional<double> atScale(double fullPictureSeconds, const EncoderStep& step)
{
    return fullPictureSeconds / (step.scaleDownBy * step.scaleDownBy);
}

} // namespace

TEST(EncoderLoad, TheFrameRateFallsFirstThenThePictureUntilTheEncoderKeepsPace)
{
    const struct {
        const char* name;
        std::function<std::optional<double>(int, const EncoderStep&)> encode; // second, step now
        int seconds;
        EncoderStep expected;
    } cases[] = {
        {"room to spare", [](int, const EncoderStep& s) { return atScale(0.010, s); }, 60, {30, 1.0}},
        {"nothing encoded", [](int, const EncoderStep&) { return std::nullopt; }, 60, {30, 1.0}},
        // 32 ms a frame at 30 a second is overused; at 20 it fits.
        {"nearly the whole interval", [](int, const EncoderStep& s) { return atScale(0.032, s); }, 60, {20, 1.0}},
        // A busy machine: 100 ms a 1080p frame. Even 15 a second is overused; 720p at 15 fits.
        {"a tenth of a second a frame", [](int, const EncoderStep& s) { return atScale(0.100, s); }, 60, {15, 1.5}},
        // 250 ms a frame: 540p, at 10 a second; half a second: the smallest picture.
        {"far too slow", [](int, const EncoderStep& s) { return atScale(0.250, s); }, 60, {10, 2.0}},
        {"stalled", [](int, const EncoderStep& s) { return atScale(0.500, s); }, 60, {10, 3.0}},
        // Two busy seconds are a moment, not a load.
        {"a short busy moment",
         [](int i, const EncoderStep& s) { return atScale(i % 10 < 2 ? 0.060 : 0.010, s); },
         60,
         {30, 1.0}},
    };
    for (const auto& c : cases) {
        EncoderLoad load;
        for (int i = 0; i < c.seconds; ++i) {
            load.update(c.encode(i, load.current()));
        }
        EXPECT_EQ(load.current(), c.expected) << c.name;
    }
}

TEST(EncoderLoad, StepsDownAfterThreeOverusedSecondsAndBackUpOneStepAtATimeOnceThereIsRoom)
{
    EncoderLoad load;
    // Busy: 100 ms a full picture. Each step down takes three overused seconds.
    std::vector<int> seconds; // when each step down came
    for (int i = 0; i < 30; ++i) {
        const int before = load.index();
        load.update(atScale(0.100, load.current()));
        if (load.index() != before) {
            seconds.push_back(i + 1);
        }
    }
    EXPECT_EQ(seconds, (std::vector<int>{3, 6, 9})) << "30 -> 20 -> 15 fps -> 720p at 15";
    ASSERT_EQ(load.current(), (EncoderStep{15, 1.5}));

    // Quiet again: 12 ms a full picture. Up one step every ten seconds with room, never two at once.
    std::vector<int> climbed;
    for (int i = 0; i < 60; ++i) {
        const int before = load.index();
        load.update(atScale(0.012, load.current()));
        ASSERT_GE(load.index(), before - 1);
        if (load.index() != before) {
            climbed.push_back(i + 1);
        }
    }
    EXPECT_EQ(climbed, (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(load.current(), (EncoderStep{30, 1.0}));

    // At 20 ms a full picture, 30 a second would take 60 % of the time: it stays at 20.
    EncoderLoad middle;
    for (int i = 0; i < 3; ++i) {
        middle.update(0.040);
    }
    ASSERT_EQ(middle.current().maxFramerate, 20);
    for (int i = 0; i < 60; ++i) {
        middle.update(0.020);
    }
    EXPECT_EQ(middle.current().maxFramerate, 20) << "no room above: it would be overused again at once";
}

TEST(EncoderLoad, WhatThePathsLimitAlreadyTakesOffIsNotTakenAgain)
{
    // A capped link has the picture at 720p and 15 a second; the encoder takes 44 ms a frame there
    // (100 ms at 1080p): two thirds of the interval it really has, so it keeps its own full step.
    const EncoderStep path{15, 1.5};
    EncoderLoad load;
    for (int i = 0; i < 30; ++i) {
        const EncoderStep sent{std::min(load.current().maxFramerate, path.maxFramerate),
                               std::max(load.current().scaleDownBy, path.scaleDownBy)};
        load.update(atScale(0.100, sent), path);
    }
    EXPECT_EQ(load.index(), 0);
    // Busier still (250 ms at 1080p: 111 ms at 720p): its own step goes below the path's.
    for (int i = 0; i < 30; ++i) {
        const EncoderStep sent{std::min(load.current().maxFramerate, path.maxFramerate),
                               std::max(load.current().scaleDownBy, path.scaleDownBy)};
        load.update(atScale(0.250, sent), path);
    }
    EXPECT_EQ(load.current(), (EncoderStep{10, 2.0}));
}
