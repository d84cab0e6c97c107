#pragma once
// Watches the main thread for stalls: when its event loop has not turned for `limit`, the main
// thread's own stack is written to standard error (which the app log takes) once for that stall,
// and a line follows when it turns again. A stall in the field or in an automated run then says
// where the main thread waited, not only that it did. Off unless asked for (VORNIX_STALL_WATCH_MS).
// While on, it also keeps the longest turn seen (to within its 10 ms tick), which benches read
// through the automation probe to say how long the main thread stood still under a load.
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

    // The longest the main thread went without turning since the last call (or the watch's start),
    // less the tick: a lower bound, to within one tick. Zero when no watch runs. Any thread.
    static std::chrono::milliseconds takeLongestTurn();

private:
    void watch();

    const std::chrono::milliseconds m_limit;
    QTimer m_turns; // main thread: each turn notes the time and the gap since the last
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false; // under m_mutex
    std::thread m_thread;
};

} // namespace vornix::platform
