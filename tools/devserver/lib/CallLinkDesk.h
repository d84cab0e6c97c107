#pragma once
// Joins through a call's link: someone who is not in the call asks its members to let them in (a
// knock) and their join request waits for the answer. Admitted, the join answers with the room;
// refused, expired or given up, it ends with a refusal and the members' cards close.
// Main thread only.
#include "Platform/Clock.h"
#include "tools/devserver/lib/DevServer.h"

#include <QObject>

#include <map>
#include <memory>

namespace vornix::devserver {

class SignalingHub;

class CallLinkDesk : public QObject {
    Q_OBJECT
public:
    // How long a join waits for an answer: below the app's 60 s request time-out, so that it hears
    // the refusal rather than a dropped request.
    static constexpr int answerWaitMs = 55000;

    explicit CallLinkDesk(DevServer& server);
    ~CallLinkDesk() override;

    void setClock(platform::Clock& clock) { m_clock = &clock; }

    // The link to a user's running call (the same one for the same call), or the service's refusal.
    DevResponse createLink(qint64 userId);
    // A join of a call link's meeting by `userId`: answered now, or once the members answer.
    std::optional<DevResponse> join(MeetingRecord& meeting, qint64 userId,
                                    const std::shared_ptr<PendingResponse>& pending);

    int waitingJoins() const { return static_cast<int>(m_waiting.size()); }

private:
    struct Waiting {
        std::shared_ptr<PendingResponse> response;
        QString sessionId;
        qint64 roomId = 0;
        qint64 userId = 0;
        platform::Timer expiry;
    };

    SignalingHub* hub() const;
    // The call a join waits on ended: the join hears so now rather than at its expiry.
    void callEnded(const QString& sessionId);
    DevResponse roomAnswer(qint64 roomId, const QString& sessionId, qint64 userId) const;
    void finish(const QString& joinRequestId, const std::optional<DevResponse>& answer,
                const std::optional<QString>& withdrawStatus);

    DevServer& m_server;
    platform::Clock* m_clock;
    std::map<QString, Waiting> m_waiting; // by join request id
    bool m_followsHub = false;
};

// The desk of a server (made by the call routes).
CallLinkDesk* callLinkDesk(DevServer& server);

} // namespace vornix::devserver
