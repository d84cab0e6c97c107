#pragma once
// The flushing sends waiting on one connection: each waits until the connection has written the
// bytes of its own message (over TLS: until it has nothing left to write), or until its time
// limit, and then is told whether its message went out. Main thread only; the list stays short
// because each entry ends at its time limit.
#include "Platform/Clock.h"

#include <QObject>

#include <functional>
#include <vector>

namespace vornix::signaling {

class SignalingFlushes {
public:
    using Done = std::function<void(bool written)>;

    SignalingFlushes(platform::Clock& clock, QObject* context) : m_clock(clock), m_context(context) {}

    // A message was handed to the connection with `unwritten` bytes then waiting in it (its own
    // included): `done` follows once they are written, or with false after `timeout` seconds.
    void await(qint64 unwritten, double timeout, Done done);
    // The connection wrote `bytes`. Over TLS written counts are of encrypted bytes, so positions
    // cannot be compared: `drained` says whether it has nothing left to write.
    void written(qint64 bytes, bool tls, bool drained);
    // The connection is gone: what it had not written never will be.
    void connectionGone();

    qint64 bytesWritten() const { return m_bytesWritten; }

private:
    struct Pending {
        quint64 tag = 0;
        qint64 until = 0;
        platform::Timer timer; // dies with the entry
        Done done;
    };
    // Ends the waits whose bytes are all written (or every one, when `all`).
    void finish(bool all, bool written);
    void timedOut(quint64 tag);

    platform::Clock& m_clock;
    QObject* m_context;
    qint64 m_bytesWritten = 0; // by the current connection, since it was opened
    std::vector<Pending> m_pending;
    quint64 m_nextTag = 1;
};

} // namespace vornix::signaling
