#pragma once
// The receive end of the "control" and "latency" channels: each frame becomes one typed event or
// is dropped with a log line. The log never shows a frame's contents (typed text may be a
// password), only its size, why it was dropped and, for an unknown message type, the type's name.
// A peer flooding bad frames gets only a bounded trickle of lines. Used on one thread.
#include "VornixCore/collaboration/DataChannelRouter.h"
#include "VornixCore/collaboration/InputEvent.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace vornix::collaboration {

// Counts the drops of one channel and logs the first ten, then every hundredth.
class DropLog {
public:
    explicit DropLog(QString channel) : m_channel(std::move(channel)) {}
    void drop(const QByteArray& frame, const QString& why);
    uint64_t count() const { return m_count; }

private:
    QString m_channel;
    uint64_t m_count = 0;
};

class ControlInbox {
public:
    using Event = std::variant<ControlRoute, InputEvent>;

    // A route other than Unrecognized; else the frame as a remote input event; else nothing (the
    // frame was dropped and logged).
    std::optional<Event> receive(const QByteArray& frame);
    uint64_t dropped() const { return m_drops.count(); }

private:
    DropLog m_drops{QStringLiteral("control")};
};

class LatencyInbox {
public:
    // A route other than Unrecognized and UnhandledMessage; a screen size outside what a screen
    // measures is dropped too. Dropped frames are logged.
    std::optional<LatencyRoute> receive(const QByteArray& frame);
    uint64_t dropped() const { return m_drops.count(); }

private:
    DropLog m_drops{QStringLiteral("latency")};
};

} // namespace vornix::collaboration
