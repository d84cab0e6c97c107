#pragma once
// A short, bounded memory of (peer, session id) pairs: calls that ended or were given up, so that a
// message about one of them arriving late is recognised. Oldest first; an entry is forgotten after
// `seconds` or when the memory is full.
#include <QString>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>

namespace vornix::callflow {

class SessionMemory {
public:
    SessionMemory(double seconds, std::size_t capacity) : m_seconds(seconds), m_capacity(capacity) {}

    void remember(const QString& peerId, const QString& sessionId, double now)
    {
        while (!m_entries.empty() && (m_entries.size() >= m_capacity || now - m_entries.front().at > m_seconds)) {
            m_entries.pop_front();
        }
        m_entries.push_back(Entry{peerId, sessionId, now});
    }
    bool contains(const QString& peerId, const QString& sessionId, double now) const
    {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return e.peerId == peerId && e.sessionId == sessionId && now - e.at <= m_seconds;
        });
    }
    // The session of the newest entry for `peerId` still remembered; none when there is none.
    std::optional<QString> latestSession(const QString& peerId, double now) const
    {
        for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
            if (it->peerId == peerId && now - it->at <= m_seconds) {
                return it->sessionId;
            }
        }
        return std::nullopt;
    }
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        QString peerId;
        QString sessionId;
        double at; // monotonic seconds
    };
    double m_seconds;
    std::size_t m_capacity;
    std::deque<Entry> m_entries;
};

} // namespace vornix::callflow
