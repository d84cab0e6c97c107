#pragma once
// Wakes the watchers of one X connection when the server sent something: the connection's
// descriptor is watched on the thread that added the first watcher (which needs an event loop),
// and events that other requests already read into the client's queue are looked at too, since
// the descriptor no longer shows them. Qt only: the X side comes in as callbacks.
//
// Used from one thread, the one that watches; a watcher's handle is dropped there too.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QSocketNotifier;

namespace vornix::platform::x11 {

class ChangeWatch {
public:
    struct Connection {
        int descriptor = -1;
        // Reads what the connection holds without waiting; true when any of it is news.
        std::function<bool()> readNews;
        // Whether events already sit in the client's queue.
        std::function<bool()> hasQueuedEvents;
        // The connection broke: its descriptor stays readable, so it is no longer watched.
        std::function<bool()> isLost;
    };

    explicit ChangeWatch(Connection connection);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // Calls `onNews` on this thread for news from now on, until the handle is dropped.
    std::shared_ptr<void> add(std::function<void()> onNews);
    // A request may have read events into the client's queue: looks at them from the event loop,
    // once, when anyone watches.
    void recheckQueue();

private:
    void remove(uint64_t id);
    void readAndNotify();

    Connection m_connection;
    std::map<uint64_t, std::function<void()>> m_watchers;
    uint64_t m_nextId = 1;
    QSocketNotifier* m_notifier = nullptr; // lives while anyone watches; deleted from the event loop
    bool m_recheckPosted = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // lets posted work and handles see the watch is gone
};

} // namespace vornix::platform::x11
