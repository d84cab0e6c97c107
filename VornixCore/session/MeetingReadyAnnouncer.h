#pragma once
// Tells the signalling service that this side is ready in the meeting room it entered from a link.
// A send on a socket that has not subscribed yet would be lost, so the one latest session id is
// held until the subscription is confirmed, and dropped if the call ends first.
//
// Main thread only; the link is called synchronously.
#include <QString>

#include <optional>

namespace vornix::session {

// The signalling connection as the announcer sees it (the server connection implements it).
class MeetingReadyLink {
public:
    virtual ~MeetingReadyLink() = default;

    // Whether a connected signalling client's subscription is confirmed.
    virtual bool signalingSubscribed() const = 0;
    // Sends "meeting ready" for the session; nothing without a connection.
    virtual void sendMeetingReady(const QString& sessionId) = 0;
};

class MeetingReadyAnnouncer {
public:
    explicit MeetingReadyAnnouncer(MeetingReadyLink& link) : m_link(link) {}

    void announce(const QString& sessionId);
    void signalingDidSubscribe();
    // The call went idle.
    void cancel();

private:
    bool subscribed() const { return m_link.signalingSubscribed(); }
    void sendNow(const QString& sessionId);

    MeetingReadyLink& m_link;
    std::optional<QString> m_pending;
};

} // namespace vornix::session
