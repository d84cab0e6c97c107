/*
 * Turns one received frame into one typed route. Both entry points parse the JSON once and pass
 * the result down a chain of readers; the first that accepts it decides, so the order of the
 * checks is the precedence between shapes that could both match. A reader that declines leaves the
 * frame to the next, and a frame that none takes ends as Unrecognized. No state is kept between
 * calls.
 */
#include "VornixCore/collaboration/DataChannelRouter.h"

#include "VornixCore/collaboration/WireJson.h"

namespace vornix::collaboration {

namespace {

// Inherits the call operator of each lambda so that std::visit picks one by overload resolution. A
// lambda naming the exact type beats the generic const auto& one, which therefore acts as the
// fallback.
template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang 14, which builds the fuzzers).
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// Step 1 of control routing: the notices this channel takes as notices.
std::optional<ControlRoute> noticeRoute(const DataChannelMessage& message)
{
    return std::visit(overloaded{
                          [](const SharingStatus& m) -> std::optional<ControlRoute> { return m; },
                          [](const RemoteControlStateNotice& m) -> std::optional<ControlRoute> { return m; },
                          [](const WebcamStopped& m) -> std::optional<ControlRoute> { return m; },
                          [](const WebcamPrompt& m) -> std::optional<ControlRoute> { return m; },
                          [](const RequestMediaState& m) -> std::optional<ControlRoute> { return m; },
                          [](const auto&) -> std::optional<ControlRoute> { return std::nullopt; },
                      },
                      message.value);
}

} // namespace

ControlRoute DataChannelRouter::routeControl(const QByteArray& frame)
{
    const auto object = wire::parseObject(frame);
    if (!object) {
        return Unrecognized{};
    }
    // A message that decodes but is declined by noticeRoute does not end the routing. The raw
    // object goes on to the checks below, which is how "request-reshare" still becomes a
    // RenegotiationRequest.
    if (const auto message = DataChannelMessage::decode(*object)) {
        if (auto route = noticeRoute(*message)) {
            return *route;
        }
    }
    const auto type = object->find("type");
    // The type test must come before get_ref, which throws when the value is not a string.
    if (type != object->end() && type->is_string()) {
        const auto& text = type->get_ref<const std::string&>();
        if (text == "request-renegotiation" || text == "request-reshare") {
            const auto reason = object->find("reason");
            // A missing or non-string reason becomes "requested":
            // {"type":"request-reshare","reason":5} gives that default, while an empty string is
            // kept as sent.
            const bool hasReason = reason != object->end() && reason->is_string();
            return RenegotiationRequest{hasReason ? QString::fromStdString(reason->get_ref<const std::string&>())
                                                  : QStringLiteral("requested")};
        }
        if (text == "request-reshare-legacy") {
            return LegacyReshareRequest{};
        }
    }
    const auto remoteControl = object->find("remoteControl");
    // Only a JSON boolean counts, so 1 or "true" ends as Unrecognized. An unlisted "type" beside
    // it does not stop the request.
    if (remoteControl != object->end() && remoteControl->is_boolean()) {
        return RemoteControlRequest{remoteControl->get<bool>()};
    }
    return Unrecognized{};
}

LatencyRoute DataChannelRouter::routeLatency(const QByteArray& frame)
{
    // Parsed once for every JSON reader; a binary packet is never a JSON object.
    const auto object = wire::parseObject(frame);
    if (object) {
        if (const auto info = ViewerScreenInfo::fromObject(*object)) {
            return *info;
        }
    }
    if (const auto viewer = ViewerCursorPacket::decode(frame)) {
        return *viewer;
    }
    if (const auto host = CursorPositionPacket::decode(frame)) {
        return *host;
    }
    // This exit has to wait until both packet decoders have declined, because a binary frame also
    // leaves object empty.
    if (!object) {
        return Unrecognized{};
    }
    if (const auto update = CursorMessage::fromObject(*object)) {
        return *update;
    }
    const auto message = DataChannelMessage::decode(*object);
    if (!message) {
        return Unrecognized{};
    }
    // A message that decodes but is not listed here gives UnhandledMessage, which callers can tell
    // apart from a frame that did not decode at all.
    return std::visit(overloaded{
                          [](const MuteStatus& m) -> LatencyRoute { return m; },
                          [](const SharingStatus& m) -> LatencyRoute { return m; },
                          [](const RemoteControlPermission& m) -> LatencyRoute { return m; },
                          [](const auto&) -> LatencyRoute { return UnhandledMessage{}; },
                      },
                      message->value);
}

} // namespace vornix::collaboration
