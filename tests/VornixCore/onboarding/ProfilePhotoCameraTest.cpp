// The profile camera over a real GStreamer pipeline fed by the test-pattern camera: start, one
// photo, stop, the states of a refused or missing camera, and a start's answer that comes too late.
#include <gtest/gtest.h>

#include "VornixCore/onboarding/ProfilePhotoCamera.h"
#include "support/CountingCameraBackend.h"
#include "support/TestUtil.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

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

// A test-pattern camera whose access question waits until the test gives the next answer, as a
// camera probe does while GStreamer is still starting up.
class HeldCameraBackend : public media::TestPatternCameraBackend {
public:
    HeldCameraBackend() : TestPatternCameraBackend(1, 320, 240) {}
    media::CameraAuthorization authorizationStatus() override
    {
        std::unique_lock lock(m_lock);
        ++m_asked;
        m_changed.notify_all();
        // Bounded, so a question asked on the caller's thread fails the test instead of hanging it.
        if (!m_changed.wait_for(lock, std::chrono::seconds(15), [this] { return !m_answers.empty(); })) {
            return media::CameraAuthorization::notDetermined;
        }
        const media::CameraAuthorization answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    bool waitUntilAsked(int times)
    {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(15), [this, times] { return m_asked >= times; });
    }
    void answer(media::CameraAuthorization answer)
    {
        std::lock_guard lock(m_lock);
        m_answers.push_back(answer);
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_asked = 0;
    std::deque<media::CameraAuthorization> m_answers;
};

// The camera question is asked on the camera's queue: start() returns while it is unanswered. An
// answer that arrives after a stop is dropped, so the stopped camera never claims the late
// answer's state; the next start's answer, which comes after it on the same queue, is the barrier.
TEST(ProfilePhotoCamera, AStartsLateAnswerAfterAStopIsDropped)
{
    using A = media::CameraAuthorization;
    struct Case {
        const char* name;
        A late;    // the first start's answer, after the stop
        A next;    // the second start's, which differs from it
        State end; // what the second start shows
    };
    for (const Case& c : {Case{"a late refusal", A::denied, A::authorized, State::running},
                          Case{"a late camera", A::authorized, A::denied, State::denied}}) {
        SCOPED_TRACE(c.name);
        auto backend = std::make_shared<HeldCameraBackend>();
        ProfilePhotoCamera camera(backend);
        std::vector<State> shown;
        QObject::connect(&camera, &ProfilePhotoCamera::stateChanged, [&] { shown.push_back(camera.state()); });
        camera.start();
        EXPECT_EQ(camera.state(), State::starting);
        ASSERT_TRUE(backend->waitUntilAsked(1));
        camera.stop();
        EXPECT_EQ(camera.state(), State::idle);
        backend->answer(c.late);
        camera.start();
        backend->answer(c.next);
        ASSERT_TRUE(waitUntil([&] { return camera.state() == c.end; }, 15000));
        EXPECT_EQ(shown, (std::vector<State>{State::starting, State::idle, State::starting, c.end}));
        camera.stop();
    }
}

// Left running, the camera shows the answer to its question.
TEST(ProfilePhotoCamera, TheCameraQuestionWaitsOffTheCallersThread)
{
    auto backend = std::make_shared<HeldCameraBackend>();
    ProfilePhotoCamera camera(backend);
    camera.start();
    EXPECT_EQ(camera.state(), State::starting);
    ASSERT_TRUE(backend->waitUntilAsked(1));
    EXPECT_EQ(camera.state(), State::starting);
    backend->answer(media::CameraAuthorization::denied);
    ASSERT_TRUE(waitUntil([&] { return camera.state() == State::denied; }, 15000));
}

} // namespace
} // namespace vornix::test
