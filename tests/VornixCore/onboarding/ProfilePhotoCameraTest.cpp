// The profile camera over a real GStreamer pipeline fed by the test-pattern camera: start, one
// photo, stop, and the states of a refused or missing camera.
#include <gtest/gtest.h>

#include "VornixCore/onboarding/ProfilePhotoCamera.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using onboarding::ProfilePhotoCamera;
using State = ProfilePhotoCamera::State;

TEST(ProfilePhotoCamera, RunsTakesOnePhotoAndStops)
{
    auto backend = std::make_shared<media::TestPatternCameraBackend>(1, 320, 240);
    ProfilePhotoCamera camera(backend);
    EXPECT_EQ(camera.state(), State::idle);
    std::optional<QImage> early;
    bool earlyAnswered = false;
    camera.capture([&](std::optional<QImage> image) {
        early = image;
        earlyAnswered = true;
    });
    EXPECT_TRUE(earlyAnswered) << "not running: answered at once";
    EXPECT_FALSE(early);

    camera.start();
    EXPECT_EQ(camera.state(), State::starting);
    ASSERT_TRUE(waitUntil([&] { return camera.state() == State::running; }, 15000));
    EXPECT_EQ(backend->liveSources(), 1);

    std::optional<QImage> photo;
    int answers = 0;
    camera.capture([&](std::optional<QImage> image) {
        photo = image;
        ++answers;
    });
    bool secondAnswered = false;
    std::optional<QImage> second;
    camera.capture([&](std::optional<QImage> image) {
        second = image;
        secondAnswered = true;
    });
    EXPECT_TRUE(secondAnswered) << "a capture already waits: the second gets nothing at once";
    EXPECT_FALSE(second);
    ASSERT_TRUE(waitUntil([&] { return answers == 1; }, 10000));
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), QSize(ProfilePhotoCamera::kWidth, ProfilePhotoCamera::kHeight));
    EXPECT_FALSE(camera.latestFrame().isNull());

    camera.stop();
    EXPECT_EQ(camera.state(), State::idle);
    EXPECT_TRUE(camera.latestFrame().isNull());
    // Started again on the same pipeline.
    camera.start();
    ASSERT_TRUE(waitUntil([&] { return camera.state() == State::running; }, 15000));
    camera.stop();
}

TEST(ProfilePhotoCamera, AStopDuringTheStartWins)
{
    auto backend = std::make_shared<media::TestPatternCameraBackend>(1, 320, 240);
    ProfilePhotoCamera camera(backend);
    camera.start();
    camera.stop();
    EXPECT_EQ(camera.state(), State::idle);
    // The start's answer arrives later and must not claim a running camera.
    bool passed = false;
    camera.afterPendingWork([&] { passed = true; });
    ASSERT_TRUE(waitUntil([&] { return passed; }, 15000));
    EXPECT_EQ(camera.state(), State::idle);
}

TEST(ProfilePhotoCamera, RefusedOrMissingCameras)
{
    auto refused = std::make_shared<media::TestPatternCameraBackend>(1, 320, 240);
    refused->status = media::CameraAuthorization::denied;
    ProfilePhotoCamera deniedCamera(refused);
    deniedCamera.start();
    EXPECT_EQ(deniedCamera.state(), State::denied);
    deniedCamera.stop();
    EXPECT_EQ(deniedCamera.state(), State::denied);

    ProfilePhotoCamera noCamera(std::make_shared<media::TestPatternCameraBackend>(0));
    noCamera.start();
    ASSERT_TRUE(waitUntil([&] { return noCamera.state() == State::unavailable; }, 10000));
}

} // namespace
} // namespace vornix::test
