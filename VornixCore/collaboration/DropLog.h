#pragma once
// The frames a channel's reader drops, logged without their contents (typed text may be a
// password): only the size, why it was dropped and, for a message of an unknown type, the type's
// name. A peer flooding bad frames gets a bounded trickle of lines: the first ten, then every
// hundredth. Used on one thread.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace vornix::collaboration {

class DropLog {
public:
    explicit DropLog(QString channel) : m_channel(std::move(channel)) {}
    void drop(const QByteArray& frame, const QString& why);
    uint64_t count() const { return m_count; }

private:
    QString m_channel;
    uint64_t m_count = 0;
};

} // namespace vornix::collaboration
