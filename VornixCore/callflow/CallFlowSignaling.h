#pragma once
// How the call flow's messages leave (implemented by the signalling client), and what the
// signalling client asks of the call flow.
#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace vornix::callflow {

// Each call relays one message.
class CallFlowSignaling {
public:
    // One member of the room as a call-add names it: "id" and "name".
    using Participant = QMap<QString, QString>;
    using Participants = std::vector<Participant>;

    virtual ~CallFlowSignaling() = default;
    virtual void sendCallInvite(const QString& to, const QString& fromName, const QString& sessionId) = 0;
    virtual void sendCallAccept(const QString& to, const QString& sessionId) = 0;
    virtual void sendCallReject(const QString& to, const std::optional<QString>& message,
                                const std::optional<QString>& fromName) = 0;
    virtual void sendCallAdd(const QString& to, const QString& fromName, const QString& roomId,
                             const QString& sessionId, const Participants& participants) = 0;
    // Any relayed message as a JSON object ("type", "target", ...).
    virtual void send(const nlohmann::json& message) = 0;
};

// The other way: the session id of the call this side is in, rings for or invites to, which the
// signalling client's keep-alive names. Implemented by the call flow.
class ActiveSessionSource {
public:
    virtual ~ActiveSessionSource() = default;

    virtual std::optional<QString> activeSessionId() const = 0;
};

} // namespace vornix::callflow
