// The profile camera over a real GStreamer pipeline fed by the test-pattern camera: start, one
// photo, stop, and the states of a refused or missing camera.
#include <gtest/gtest.h>

#include "VornixCore/onboarding/ProfilePhotoCamera.h"
#include "support/CountingCameraBackend.h"
#include "support/TestUtil.h"

#include <condition_variable>
#include <mutex>

namespace vornix::test {
namespace {

using onboarding::ProfilePhotoCamera;
using State = ProfilePhotoCamera::State;

TEST(ProfilePhotoCamera, RunsTakesOnePhotoAndStops)
{
    auto backend = std::make_shared<CountingCameraBackend>(1, 320, 240);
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
    ASSERT_TRUE(waitUntil([&] { return deniedCamera.state() == State::denied; }, 10000));
    deniedCamera.stop();
    EXPECT_EQ(deniedCamera.state(), State::denied);

    ProfilePhotoCamera noCamera(std::make_shared<media::TestPatternCameraBackend>(0));
    noCamera.start();
    ASSERT_TRUE(waitUntil([&] { return noCamera.state() == State::unavailable; }, 10000));

    ProfilePhotoCamera noBackend(nullptr);
    noBackend.start();
    EXPECT_EQ(noBackend.state(), State::unavailable);
}

// A backend whose device question blocks until the test lets it answer, as a camera probe does
// while GStreamer is still starting up.
class HeldCameraBackend : public media::TestPatternCameraBackend {
public:
    HeldCameraBackend() : TestPatternCameraBackend(1, 320, 240) {}
    media::CameraAuthorization authorizationStatus() override
    {
        std::unique_lock lock(m_lock);
        m_asked = true;
        m_changed.notify_all();
        // Bounded, so a question asked on the caller's thread fails the test instead of hanging it.
        m_changed.wait_for(lock, std::chrono::seconds(15), [this] { return m_answer; });
        return TestPatternCameraBackend::authorizationStatus();
    }
    bool waitUntilAsked()
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(15), [this] { return m_asked; });
    }
    void answer()
    {
        std::lock_guard lock(m_lock);
        m_answer = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_asked = false;
    bool m_answer = false;
};

// The camera question is asked on the camera's queue: start() returns while it is unanswered, and
// a refusal that arrives after a stop is dropped like a late start.
TEST(ProfilePhotoCamera, TheCameraQuestionWaitsOffTheCallersThread)
{
    for (const bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped before the answer" : "left running");
        auto backend = std::make_shared<HeldCameraBackend>();
        backend->status = media::CameraAuthorization::denied;
        ProfilePhotoCamera camera(backend);
        camera.start();
        EXPECT_EQ(camera.state(), State::starting);
        ASSERT_TRUE(backend->waitUntilAsked());
        if (stopFirst) {
            camera.stop();
            EXPECT_EQ(camera.state(), State::idle);
        }
        backend->answer();
        bool passed = false;
        camera.afterPendingWork([&] { passed = true; });
        ASSERT_TRUE(waitUntil([&] { return passed; }, 15000));
        EXPECT_EQ(camera.state(), stopFirst ? State::idle : State::denied);
    }
}

} // namespace
} // namespace vornix::test
