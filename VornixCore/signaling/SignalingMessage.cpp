/*
 * Turns signalling messages into flat JSON objects and back. On the way out, toWireDict() writes
 * the type text and visits the payload, whose encode() overload adds the members through a Writer.
 * On the way in, fromJSON() parses within size and depth limits, then fromWireDict() looks up the
 * type and decodePayload() pulls the members through a Reader. A member the Reader refuses raises
 * DecodeFailure, which fromWireDict() turns into a refusal carrying the member's path. The type
 * table, the Type enum and the Payload variant are tied together by position alone.
 */
#include "VornixCore/signaling/SignalingMessage.h"

#include "VornixCore/json/JsonLimits.h"

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vornix::signaling {

using nlohmann::json;

namespace {

// Entry i must be the text of the i-th Type and of the i-th Payload alternative, since positions
// are cast between them. Index 2, for example, is "ice-candidate", Type::iceCandidate and
// ICECandidatePayload.
constexpr std::array<const char*, 13> kTypeStrings = {
    "offer",    "answer",      "ice-candidate",    "call-invite", "call-accept",         "call-end", "call-reject",
    "call-add", "call-cancel", "room-peer-joined", "room-knock",  "room-knock-resolved", "error",
};
// Stops the build when a payload is added without its text, or the reverse. It compares counts
// only, so two swapped entries would still compile.
static_assert(kTypeStrings.size() == std::variant_size_v<SignalingMessage::Payload>);

std::string utf8(const QString& s)
{
    return s.toStdString();
}
// get_ref() throws when the value is not a string, so callers check is_string() first.
QString text(const json& j)
{
    return QString::fromStdString(j.get_ref<const std::string&>());
}

// ---- encoding: required fields always, optional ones only when present ----

class Writer {
public:
    explicit Writer(json& out) : m_out(out) {}
    void put(const char* key, const QString& value) { m_out[key] = utf8(value); }
    void put(const char* key, bool value) { m_out[key] = value; }
    void put(const char* key, int32_t value) { m_out[key] = value; }
    template <typename T>
    void put(const char* key, const std::optional<T>& value)
    {
        // Tests presence, not the value inside: a `from_guest` holding false is written as false,
        // and an empty optional leaves no key at all.
        if (value) {
            put(key, *value);
        }
    }
    void put(const char* key, const std::vector<ICECandidateItem>& items)
    {
        // Starts as an array rather than null, so an empty list is written as [], which the
        // decoder's required "candidates" member accepts.
        json arr = json::array();
        for (const auto& item : items) {
            json c = json::object();
            Writer w(c);
            w.put("sdp", item.sdp);
            w.put("sdpMLineIndex", item.sdpMLineIndex);
            w.put("sdpMid", item.sdpMid);
            arr.push_back(std::move(c));
        }
        m_out[key] = std::move(arr);
    }
    // Reached through the optional overload: absent participants leave no key, while a present but
    // empty list is written as [].
    void put(const char* key, const std::vector<Participant>& list)
    {
        json arr = json::array();
        for (const auto& entry : list) {
            json o = json::object();
            for (auto it = entry.cbegin(); it != entry.cend(); ++it) {
                o[utf8(it.key())] = utf8(it.value());
            }
            arr.push_back(std::move(o));
        }
        m_out[key] = std::move(arr);
    }

private:
    json& m_out;
};

// One encoder serves offers and answers, because the tag changes only the C++ type. On the wire
// they differ by "type", written in toWireDict(); `sdp_type` is copied as it stands and not
// compared with it.
template <int Tag>
void encode(Writer& w, const DescriptionPayload<Tag>& p)
{
    w.put("target", p.target);
    w.put("from", p.from);
    w.put("sdp", p.sdp);
    w.put("sdp_type", p.sdp_type);
    w.put("candidates", p.candidates);
    w.put("from_name", p.from_name);
    w.put("from_guest", p.from_guest);
    w.put("from_client", p.from_client);
}
void encode(Writer& w, const ICECandidatePayload& p)
{
    w.put("target", p.target);
    w.put("from", p.from);
    w.put("sdp", p.sdp);
    w.put("sdpMLineIndex", p.sdpMLineIndex);
    w.put("sdpMid", p.sdpMid);
}
void encode(Writer& w, const CallInvitePayload& p)
{
    w.put("target", p.target);
    w.put("from", p.from);
    w.put("from_name", p.from_name);
    w.put("sessionId", p.sessionId);
}
void encode(Writer& w, const CallAcceptPayload& p)
{
    w.put("target", p.target);
    w.put("from", p.from);
    w.put("sessionId", p.sessionId);
}
void encode(Writer& w, const CallEndPayload& p)
{
    w.put("target", p.target);
    w.put("from", p.from);
    w.put("sessionId", p.sessionId);
}
void encode(Writer& w, const CallRejectPayload& p)
{
    w.put("target", p.target);
    w.put("from", p.from);
    w.put("message", p.message);
    w.put("from_name", p.from_name);
    w.put("sessionId", p.sessionId);
}
void encode(Writer& w, const CallAddPayload& p)
{
    w.put("target", p.target);
    w.put("from", p.from);
    w.put("from_name", p.from_name);
    w.put("roomId", p.roomId);
    w.put("sessionId", p.sessionId);
    w.put("participants", p.participants);
}
void encode(Writer& w, const CallCancelPayload& p)
{
    // `from` is not optional in this payload, so an empty one still goes out as "".
    w.put("from", p.from);
    w.put("sessionId", p.sessionId);
}
void encode(Writer& w, const RoomPeerJoinedPayload& p)
{
    w.put("from", p.from);
    w.put("newPeerId", p.newPeerId);
    w.put("sessionId", p.sessionId);
    w.put("newPeerName", p.newPeerName);
    w.put("newPeerGuest", p.newPeerGuest);
    w.put("newPeerClient", p.newPeerClient);
}
void encode(Writer& w, const RoomKnockPayload& p)
{
    w.put("joinRequestId", p.joinRequestId);
    w.put("name", p.name);
    w.put("avatarUrl", p.avatarUrl);
    w.put("guest", p.guest);
    w.put("client", p.client);
    w.put("sessionId", p.sessionId);
}
void encode(Writer& w, const RoomKnockResolvedPayload& p)
{
    w.put("joinRequestId", p.joinRequestId);
    w.put("status", p.status);
    w.put("byName", p.byName);
}
void encode(Writer& w, const ErrorPayload& p)
{
    w.put("from", p.from);
    w.put("message", p.message);
    w.put("context", p.context);
    w.put("target", p.target);
    w.put("code", p.code);
    w.put("joinRequestId", p.joinRequestId);
}

// ---- decoding: strict JSON kinds; a missing or null required member fails the message ----

// A member the reader refused, with its path.
struct DecodeFailure : std::runtime_error {
    // Carries the path apart from the text, so that the refusal can name the member without
    // parsing the message.
    DecodeFailure(std::string at, const std::string& what) : std::runtime_error(what), path(std::move(at)) {}
    std::string path;
};

// Being noreturn lets int32() and decodePayload() end in a call to this without a return value.
[[noreturn]] void fail(const std::string& path, const std::string& what)
{
    throw DecodeFailure(path, what);
}

// Typed access to one JSON object, which is held by reference and must outlive the Reader. The
// path is the object's own position in the message, empty for the top level, and serves only to
// name members in failures.
class Reader {
public:
    Reader(const json& object, std::string path) : m_obj(object), m_path(std::move(path)) {}

    const json* member(const char* key) const
    {
        const auto it = m_obj.find(key);
        // Null counts as missing, so it reads as absent for an optional member and fails a
        // required one.
        if (it == m_obj.end() || it->is_null()) {
            return nullptr;
        }
        return &*it;
    }
    const json& required(const char* key) const
    {
        const json* v = member(key);
        if (!v) {
            fail(where(key), "missing required member \"" + where(key) + "\"");
        }
        return *v;
    }
    // At the top level the key stands alone, as in "sdp"; inside the second candidate it becomes
    // "candidates[1].sdp".
    std::string where(const char* key) const { return m_path.empty() ? key : m_path + "." + key; }

    QString string(const char* key) const { return asString(required(key), key); }
    std::optional<QString> optString(const char* key) const
    {
        const json* v = member(key);
        // Only a missing or null member gives an empty optional. A value of another kind, such as
        // 5, still fails the whole message.
        return v ? std::optional<QString>(asString(*v, key)) : std::nullopt;
    }
    bool boolean(const char* key) const { return asBool(required(key), key); }
    std::optional<bool> optBool(const char* key) const
    {
        const json* v = member(key);
        return v ? std::optional<bool>(asBool(*v, key)) : std::nullopt;
    }
    int32_t int32(const char* key) const
    {
        const json& v = required(key);
        if (v.is_number_integer()) {
            // is_number_integer() is also true for unsigned values, so these are split off first.
            // Read as int64_t, 18446744073709551615 would turn into -1 and pass the range test
            // below.
            if (v.is_number_unsigned()) {
                if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
                    return static_cast<int32_t>(v.get<uint64_t>());
                }
            } else {
                const int64_t n = v.get<int64_t>();
                if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
                    return static_cast<int32_t>(n);
                }
            }
            fail(where(key), "number out of range for a 32-bit integer at \"" + where(key) + "\"");
        }
        if (v.is_number_float()) {
            // A whole number written with a fraction part (1.0) still reads; 1.5 does not.
            const double d = v.get<double>();
            // The range is tested before the cast because converting an out-of-range double to an
            // integer is undefined. 1.0 gives 1, while 1.5 and 2147483648.0 are refused.
            if (std::isfinite(d) && std::trunc(d) == d && d >= std::numeric_limits<int32_t>::min()
                && d <= std::numeric_limits<int32_t>::max()) {
                return static_cast<int32_t>(d);
            }
            fail(where(key), "a 32-bit integer expected at \"" + where(key) + "\"");
        }
        fail(where(key), "a number expected at \"" + where(key) + "\"");
    }
    std::vector<ICECandidateItem> candidates(const char* key) const
    {
        // The member must be there, but an empty array is accepted. One bad element refuses the
        // whole message rather than being skipped.
        const json& v = required(key);
        if (!v.is_array()) {
            fail(where(key), "an array expected at \"" + where(key) + "\"");
        }
        std::vector<ICECandidateItem> out;
        out.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            const json& e = v[i];
            const std::string p = where(key) + "[" + std::to_string(i) + "]";
            if (!e.is_object()) {
                fail(p, "an object expected at \"" + p + "\"");
            }
            const Reader r(e, p);
            // A braced list is evaluated from left to right, so when several members are bad the
            // first one listed here is reported.
            out.push_back({r.string("sdp"), r.int32("sdpMLineIndex"), r.optString("sdpMid")});
        }
        return out;
    }
    std::optional<std::vector<Participant>> optParticipants(const char* key) const
    {
        const json* v = member(key);
        if (!v) {
            // Kept apart from an empty array, which gives a present but empty list, so both forms
            // survive being encoded again.
            return std::nullopt;
        }
        if (!v->is_array()) {
            fail(where(key), "an array expected at \"" + where(key) + "\"");
        }
        std::vector<Participant> out;
        for (size_t i = 0; i < v->size(); ++i) {
            const json& e = (*v)[i];
            const std::string p = where(key) + "[" + std::to_string(i) + "]";
            if (!e.is_object()) {
                fail(p, "an object expected at \"" + p + "\"");
            }
            Participant entry;
            for (auto it = e.begin(); it != e.end(); ++it) {
                // Keys are free but each value must be text. Null is no exception here, unlike for
                // optional members: {"name": null} as the first entry fails at
                // "participants[0].name".
                if (!it->is_string()) {
                    fail(p + "." + it.key(), "a string expected at \"" + p + "." + it.key() + "\"");
                }
                entry.insert(QString::fromStdString(it.key()), text(*it));
            }
            out.push_back(std::move(entry));
        }
        return out;
    }

private:
    QString asString(const json& v, const char* key) const
    {
        if (!v.is_string()) {
            fail(where(key), "a string expected at \"" + where(key) + "\"");
        }
        return text(v);
    }
    bool asBool(const json& v, const char* key) const
    {
        if (!v.is_boolean()) {
            fail(where(key), "a Bool expected at \"" + where(key) + "\"");
        }
        return v.get<bool>();
    }

    const json& m_obj;
    std::string m_path;
};

template <typename P>
P decodeDescription(const Reader& r)
{
    // Filled by position, so the order must follow the fields of DescriptionPayload. Neighbours
    // such as `target` and `from` share a type, and swapping them would still compile.
    return P{r.optString("target"),      r.optString("from"),      r.string("sdp"),         r.string("sdp_type"),
             r.candidates("candidates"), r.optString("from_name"), r.optBool("from_guest"), r.optString("from_client")};
}

// Builds the payload that belongs to `type`; its implicit conversion to SignalingMessage sets the
// variant index, and so type(). Members that no reader asks for are ignored. As in
// decodeDescription(), arguments follow the field order of each struct.
SignalingMessage decodePayload(SignalingMessage::Type type, const Reader& r)
{
    using T = SignalingMessage::Type;
    switch (type) {
    case T::offer: return decodeDescription<OfferPayload>(r);
    case T::answer: return decodeDescription<AnswerPayload>(r);
    case T::iceCandidate:
        return ICECandidatePayload{r.optString("target"), r.optString("from"), r.string("sdp"),
                                   r.int32("sdpMLineIndex"), r.optString("sdpMid")};
    case T::callInvite:
        return CallInvitePayload{r.optString("target"), r.optString("from"), r.string("from_name"),
                                 r.string("sessionId")};
    case T::callAccept: return CallAcceptPayload{r.optString("target"), r.optString("from"), r.string("sessionId")};
    case T::callEnd: return CallEndPayload{r.optString("target"), r.optString("from"), r.optString("sessionId")};
    case T::callReject:
        return CallRejectPayload{r.optString("target"), r.optString("from"), r.optString("message"),
                                 r.optString("from_name"), r.optString("sessionId")};
    case T::callAdd:
        return CallAddPayload{r.optString("target"), r.optString("from"),   r.string("from_name"),
                              r.string("roomId"),    r.string("sessionId"), r.optParticipants("participants")};
    // A missing or null `from` becomes empty text, so encoding the result writes "from" even if
    // the input had none. A `from` that is not a string still fails.
    case T::callCancel: return CallCancelPayload{r.optString("from").value_or(QString()), r.optString("sessionId")};
    case T::roomPeerJoined:
        return RoomPeerJoinedPayload{r.optString("from"),       r.string("newPeerId"),
                                     r.optString("sessionId"),  r.optString("newPeerName"),
                                     r.optBool("newPeerGuest"), r.optString("newPeerClient")};
    case T::roomKnock:
        return RoomKnockPayload{r.string("joinRequestId"), r.string("name"),      r.optString("avatarUrl"),
                                r.boolean("guest"),        r.optString("client"), r.optString("sessionId")};
    case T::roomKnockResolved:
        return RoomKnockResolvedPayload{r.string("joinRequestId"), r.string("status"), r.optString("byName")};
    case T::error:
        return ErrorPayload{r.optString("from"),    r.optString("message").value_or(QString()),
                            r.optString("context"), r.optString("target"),
                            r.optString("code"),    r.optString("joinRequestId")};
    }
    // The switch has no default, which lets compilers warn about an unhandled enumerator. Only a
    // value outside the enum gets here.
    fail(std::string(), "unreachable message type");
}

} // namespace

QString toString(SDPType type)
{
    return type == SDPType::offer ? QStringLiteral("offer") : QStringLiteral("answer");
}

QString SignalingMessage::typeString(Type type)
{
    // at() throws std::out_of_range for a value outside the table instead of reading past its end.
    return QString::fromLatin1(kTypeStrings.at(static_cast<size_t>(type)));
}

std::optional<SignalingMessage::Type> SignalingMessage::typeFromString(const QString& text)
{
    for (size_t i = 0; i < kTypeStrings.size(); ++i) {
        if (text == QLatin1String(kTypeStrings[i])) {
            // The position found is the enum value: "call-invite" is at index 3, which is
            // Type::callInvite.
            return static_cast<Type>(i);
        }
    }
    return std::nullopt;
}

WireDict SignalingMessage::toWireDict() const
{
    json out = json::object();
    // No encode() overload may write a "type" key, because it would replace this text in the same
    // flat object.
    out["type"] = kTypeStrings.at(m_payload.index());
    Writer w(out);
    // The overload is chosen for each alternative at compile time, so a new payload without an
    // encode() does not build.
    std::visit([&w](const auto& p) { encode(w, p); }, m_payload);
    return out;
}

vornix::json::Decoded<SignalingMessage> SignalingMessage::fromWireDict(const WireDict& object)
{
    // The checks run from the outside in: object, then "type", then the payload's members, since
    // the type decides which members are required.
    if (!object.is_object()) {
        return vornix::json::refused(std::string(), "a JSON object expected");
    }
    const auto typeIt = object.find("type");
    if (typeIt == object.end() || typeIt->is_null()) {
        return vornix::json::refused("type", "missing required member \"type\"");
    }
    if (!typeIt->is_string()) {
        return vornix::json::refused("type", "a string expected at \"type\"");
    }
    const QString typeText = text(*typeIt);
    const auto type = typeFromString(typeText);
    if (!type) {
        // isUnknownTypeError() recognises this refusal by its opening words, so both texts must
        // change together.
        return vornix::json::refused("type", (QStringLiteral("Unknown signaling type: ") + typeText).toStdString());
    }
    try {
        // Decoding stays inside the try because the Reader reports failures by throwing. The empty
        // path makes top-level members appear under their bare names.
        return decodePayload(*type, Reader(object, std::string()));
    } catch (const DecodeFailure& failure) {
        return vornix::json::refused(failure.path, failure.what());
    } catch (const json::exception& e) {
        return vornix::json::refused(std::string(), e.what());
    }
}

vornix::json::Decoded<SignalingMessage> SignalingMessage::fromJSON(const QByteArray& bytes)
{
    // The view borrows the caller's bytes without copying them, and the limits apply to the parse
    // itself, before any member is looked at.
    auto parsed = vornix::json::parseWithin(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())),
                                            {vornix::json::maxSignalingFrameBytes, vornix::json::maxDepth});
    if (!parsed) {
        const auto limit = parsed.refusal().limit;
        // The path is empty because the text as a whole was refused. `limit` is passed on, so a
        // caller can tell malformed text from text that exceeds a bound.
        return vornix::json::Refused{std::string(),
                                     limit == vornix::json::Refusal::notJson
                                         ? std::string("the text is not valid JSON")
                                         : std::string("the text is ") + vornix::json::refusalText(limit),
                                     limit};
    }
    return fromWireDict(*parsed);
}

bool SignalingMessage::isUnknownTypeError(const QString& description)
{
    return description.startsWith(QLatin1String("Unknown signaling type:"));
}

} // namespace vornix::signaling
