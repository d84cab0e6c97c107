#pragma once
// The session notices two peers exchange on the "control" and "latency" channels: mute state,
// sharing start and stop, the host's remote-control answers, webcam notices and a few requests.
// One flat JSON object per message, "type" beside the case's members; absent optional members
// are left out, never null.
#include <QByteArray>
#include <QString>

#include "VornixCore/json/Decoded.h"
#include "VornixCore/json/JsonCoding.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

namespace vornix::collaboration {

enum class RemoteControlState { pending, granted, denied, revoked, unsupported };

inline constexpr std::array<RemoteControlState, 5> kAllRemoteControlStates = {
    RemoteControlState::pending, RemoteControlState::granted, RemoteControlState::denied, RemoteControlState::revoked,
    RemoteControlState::unsupported};

const char* rawValue(RemoteControlState state);
// Exact, case-sensitive.
std::optional<RemoteControlState> remoteControlStateFromRaw(const QString& text);

struct MuteStatus {
    bool muted = false;
    friend bool operator==(const MuteStatus&, const MuteStatus&) = default;
};
struct SharingStatus {
    bool sharing = false;
    std::optional<QString> name;
    std::optional<QString> userId;
    std::optional<int64_t> seq; // grows with every message of one sender
    // The host's own overlays (its ink layer, the viewers' pointers it draws) are in the shared
    // picture: a desktop whose stream of the whole screen cannot leave windows out. Written only
    // when true; a sender that leaves it out (an older one, an X11 host, a window share) means no.
    bool overlaysInPicture = false;
    friend bool operator==(const SharingStatus&, const SharingStatus&) = default;
};
struct RemoteControlPermission {
    bool allowed = false;
    friend bool operator==(const RemoteControlPermission&, const RemoteControlPermission&) = default;
};
struct WebcamStopped {
    friend bool operator==(const WebcamStopped&, const WebcamStopped&) = default;
};
struct WebcamPrompt {
    friend bool operator==(const WebcamPrompt&, const WebcamPrompt&) = default;
};
struct RequestReshare {
    friend bool operator==(const RequestReshare&, const RequestReshare&) = default;
};
struct RequestMediaState {
    friend bool operator==(const RequestMediaState&, const RequestMediaState&) = default;
};
struct RemoteControlStateNotice {
    RemoteControlState state = RemoteControlState::pending;
    friend bool operator==(const RemoteControlStateNotice&, const RemoteControlStateNotice&) = default;
};

struct DataChannelMessage {
    // In wire-table order; the index is the case.
    using Value = std::variant<MuteStatus, SharingStatus, RemoteControlPermission, WebcamStopped, WebcamPrompt,
                               RequestReshare, RequestMediaState, RemoteControlStateNotice>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T> DataChannelMessage(T v) // NOLINT: implicit by design, like an enum case
        : value(std::move(v))
    {
    }

    // The wire "type" text of this message.
    const char* typeString() const;

    // Compact JSON text.
    QByteArray toJSON() const;

    // Strict: every required member present with its type, optional ones of their type when
    // present; "Unknown DataChannelMessage type: X" or "Unknown remote-control-state: X" for
    // texts outside the tables. Throws json::CodingError.
    static DataChannelMessage fromJsonOrThrow(const json::Json& object, std::string_view path = {});
    // The same for one frame, refused instead of thrown.
    static json::Decoded<DataChannelMessage> fromJSON(const QByteArray& frame);

    // Lenient, as used on receipt: never throws, refuses only what it cannot use. Of sharing-status,
    // a "name" or "userId" of another type is left out, any number as "seq" is taken truncated
    // toward zero (left out when it does not fit 64 bits), and an "overlaysInPicture" that is not a
    // boolean reads as false.
    static json::Decoded<DataChannelMessage> decode(const QByteArray& frame);
    static json::Decoded<DataChannelMessage> decode(const json::Json& object);

    friend bool operator==(const DataChannelMessage&, const DataChannelMessage&) = default;
};

} // namespace vornix::collaboration
