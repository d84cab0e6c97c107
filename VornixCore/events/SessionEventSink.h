#pragma once
// Where the parts of the system record typed session events. The process-wide logger is one sink;
// each peer connection records through a PeerScopedEventSink that stamps its peer's id.
#include "VornixCore/events/SessionEventKind.h"

#include <QString>

#include <memory>
#include <optional>

namespace vornix::events {

class SessionEventSink {
public:
    virtual ~SessionEventSink() = default;

    // role: "host" or "viewer".
    virtual void beginSession(const QString& role, const QString& localUserId, const QString& localUserName,
                              const std::optional<QString>& peerId, const std::optional<QString>& peerName,
                              const std::optional<QString>& sessionId) = 0;
    virtual void log(SessionEventKind event) = 0;
    // Default: records through log(event) and drops the peer id.
    virtual void log(SessionEventKind event, const std::optional<QString>& peerId)
    {
        (void)peerId;
        log(std::move(event));
    }
};

// Forwards to `wrapped`, putting its own peer id on every event that carries none.
class PeerScopedEventSink final : public SessionEventSink {
public:
    PeerScopedEventSink(std::shared_ptr<SessionEventSink> wrapped, QString peerId)
        : m_wrapped(std::move(wrapped))
        , m_peerId(std::move(peerId))
    {
    }

    const QString& peerId() const { return m_peerId; }
    const std::shared_ptr<SessionEventSink>& wrapped() const { return m_wrapped; }

    void beginSession(const QString& role, const QString& localUserId, const QString& localUserName,
                      const std::optional<QString>& peerId, const std::optional<QString>& peerName,
                      const std::optional<QString>& sessionId) override
    {
        m_wrapped->beginSession(role, localUserId, localUserName, peerId, peerName, sessionId);
    }
    void log(SessionEventKind event) override { m_wrapped->log(std::move(event), m_peerId); }
    void log(SessionEventKind event, const std::optional<QString>& peerId) override
    {
        m_wrapped->log(std::move(event), peerId ? peerId : std::optional<QString>(m_peerId));
    }

private:
    const std::shared_ptr<SessionEventSink> m_wrapped; // held strongly
    const QString m_peerId;
};

} // namespace vornix::events
