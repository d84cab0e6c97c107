/*
 * Hands work from the transfer code to the main thread, at once or after a delay, and drops it if
 * the engine is gone by then. The notify calls take the immediate path and look up the engine's
 * callback only when they run, so an unset callback is skipped. Progress first passes through a
 * shared slot that merges reports still waiting.
 */
#include "VornixCore/transfer/TossletEngineShared.h"

#include "Platform/MainQueue.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

#include <QObject>

#include <utility>

namespace vornix::transfer {

TossletEngineShared::TossletEngineShared(platform::Clock& clock,
                                         std::function<std::weak_ptr<TossletTransferEngine>()> engine)
    : m_clock(clock)
    , m_engine(std::move(engine))
    , m_context(std::make_unique<QObject>())
{
}

// Defaulted here because the header only forward-declares QObject, and deleting m_context needs
// the whole type.
TossletEngineShared::~TossletEngineShared() = default;

void TossletEngineShared::post(EngineWork fn) const
{
    std::weak_ptr<TossletTransferEngine> weak = m_engine();
    platform::MainQueue::async([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) {
            fn(*self);
        }
    });
}

void TossletEngineShared::later(double seconds, std::function<void()> fn) const
{
    std::weak_ptr<TossletTransferEngine> weak = m_engine();
    m_clock.post(
        platform::fromSeconds(seconds),
        [this, weak, fn = std::move(fn)] {
            if (auto self = weak.lock()) {
                // Taken after the engine is pinned and released before `self`, so dropping a last
                // reference here never destroys the engine with the mutex held. `fn` must not take
                // the lock again: std::mutex is not recursive.
                std::lock_guard guard(m_lock);
                fn();
            }
        },
        m_context.get());
}

void TossletEngineShared::notifyState(const QString& id, const TossletTransferState& state) const
{
    post([id, state](TossletTransferEngine& e) {
        if (e.onStateChanged) {
            e.onStateChanged(id, state);
        }
    });
}

void TossletEngineShared::notifyProgress(const TossletProgress& progress) const
{
    {
        std::lock_guard lock(m_progress->mutex);
        m_progress->latest[progress.transferId] = progress;
        // If three chunks of one transfer report before the main thread gets to run, only the
        // first posts; the callback then sees just the third's figures.
        if (std::exchange(m_progress->posted, true)) {
            return; // the report on its way takes these figures
        }
    }
    post([pending = m_progress](TossletTransferEngine& e) {
        std::map<QString, TossletProgress> latest;
        {
            std::lock_guard lock(pending->mutex);
            latest.swap(pending->latest);
            // Reset in the same critical section as the swap, so figures stored afterwards find it
            // false and post a new report instead of being stranded.
            pending->posted = false;
        }
        for (const auto& [id, figures] : latest) {
            if (e.onProgress) {
                e.onProgress(figures);
            }
        }
    });
}

void TossletEngineShared::notifyComplete(const QString& id) const
{
    post([id](TossletTransferEngine& e) {
        if (e.onTransferComplete) {
            e.onTransferComplete(id);
        }
    });
}

} // namespace vornix::transfer
