#pragma once
// Tells the signalling service that this side is ready in the meeting room it entered from a link.
// A send on a socket that has not subscribed yet would be lost, so the one latest session id is
// held until the subscription is confirmed, and dropped if the call ends first.
//
// Main thread only; the hooks are called synchronously.
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace vornix::session {

class MeetingReadyAnnouncer {
public:
    MeetingReadyAnnouncer(std::function<bool()> isSubscribed, std::function<void(const QString& sessionId)> send)
        : m_isSubscribed(std::move(isSubscribed))
        , m_send(std::move(send))
    {
    }

    void announce(const QString& sessionId);
    void signalingDidSubscribe();
    // The call went idle.
    void cancel();

    const std::optional<QString>& pendingSessionId() const { return m_pending; }

private:
    bool subscribed() const { return m_isSubscribed && m_isSubscribed(); }
    void sendNow(const QString& sessionId);

    std::function<bool()> m_isSubscribed;
    std::function<void(const QString&)> m_send;
    std::optional<QString> m_pending;
};

} // namespace vornix::session
