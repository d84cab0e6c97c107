#include "VornixCore/capture/FilterInstallChain.h"

#include "Platform/Clock.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>

#include <mutex>

namespace vornix::capture {

using platform::MainQueue;

namespace {

// Whichever of the outcome and the time limit comes first answers; the other finds it taken.
class AnswerOnce {
public:
    explicit AnswerOnce(FilterInstallChain::Done done) : m_done(std::move(done)) {}
    void answer(std::optional<CaptureFilterInstall> value)
    {
        FilterInstallChain::Done done;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            done = std::move(m_done);
            m_done = nullptr;
        }
        if (done) {
            done(std::move(value));
        }
    }

private:
    std::mutex m_lock; // a leaf lock: guards m_done only
    FilterInstallChain::Done m_done;
};

} // namespace

FilterInstallChain::FilterInstallChain(platform::Clock& clock)
    : m_clock(clock)
    , m_open(std::make_shared<bool>(true))
    , m_queue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.capture.filter")))
{
}

FilterInstallChain::~FilterInstallChain()
{
    m_alive.reset();
    m_queue->async([open = m_open] { *open = false; });
    // Installs queued before the line above still run; ask the owner to make them cheap.
    m_queue.reset();
}

void FilterInstallChain::enqueue(std::function<CaptureFilterInstall()> install, double deadlineSeconds, Done done)
{
    auto once = std::make_shared<AnswerOnce>(std::move(done));
    std::weak_ptr<int> alive = m_alive;
    m_queue->async([open = m_open, install = std::move(install), once, alive, &clock = m_clock, deadlineSeconds] {
        if (!*open) {
            MainQueue::async([once] { once->answer(CaptureFilterInstall::noCapture()); });
            return;
        }
        // The time limit starts now, on the main thread's clock; the outcome is posted there too,
        // so when both are due the one that reaches the main thread first answers.
        MainQueue::async([once, alive, &clock, deadlineSeconds] {
            if (deadlineSeconds <= 0) {
                // No time at all: late whatever the install does (a zero timer could lose the race).
                once->answer(std::nullopt);
            } else if (alive.lock()) {
                clock.post(
                    platform::fromSeconds(deadlineSeconds), [once] { once->answer(std::nullopt); },
                    QCoreApplication::instance());
            }
        });
        const CaptureFilterInstall r = install();
        MainQueue::async([once, r] { once->answer(r); });
    });
}

} // namespace vornix::capture
