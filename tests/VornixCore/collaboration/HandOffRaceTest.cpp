// The hand-offs from the ink queue, the channel's thread and the capture's queues: once their
// owner clears or replaces them, nothing of the former callback runs, so what it wrote into may go
// at once. Run under ThreadSanitizer.
#include "VornixCore/capture/DelegateHandle.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/SyntheticSource.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/InputSimulator.h"

#include "support/ManualClock.h"
#include "support/RecordingInputInjector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

using namespace vornix;
using namespace vornix::collaboration;

namespace {

// What a callback writes into; freed right after its slot is cleared.
struct Sink {
    std::atomic<int> calls{0};
    int lastWritten = 0;
};

// A capture's delegate that writes every frame into its sink.
class SinkDelegate final : public capture::ScreenCaptureDelegate {
public:
    explicit SinkDelegate(Sink& sink) : m_sink(sink) {}
    void screenCaptureDidCaptureFrame(capture::ScreenCaptureManager&, const capture::CapturedFrame&, int64_t) override
    {
        m_sink.lastWritten += 1; // a plain write: a race with the free after set() shows
        m_sink.calls.fetch_add(1);
    }

private:
    Sink& m_sink;
};

} // namespace

TEST(HandOffRace, ReplacingOrDroppingTheCapturesDelegateLetsTheFormerGoWhileFramesAreUnderWay)
{
    capture::ScreenCaptureManager manager([](QString*) { return std::unique_ptr<platform::ScreenGrabber>(); });
    capture::DelegateHandle handle(manager);
    const capture::CapturedFrame frame = capture::SyntheticSource::renderWallpaper(64, 36);
    for (int round = 0; round < 50; ++round) {
        auto sink = std::make_unique<Sink>();
        auto delegate = std::make_unique<SinkDelegate>(*sink);
        auto next = std::make_unique<Sink>();
        auto nextDelegate = std::make_unique<SinkDelegate>(*next);
        handle.set(delegate.get());
        std::atomic<bool> stop{false};
        // The capture queue, handing frames over until the owner is done.
        std::thread queue([&] {
            for (int64_t ts = 1; !stop.load(); ++ts) {
                handle.deliverFrame(frame, ts);
            }
        });
        while (sink->calls.load() < 3) {
            std::this_thread::yield();
        }
        // Replaced: the former delegate and its sink go at once while frames keep coming.
        handle.set(nextDelegate.get());
        EXPECT_EQ(handle.get(), nextDelegate.get());
        delegate.reset();
        sink.reset();
        while (next->calls.load() < 3) {
            std::this_thread::yield();
        }
        // Dropped: the same for the delegate that took over.
        handle.set(nullptr);
        EXPECT_EQ(handle.get(), nullptr);
        nextDelegate.reset();
        next.reset();
        EXPECT_FALSE(handle.deliverFrame(frame, 0));
        stop = true;
        queue.join();
    }
}

TEST(HandOffRace, DelegatesDroppingThemselvesOnTwoQueuesAtOnceWaitForNeitherOther)
{
    capture::ScreenCaptureManager manager([](QString*) { return std::unique_ptr<platform::ScreenGrabber>(); });
    capture::DelegateHandle handle(manager);
    const capture::CapturedFrame frame = capture::SyntheticSource::renderWallpaper(64, 36);
    // Both hand-overs are inside the delegate before either drops it (the capture queue and the
    // synthetic source's queue each deliver one): each drop must not wait for the other's call.
    std::barrier bothInside(2);
    struct SelfDropping final : capture::ScreenCaptureDelegate {
        capture::DelegateHandle& handle;
        std::barrier<>& bothInside;
        SelfDropping(capture::DelegateHandle& h, std::barrier<>& b) : handle(h), bothInside(b) {}
        void screenCaptureDidCaptureFrame(capture::ScreenCaptureManager&, const capture::CapturedFrame&,
                                          int64_t) override
        {
            bothInside.arrive_and_wait();
            handle.set(nullptr);
        }
    } delegate(handle, bothInside);
    handle.set(&delegate);
    auto done = std::async(std::launch::async, [&] {
        std::thread capture([&] { handle.deliverFrame(frame, 1); });
        std::thread synthetic([&] { handle.deliverFrame(frame, 2); });
        capture.join();
        synthetic.join();
    });
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "two delegates dropping themselves at once waited for one another\n");
        std::fflush(stderr);
        std::abort(); // the threads cannot be joined: they wait for one another for ever
    }
    EXPECT_EQ(handle.get(), nullptr);
    EXPECT_FALSE(handle.deliverFrame(frame, 3));
}

TEST(HandOffRace, ClearingTheInkSendLetsItsTargetGoWhileStrokesAreUnderWay)
{
    InkManager ink;
    for (int round = 0; round < 50; ++round) {
        auto sink = std::make_unique<Sink>();
        std::atomic<bool> sent{false};
        ink.setOnSend([target = sink.get(), &sent](const InkMessage&) {
            target->lastWritten += 1; // a plain write: a race with the free below shows
            target->calls.fetch_add(1);
            sent = true;
        });
        ink.beginStroke({0.1, 0.1}, false, false, false);
        for (int i = 0; i < 20; ++i) {
            ink.continueStroke({0.1 + i * 0.01, 0.2});
        }
        ink.endStroke();
        while (!sent.load()) {
            std::this_thread::yield();
        }
        ink.setOnSend({});
        sink.reset();
    }
    ink.snapshot(); // the queue's work is done; nothing wrote into a freed sink
}

TEST(HandOffRace, ClearingTheRemotePointerReportLetsItsTargetGoWhileMovesArrive)
{
    auto injector = std::make_shared<test::RecordingInputInjector>(QPointF(10, 10));
    platform::ManualClock clock;
    InputSimulator sim(QRect(0, 0, 1280, 720), injector, clock);
    sim.setIndependentCursorMode(true);
    for (int round = 0; round < 50; ++round) {
        auto sink = std::make_unique<Sink>();
        sim.onRemoteCursorMove.set([target = sink.get()](double, double) {
            target->lastWritten += 1;
            target->calls.fetch_add(1);
        });
        std::atomic<bool> stop{false};
        // The channel's thread, delivering moves until the owner has cleared the report.
        std::thread channel([&] {
            for (int i = 0; !stop.load(); ++i) {
                sim.handleEvent(InputEvent::MouseMove{(i % 100) / 100.0, 0.5, 0}, QStringLiteral("A"));
            }
        });
        while (sink->calls.load() < 3) {
            std::this_thread::yield();
        }
        sim.onRemoteCursorMove.reset();
        sink.reset();
        stop = true;
        channel.join();
    }
}
