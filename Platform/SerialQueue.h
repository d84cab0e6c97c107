#pragma once
// A named serial queue: one worker thread with its own event loop. Work posted with async()
// runs in order on that thread; sync() waits for it. Timers of the clock seam fire on it when
// armed with context() as their context.
#include <QString>

#include <atomic>
#include <functional>

class QObject;
class QThread;

namespace vornix::platform {

class SerialQueue {
public:
    // `background`: work off the click-to-picture path; its thread runs at a lower priority.
    enum class Priority { normal, background };

    explicit SerialQueue(const QString& label, Priority priority = Priority::normal);
    // Runs what is already queued, then joins the thread. Destroyed by a job of its own (on its
    // own thread), it says so in the log and its thread ends after that job; the rest is dropped.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    bool isCurrent() const;
    // An object living on the queue's thread: the context for timers that fire on the queue.
    QObject* context() const { return m_context; }

    void async(std::function<void()> fn);
    // Runs fn on the queue and waits for it. Refused (returns false, fn not run) when called
    // from the queue's own thread, where waiting would deadlock.
    bool sync(const std::function<void()>& fn);
    // Runs what is already queued and joins the thread, as the destructor does, but keeps the
    // object: for queues that live for the process and must be stopped before exit tears down
    // what their thread uses. Later async work is dropped and sync calls are refused.
    void shutdown();

private:
    QString m_label;
    QThread* m_thread = nullptr;
    QObject* m_context = nullptr; // lives on m_thread
    std::atomic<bool> m_stopped{false};
};

} // namespace vornix::platform
