#pragma once
// Watches the main thread for stalls: when its event loop has not turned for `limit`, the main
// thread's own stack is written to standard error (which the app log takes) once for that stall,
// and a line follows when it turns again. A stall in the field or in an automated run then says
// where the main thread waited, not only that it did. Off unless asked for (VORNIX_STALL_WATCH_MS).
//
// Made and destroyed on the main thread, with the application object alive.
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vornix::platform {

class StallWatch {
public:
    explicit StallWatch(std::chrono::milliseconds limit);
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // The limit asked for by VORNIX_STALL_WATCH_MS; none (zero) when unset or not a number.
    static std::chrono::milliseconds limitFromEnvironment();

private:
    void watch();

    const std::chrono::milliseconds m_limit;
    QTimer m_turns; // main thread: each turn notes the time
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // under m_mutex
    std::thread m_thread;
};

} // namespace vornix::platform
