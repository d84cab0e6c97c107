#pragma once
// What the parts of one transfer engine share: the clock, the lock over their tables, and the way
// back to the main thread, where the engine's callbacks run in order and only while the engine
// lives. The lock is never held while a callback runs: callbacks are posted.
#include "Platform/Clock.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QString>

#include <functional>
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
};

} // namespace vornix::transfer
