#pragma once
// Small helpers shared by the test binaries.
#include "Platform/MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace vornix::test {

// Spins the Qt event loop until pred() holds or the time runs out; returns pred().
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return pred();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The barrier for "nothing else happens" after a step whose effects hop to the main thread: waits
// until everything posted to the main thread before this call has run (posts run in order).
inline bool mainQueueBarrier(int timeoutMs = 30000)
{
    auto passed = std::make_shared<bool>(false);
    platform::MainQueue::async([passed] { *passed = true; });
    return waitUntil([&] { return *passed; }, timeoutMs);
}

// Spins the event loop for a while (for "nothing happens" checks).
inline void spin(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

} // namespace vornix::test
