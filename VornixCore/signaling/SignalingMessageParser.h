#pragma once
// What one received ActionCable frame means to this system, and the two routing predicates the
// session controller applies to relayed messages. Pure: no sockets, no logging.
#include "VornixCore/json/JsonLimits.h"
#include "VornixCore/signaling/ServiceOrigin.h"
#include "VornixCore/signaling/SignalingMessage.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace vornix::signaling {

// One user of a presence list; every member kept, values as text.
using PresenceUser = QMap<QString, QString>;

struct SignalingEvent {
    enum class Kind {
        disconnected,     // reason
        presence,         // users
        signalingMessage, // message (the whole channel message object, "type" included)
        shouldSubscribe,
        connected,
        rejected,
        ping,
        pong,
        contactsUpdated,
        refused, // reason: the log line; refusal: who sent which type (see ServiceOrigin)
    };

    Kind kind = Kind::ping;
    QString reason;
    QList<PresenceUser> users;
    WireDict message;
    ServiceOrigin::Refusal refusal;

    static SignalingEvent make(Kind k) { return SignalingEvent{k, {}, {}, {}, {}}; }
    static SignalingEvent refusedWith(ServiceOrigin::Refusal why)
    {
        QString line = why.line;
        return {Kind::refused, std::move(line), {}, {}, std::move(why)};
    }
    static SignalingEvent disconnectedWith(QString why) { return {Kind::disconnected, std::move(why), {}, {}, {}}; }
    static SignalingEvent presenceOf(QList<PresenceUser> list) { return {Kind::presence, {}, std::move(list), {}, {}}; }
    static SignalingEvent signalingMessageOf(WireDict object)
    {
        return {Kind::signalingMessage, {}, {}, std::move(object), {}};
    }

    // Same case, and for disconnected the same reason, for presence the same entries; relayed
    // messages always compare equal (their dictionaries are not compared).
    friend bool operator==(const SignalingEvent& a, const SignalingEvent& b);
};

class SignalingMessageParser {
public:
    // One frame's event, or why it gives none. A frame over the size or nesting limit is refused
    // before any value is built, with the limit as the refusal's cause.
    json::Decoded<SignalingEvent> parse(const QByteArray& frame) const;
    json::Decoded<SignalingEvent> parse(const QString& frame) const { return parse(frame.toUtf8()); }
    // The "message" object of a channel frame. A message whose "from" stamp does not match its type
    // in the origin table, or of a type not in it, gives a refused event, before anything is built.
    json::Decoded<SignalingEvent> parseChannelMessage(const WireDict& message) const;
};

} // namespace vornix::signaling
