#pragma once
// The receive end of the "ink" channel before the main thread: frames are decoded on the channel's
// thread as they come, and the main thread, woken once for whatever waits, takes ready messages.
// A peer's burst costs the main thread a few messages, not one JSON read each:
// - consecutive point batches of one stroke from one sender are merged into one message, up to
//   InkManager::maxRemotePoints points (a stroke holds no more; the points past a full message are
//   dropped and counted). Straight lines are never merged: each batch moves the line's end.
// - at most maxWaiting messages wait; past it, new ones are dropped and counted.
// - undecodable frames are dropped with the channel's bounded, content-free log line.
// Every drop is stated in the log: the first of a burst at once, the rest as one line with their
// count when the main thread next takes the messages.
//
// receive() from any thread; take() from the consumer's (the main thread). Thread-safe.
#include "VornixCore/collaboration/DropLog.h"
#include "VornixCore/collaboration/InkMessage.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace vornix::collaboration {

class InkInbox {
public:
    static constexpr std::size_t maxWaiting = 512;
    // Strokes whose kind (straight line or not) is remembered for merging; older ones are not merged.
    static constexpr std::size_t maxRememberedStrokes = 1024;

    struct Item {
        QString senderId;
        quintptr source = 0; // which connection it came on (its client's address)
        InkMessage message;
        // The frame as it came; empty when merged from several (the forward encodes it again).
        QByteArray frame;
    };

    // Decodes and queues one frame; true when the consumer should be woken (nothing was waiting).
    bool receive(const QString& senderId, quintptr source, const QByteArray& frame);
    // Everything waiting, in arrival order; logs what was dropped since the last take.
    std::vector<Item> take();

private:
    struct Kind {
        QString senderId;
        QString strokeId;
        bool straight = false;
    };
    bool mergeable(const Item& last, const QString& senderId, quintptr source, const InkPoints& points) const;
    // Logs the first drop of a burst at once; take() sums up the rest.
    void noteDropped(const QString& firstLine);

    mutable std::mutex m_lock;
    std::vector<Item> m_waiting;
    bool m_woken = false;
    std::deque<Kind> m_kinds;
    DropLog m_undecodable{QStringLiteral("ink")};
    std::uint64_t m_droppedMessages = 0; // since the last take
    std::uint64_t m_droppedPoints = 0;
    bool m_burstLogged = false;
};

} // namespace vornix::collaboration
