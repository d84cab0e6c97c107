#include "Platform/x11/X11ChangeWatch.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>

#include <utility>
#include <vector>

namespace vornix::platform::x11 {

namespace {

// Stops and lets go of a notifier. It may be the one whose signal is being delivered, so it is
// deleted from the event loop; disabled first, so a descriptor closed meanwhile never wakes it.
void retire(QSocketNotifier* notifier)
{
    if (notifier != nullptr) {
        if (notifier->thread() == QThread::currentThread()) {
            notifier->setEnabled(false);
        }
        notifier->deleteLater();
    }
}

} // namespace

ChangeWatch::ChangeWatch(Connection connection) : m_connection(std::move(connection)) {}

ChangeWatch::~ChangeWatch()
{
    retire(m_notifier);
}

std::shared_ptr<void> ChangeWatch::add(std::function<void()> onNews)
{
    if (m_connection.descriptor < 0) {
        return nullptr;
    }
    const uint64_t id = m_nextId++;
    m_watchers.emplace(id, std::move(onNews));
    if (m_notifier == nullptr) {
        m_notifier = new QSocketNotifier(m_connection.descriptor, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { readAndNotify(); });
    }
    // Whatever already waits in the client's queue would never show on the descriptor.
    recheckQueue();
    std::weak_ptr<int> alive = m_alive;
    // The handle points at the watch but does not own it.
    return std::shared_ptr<void>(static_cast<void*>(this), [this, alive, id](void*) {
        if (alive.lock()) {
            remove(id);
        }
    });
}

void ChangeWatch::remove(uint64_t id)
{
    m_watchers.erase(id);
    if (m_watchers.empty()) {
        retire(std::exchange(m_notifier, nullptr));
    }
}

void ChangeWatch::recheckQueue()
{
    if (m_notifier == nullptr || m_recheckPosted || !m_connection.hasQueuedEvents()) {
        return;
    }
    m_recheckPosted = true;
    std::weak_ptr<int> alive = m_alive;
    QMetaObject::invokeMethod(
        m_notifier,
        [this, alive] {
            if (alive.lock()) {
                m_recheckPosted = false;
                readAndNotify();
            }
        },
        Qt::QueuedConnection);
}

void ChangeWatch::readAndNotify()
{
    if (m_watchers.empty()) {
        return;
    }
    bool news = m_connection.readNews();
    if (m_connection.isLost()) {
        // A broken connection reads as readable for ever: tell the watchers once and stop.
        retire(std::exchange(m_notifier, nullptr));
        news = true;
    }
    if (!news) {
        return;
    }
    // A watcher may drop its own or another handle while it runs.
    std::vector<uint64_t> ids;
    for (const auto& entry : m_watchers) {
        ids.push_back(entry.first);
    }
    std::weak_ptr<int> alive = m_alive;
    for (uint64_t id : ids) {
        if (!alive.lock()) {
            return;
        }
        const auto it = m_watchers.find(id);
        if (it != m_watchers.end()) {
            const std::function<void()> fn = it->second;
            fn();
        }
    }
}

} // namespace vornix::platform::x11
