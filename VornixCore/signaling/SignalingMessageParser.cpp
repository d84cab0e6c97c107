/*
 * Turns one received frame into one SignalingEvent, or into a refusal that says which part was
 * wrong. parse() applies the size and depth limits, reads the top-level type for connection
 * frames, and hands a frame without a text type to parseChannelMessage(). There the origin check
 * runs before the message type is acted on. The parser keeps no state between calls.
 */
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <cmath>

namespace vornix::signaling {

using nlohmann::json;

namespace {

// Gives numbers one spelling whichever way the sender wrote them: 42 and 42.0 both become "42",
// while 0.5 stays "0.5". Without this, an id sent once as a float would not match the same id sent
// as an integer.
QString presenceValueText(const json& v)
{
    if (v.is_string()) {
        return QString::fromStdString(v.get_ref<const std::string&>());
    }
    if (v.is_number_integer()) {
        return QString::fromStdString(v.dump());
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // Below 9.0e15 a double holds whole numbers exactly and the cast fits a qint64. Infinity
        // and NaN fail the first test, so they are never cast.
        if (std::isfinite(d) && std::trunc(d) == d && std::abs(d) < 9.0e15) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::fromStdString(v.dump()); // shortest form that reads back
    }
    if (v.is_null()) {
        return QString();
    }
    return QString::fromStdString(v.dump()); // true, false, arrays, objects as their JSON text
}

} // namespace

bool operator==(const SignalingEvent& a, const SignalingEvent& b)
{
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case SignalingEvent::Kind::disconnected: return a.reason == b.reason;
    case SignalingEvent::Kind::presence: return a.users == b.users;
    // Compares the log line only; the structured refusal beside it takes no part.
    case SignalingEvent::Kind::refused: return a.reason == b.reason;
    default: return true;
    }
}

vornix::json::Decoded<SignalingEvent> SignalingMessageParser::parse(const QByteArray& frame) const
{
    auto parsed = vornix::json::parseWithin(std::string_view(frame.constData(), static_cast<size_t>(frame.size())),
                                            {vornix::json::maxSignalingFrameBytes, vornix::json::maxDepth});
    if (!parsed) {
        return parsed.refusal();
    }
    if (!parsed->is_object()) {
        return vornix::json::refused(std::string(), "a frame that is not an object");
    }
    const json& root = *parsed;
    using K = SignalingEvent::Kind;
    const auto type = root.find("type");
    // A type that is present but not text does not end the parse; such a frame is still tried as a
    // channel message below.
    if (type != root.end() && type->is_string()) {
        const std::string& t = type->get_ref<const std::string&>();
        if (t == "welcome") {
            return SignalingEvent::make(K::shouldSubscribe);
        }
        if (t == "confirm_subscription") {
            return SignalingEvent::make(K::connected);
        }
        if (t == "reject_subscription") {
            return SignalingEvent::make(K::rejected);
        }
        if (t == "ping") {
            return SignalingEvent::make(K::ping);
        }
        if (t == "disconnect") {
            const auto reason = root.find("reason");
            // A missing or non-text reason still gives a disconnect event, so the connection is
            // ended either way.
            return SignalingEvent::disconnectedWith(reason != root.end() && reason->is_string()
                                                        ? QString::fromStdString(reason->get_ref<const std::string&>())
                                                        : QStringLiteral("unknown"));
        }
        // A text type is decisive: an unknown one is refused even if the frame also carries a
        // message object.
        return vornix::json::refused("type", "an unknown frame type " + t);
    }
    const auto message = root.find("message");
    if (message != root.end() && message->is_object()) {
        return parseChannelMessage(*message);
    }
    return vornix::json::refused("message", "a frame with neither a type nor a message object");
}

vornix::json::Decoded<SignalingEvent> SignalingMessageParser::parseChannelMessage(const WireDict& message) const
{
    // Repeated here because this method is public and can be called without parse().
    if (!message.is_object() || message.empty()) {
        return vornix::json::refused("message", "an empty message or one that is not an object");
    }
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) {
        return vornix::json::refused("message.type", "a message without a text type");
    }
    // The outcome is an event and not a failed decode, so that handleEvent() can log who sent
    // what. Presence and pong have to pass this check too.
    if (auto refusal = ServiceOrigin::refusal(message)) {
        return SignalingEvent::refusedWith(std::move(*refusal));
    }
    const std::string& t = type->get_ref<const std::string&>();
    using K = SignalingEvent::Kind;
    if (t == "presence") {
        const auto users = message.find("users");
        if (users == message.end() || !users->is_array()) {
            return vornix::json::refused("message.users", "presence without a list of users");
        }
        QList<PresenceUser> list;
        list.reserve(static_cast<qsizetype>(users->size()));
        for (const json& entry : *users) {
            // One bad entry refuses the whole list, since a shortened list would read as users
            // having left.
            if (!entry.is_object()) {
                return vornix::json::refused("message.users", "a presence entry that is not an object");
            }
            PresenceUser user;
            for (auto it = entry.begin(); it != entry.end(); ++it) {
                user.insert(QString::fromStdString(it.key()), presenceValueText(*it));
            }
            list.push_back(std::move(user));
        }
        return SignalingEvent::presenceOf(std::move(list));
    }
    if (t == "pong") {
        return SignalingEvent::make(K::pong);
    }
    if (t == "contacts-updated") {
        return SignalingEvent::make(K::contactsUpdated);
    }
    // Types not handled above travel on whole, for the session controller to interpret.
    return SignalingEvent::signalingMessageOf(message);
}

} // namespace vornix::signaling
