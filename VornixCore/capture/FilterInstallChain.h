#pragma once
// Filter installs run strictly one after another, in the order they were asked for, on their own
// queue; none is cancelled, not even one whose caller stopped waiting. Each caller hears the
// outcome of its install, or nothing when its time limit passed first, on the main thread and
// without the main thread ever waiting for an install. The time limit counts from when the
// install starts: one waiting behind others is busy, not failing.
#include "VornixCore/capture/CaptureFilter.h"

#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {
class Clock;
class SerialQueue;
} // namespace vornix::platform

namespace vornix::capture {

class FilterInstallChain {
public:
    using Done = std::function<void(std::optional<CaptureFilterInstall>)>;

    explicit FilterInstallChain(platform::Clock& clock);
    ~FilterInstallChain(); // waits for a running install; queued ones are not run

    // Queues `install` behind every earlier one. `done` (may be empty) is called once on the main
    // thread: with the outcome, or with nothing when `deadlineSeconds` passed since the install
    // started before it ended. A late install keeps running and the next one waits for it. An
    // install the chain goes away before running is answered noCapture.
    void enqueue(std::function<CaptureFilterInstall()> install, double deadlineSeconds, Done done);

private:
    platform::Clock& m_clock;
    std::shared_ptr<bool> m_open;                            // false once the chain is going away (queue only)
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // main thread: lets a late timer start see the chain gone
    std::unique_ptr<platform::SerialQueue> m_queue;
};

} // namespace vornix::capture
