#pragma once
// What the parts of one transfer engine share: the clock, the lock over their tables, and the way
// back to the main thread, where the engine's callbacks run in order and only while the engine
// lives. The lock is never held while a callback runs: callbacks are posted.
//
// Progress is coalesced: while one progress report is on its way to the main thread, later ones
// only replace the figures it carries (per transfer), so a transfer moving thousands of chunks a
// second costs the main thread one report a turn, not one a chunk. A report still reaches the main
// thread before any state change notified after it.
#include "Platform/Clock.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QObject;

namespace vornix::transfer {

class TossletTransferEngine;

class TossletEngineShared {
public:
    using EngineWork = std::function<void(TossletTransferEngine&)>;
    // `engine` is the engine while it lives.
    TossletEngineShared(platform::Clock& clock, std::function<std::weak_ptr<TossletTransferEngine>()> engine);
    ~TossletEngineShared();
    TossletEngineShared(const TossletEngineShared&) = delete;
    TossletEngineShared& operator=(const TossletEngineShared&) = delete;

    platform::Clock& clock() const { return m_clock; }
    // Main thread: timers of the engine fire while it lives.
    QObject* context() const { return m_context.get(); }
    std::mutex& lock() const { return m_lock; }

    // Runs `fn` on the main queue, if the engine is still there then.
    void post(EngineWork fn) const;
    // Runs `fn` on the main thread after `seconds`, under the lock, if the engine is still there.
    void later(double seconds, std::function<void()> fn) const;

    void notifyState(const QString& id, const TossletTransferState& state) const;
    void notifyProgress(const TossletProgress& progress) const;
    void notifyComplete(const QString& id) const;

private:
    platform::Clock& m_clock;
    std::function<std::weak_ptr<TossletTransferEngine>()> m_engine;
    std::unique_ptr<QObject> m_context;
    mutable std::mutex m_lock;
    // The latest progress of each transfer not yet reported, and whether a report is on its way to
    // the main thread (which takes them all). At most one entry per running transfer.
    struct PendingProgress {
        std::mutex mutex; // guards the fields below; never held across a callback
        std::map<QString, TossletProgress> latest;
        bool posted = false;
    };
    std::shared_ptr<PendingProgress> m_progress = std::make_shared<PendingProgress>();
};

} // namespace vornix::transfer
