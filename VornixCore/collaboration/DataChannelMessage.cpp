/*
 * Writes session notices as flat JSON objects and reads them back in two ways. The message is a
 * variant whose index also selects its "type" text, so the variant, the text table and the
 * switches of both readers must change together. Writing sets "type" and lets one put() overload
 * add the members of the case. The strict reader throws at the first fault, and its frame entry
 * point turns that into a refusal. The lenient reader tests each member's kind itself and returns
 * refusals directly.
 */
#include "VornixCore/collaboration/DataChannelMessage.h"

#include "VornixCore/collaboration/WireJson.h"

#include <cmath>

namespace vornix::collaboration {

using wire::Json;
using wire::OrderedJson;

namespace {

constexpr std::array<const char*, 8> kTypeStrings = {
    "mute-status",   "sharing-status",  "remote-control-permission", "webcam-stopped",
    "webcam-prompt", "request-reshare", "request-media-state",       "remote-control-state",
};
// Catches a case added without its text, but not two texts in the wrong order, which would send
// one notice under the name of another.
static_assert(kTypeStrings.size() == std::variant_size_v<DataChannelMessage::Value>);

// Indexed by the value of RemoteControlState, so the order must follow the enum.
constexpr std::array<const char*, 5> kStateStrings = {"pending", "granted", "denied", "revoked", "unsupported"};

std::optional<size_t> typeIndex(const std::string& text)
{
    // The position found is used as the variant index by both readers.
    for (size_t i = 0; i < kTypeStrings.size(); ++i) {
        if (text == kTypeStrings[i]) {
            return i;
        }
    }
    return std::nullopt;
}

std::string str(const QString& s)
{
    return s.toStdString();
}

// ---- writing ----

void put(OrderedJson& o, const MuteStatus& m)
{
    o["muted"] = m.muted;
}
void put(OrderedJson& o, const SharingStatus& m)
{
    o["sharing"] = m.sharing;
    if (m.name) {
        o["name"] = str(*m.name);
    }
    if (m.userId) {
        o["userId"] = str(*m.userId);
    }
    if (m.seq) {
        o["seq"] = *m.seq;
    }
    if (m.overlaysInPicture) {
        o["overlaysInPicture"] = true;
    }
}
void put(OrderedJson& o, const RemoteControlPermission& m)
{
    o["allowed"] = m.allowed;
}
void put(OrderedJson& o, const RemoteControlStateNotice& m)
{
    o["state"] = rawValue(m.state);
}
// Takes the cases without members, for which "type" says everything. Overloads for a concrete type
// win over this template, so a new case with members but no overload of its own would compile and
// be written without them.
template <class T>
void put(OrderedJson&, const T&)
{
}

// ---- strict reading ----

DataChannelMessage strictCase(size_t index, const Json& o, std::string_view path)
{
    // The path says where the object sits inside an enclosing one; errors name that place extended
    // by the member's key.
    auto at = [&](std::string_view key) { return json::memberPath(path, key); };
    auto required = [&](std::string_view key) -> const Json& { return wire::member(o, key, path); };
    auto optionalString = [&](std::string_view key) -> std::optional<QString> {
        const Json* v = wire::optionalMember(o, key);
        // Absence gives an empty optional, but a present member that is not a string throws. The
        // lenient stringMember treats the two alike.
        return v ? std::optional(wire::readString(*v, at(key))) : std::nullopt;
    };
    switch (index) {
    case 0: return MuteStatus{wire::readBool(required("muted"), at("muted"))};
    case 1: {
        SharingStatus s;
        s.sharing = wire::readBool(required("sharing"), at("sharing"));
        s.name = optionalString("name");
        s.userId = optionalString("userId");
        if (const Json* seq = wire::optionalMember(o, "seq")) {
            s.seq = wire::readInteger<int64_t>(*seq, at("seq"));
        }
        if (const Json* overlays = wire::optionalMember(o, "overlaysInPicture")) {
            s.overlaysInPicture = wire::readBool(*overlays, at("overlaysInPicture"));
        }
        return s;
    }
    case 2: return RemoteControlPermission{wire::readBool(required("allowed"), at("allowed"))};
    case 3: return WebcamStopped{};
    case 4: return WebcamPrompt{};
    case 5: return RequestReshare{};
    case 6: return RequestMediaState{};
    // Index 7, the last that typeIndex can return. A ninth case would land here too unless it gets
    // a label of its own.
    default: {
        const QString text = wire::readString(required("state"), at("state"));
        const auto state = remoteControlStateFromRaw(text);
        if (!state) {
            // Throws, so the state is dereferenced below only when it was recognized.
            wire::dataCorrupted(at("state"), "Unknown remote-control-state: " + str(text));
        }
        return RemoteControlStateNotice{*state};
    }
    }
}

// ---- lenient reading ----

std::optional<bool> boolMember(const Json& o, std::string_view key)
{
    const auto it = o.find(key);
    // An absent member and one of another kind give the same empty result; the caller decides
    // whether that means a refusal or a default.
    if (it == o.end() || !it->is_boolean()) {
        return std::nullopt;
    }
    return it->get<bool>();
}

std::optional<QString> stringMember(const Json& o, std::string_view key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(it->get_ref<const std::string&>());
}

std::optional<int64_t> truncatedInteger(const Json& o, std::string_view key)
{
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number()) {
        return std::nullopt;
    }
    // Has to come before the signed test, which is also true for unsigned numbers. Taken as
    // signed, 9223372036854775808 would turn negative; here it gives nothing.
    if (it->is_number_unsigned()) {
        const uint64_t n = it->get<uint64_t>();
        return n <= uint64_t(std::numeric_limits<int64_t>::max()) ? std::optional(int64_t(n)) : std::nullopt;
    }
    if (it->is_number_integer()) {
        return it->get<int64_t>();
    }
    // Fractions go toward zero: 7.9 becomes 7 and -1.9 becomes -1. The range test must precede the
    // cast, because converting a double that does not fit is undefined. The lower bound itself is
    // accepted, since -2^63 fits.
    const double d = std::trunc(it->get<double>());
    // 2^63 is exact as a double; anything at or past it (or not finite) does not fit.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<int64_t>(d);
}

} // namespace

const char* rawValue(RemoteControlState state)
{
    return kStateStrings[static_cast<size_t>(state)];
}

std::optional<RemoteControlState> remoteControlStateFromRaw(const QString& text)
{
    // Compares against rawValue(), so writing and reading share one table and cannot drift apart.
    for (const auto state : kAllRemoteControlStates) {
        if (text == QLatin1String(rawValue(state))) {
            return state;
        }
    }
    return std::nullopt;
}

const char* DataChannelMessage::typeString() const
{
    return kTypeStrings[value.index()];
}

QByteArray DataChannelMessage::toJSON() const
{
    OrderedJson o = OrderedJson::object();
    o["type"] = typeString();
    // The overload is chosen by the type of the alternative held. The result of write() is then
    // dereferenced unchecked, so a case that gained a floating-point member would remove the
    // ground for that.
    std::visit([&](const auto& m) { put(o, m); }, value);
    // No member here is a floating-point number, so writing cannot fail.
    return *wire::write(o);
}

DataChannelMessage DataChannelMessage::fromJsonOrThrow(const Json& object, std::string_view path)
{
    if (!object.is_object()) {
        wire::typeMismatch(path, "an object", object);
    }
    // The type is settled before any other member is read, so an unknown type is reported even
    // when the rest of the object is malformed too.
    const QString type = wire::readString(wire::member(object, "type", path), json::memberPath(path, "type"));
    const auto index = typeIndex(type.toStdString());
    if (!index) {
        wire::dataCorrupted(path, "Unknown DataChannelMessage type: " + type.toStdString());
    }
    return strictCase(*index, object, path);
}

json::Decoded<DataChannelMessage> DataChannelMessage::fromJSON(const QByteArray& frame)
{
    // The lambda supplies the default empty path, so errors name members from the top of the
    // frame.
    return wire::decodeFrame(frame, [](const json::Json& object) { return fromJsonOrThrow(object); });
}

json::Decoded<DataChannelMessage> DataChannelMessage::decode(const QByteArray& frame)
{
    auto object = wire::parseObject(frame);
    if (!object) {
        return object.refusal();
    }
    return decode(*object);
}

json::Decoded<DataChannelMessage> DataChannelMessage::decode(const Json& o)
{
    // Builds the refusal for a required member that is absent or of another kind: "muted" and
    // "boolean" give the text: no boolean "muted".
    auto missing = [](const char* key, const char* kind) {
        return json::refused(key, std::string("no ") + kind + " \"" + key + "\"");
    };
    if (!o.is_object()) {
        return json::refused(std::string(), "not a JSON object");
    }
    const auto type = stringMember(o, "type");
    if (!type) {
        return missing("type", "text");
    }
    const auto index = typeIndex(type->toStdString());
    if (!index) {
        return json::refused("type", "Unknown DataChannelMessage type: " + type->toStdString());
    }
    switch (*index) {
    case 0: {
        const auto muted = boolMember(o, "muted");
        // One arm names the result type so that the refusal in the other can convert to it.
        return muted ? json::Decoded<DataChannelMessage>(MuteStatus{*muted}) : missing("muted", "boolean");
    }
    case 1: {
        const auto sharing = boolMember(o, "sharing");
        if (!sharing) {
            return missing("sharing", "boolean");
        }
        // Filled by position, so the order must follow the members of SharingStatus; name and
        // userId have the same type, and swapping them would still compile. With "sharing" true,
        // "name" 5 and "seq" 7.9, the result has no name, seq 7 and overlaysInPicture false.
        return DataChannelMessage(SharingStatus{*sharing, stringMember(o, "name"), stringMember(o, "userId"),
                                                truncatedInteger(o, "seq"),
                                                boolMember(o, "overlaysInPicture").value_or(false)});
    }
    case 2: {
        const auto allowed = boolMember(o, "allowed");
        return allowed ? json::Decoded<DataChannelMessage>(RemoteControlPermission{*allowed})
                       : missing("allowed", "boolean");
    }
    case 3: return DataChannelMessage(WebcamStopped{});
    case 4: return DataChannelMessage(WebcamPrompt{});
    case 5: return DataChannelMessage(RequestReshare{});
    case 6: return DataChannelMessage(RequestMediaState{});
    // Index 7 again. A missing state, one that is not text and an unknown text all end in the same
    // refusal.
    default: {
        const auto text = stringMember(o, "state");
        const auto state = text ? remoteControlStateFromRaw(*text) : std::nullopt;
        return state ? json::Decoded<DataChannelMessage>(RemoteControlStateNotice{*state})
                     : json::refused("state", "no known remote-control state");
    }
    }
}

} // namespace vornix::collaboration
