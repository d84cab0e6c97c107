#include "VornixCore/signaling/SignalingFlushes.h"

#include <algorithm>

namespace vornix::signaling {

void SignalingFlushes::await(qint64 unwritten, double timeout, Done done)
{
    // The connection writes in order, so this message is out once everything handed to it so far
    // has been written; bytes of earlier messages written meanwhile do not count for it.
    Pending pending;
    pending.tag = m_nextTag++;
    pending.until = m_bytesWritten + unwritten;
    pending.done = std::move(done);
    pending.timer = m_clock.singleShot(
        platform::fromSeconds(timeout), [this, tag = pending.tag] { timedOut(tag); }, m_context);
    m_pending.push_back(std::move(pending));
}

void SignalingFlushes::written(qint64 bytes, bool tls, bool drained)
{
    m_bytesWritten += bytes;
    if (tls) {
        // Never before its message is out (and later only under constant traffic).
        if (drained) {
            finish(true, true);
        }
        return;
    }
    finish(false, true);
}

void SignalingFlushes::connectionGone()
{
    m_bytesWritten = 0;
    finish(true, false);
}

void SignalingFlushes::finish(bool all, bool written)
{
    // Completions run after the list is settled, so one that sends again cannot disturb it.
    std::vector<Done> finished;
    std::erase_if(m_pending, [&](Pending& pending) {
        if (!all && pending.until > m_bytesWritten) {
            return false;
        }
        pending.timer.cancel();
        finished.push_back(std::move(pending.done));
        return true;
    });
    for (auto& done : finished) {
        if (done) {
            done(written);
        }
    }
}

void SignalingFlushes::timedOut(quint64 tag)
{
    const auto it = std::find_if(m_pending.begin(), m_pending.end(), [tag](const Pending& p) { return p.tag == tag; });
    if (it == m_pending.end()) {
        return;
    }
    Done done = std::move(it->done);
    m_pending.erase(it);
    if (done) {
        done(false);
    }
}

} // namespace vornix::signaling
