// The hand-offs from the ink queue and the channel's thread: once their owner clears them, nothing
// of the former callback runs, so what it wrote into may go at once. Run under ThreadSanitizer.
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/InputSimulator.h"

#include "Platform/Clock.h"
#include "support/RecordingInputInjector.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace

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
