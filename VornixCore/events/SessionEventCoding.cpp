/*
 * Converts session events to JSON and back without a switch over the kinds. Constexpr tables of
 * case keys, categories and decoders are expanded from the variant's alternatives, so one variant
 * index selects the matching entry in each. Encoding visits the held struct and writes it under
 * its own key; decoding turns the key back into an index and calls the decoder at that position.
 * The path grows at each level, so an error names the nested member that failed.
 */
#include "VornixCore/events/SessionEventCoding.h"

#include "VornixCore/events/FieldCoding.h"

namespace vornix::events {

using json::CodingError;
using json::Json;

namespace {

// The pack expands in variant order, which keeps position and index equal: IceRestart is
// alternative 7, so caseKeys[7] is "iceRestart".
template <size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> makeCaseKeys(std::index_sequence<I...>)
{
    return {std::variant_alternative_t<I, SessionEventKind::Variant>::key...};
}
constexpr auto caseKeys = makeCaseKeys(std::make_index_sequence<SessionEventKind::caseCount>());

template <size_t... I>
constexpr std::array<SessionEventCategory::Value, sizeof...(I)> makeCategories(std::index_sequence<I...>)
{
    return {std::variant_alternative_t<I, SessionEventKind::Variant>::category...};
}
constexpr auto categories = makeCategories(std::make_index_sequence<SessionEventKind::caseCount>());

// One decoder per alternative, indexed like the variant.
using KindDecoder = SessionEventKind (*)(const Json&, std::string_view);
// Gives each alternative's decoder the same signature, so that plain function pointers to them fit
// in one array and a run-time index can choose a compile-time type.
template <size_t I>
SessionEventKind decodeAlternative(const Json& value, std::string_view path)
{
    using K = std::variant_alternative_t<I, SessionEventKind::Variant>;
    return SessionEventKind(coding::decodeRecordOrThrow<K>(value, path));
}
template <size_t... I>
constexpr std::array<KindDecoder, sizeof...(I)> makeDecoders(std::index_sequence<I...>)
{
    return {&decodeAlternative<I>...};
}
constexpr auto decoders = makeDecoders(std::make_index_sequence<SessionEventKind::caseCount>());

struct CategoryInfo {
    const char* key;
    const char* displayName;
    const char* hexColor;
};
// Rows are indexed by SessionEventCategory::Value and must keep its order: errors has the value 5
// and so reads the sixth row, "#FF3B30".
constexpr CategoryInfo categoryInfo[] = {
    {"signaling", "Signaling", "#007AFF"}, {"connection", "Connection", "#34C759"}, {"quality", "Quality", "#FF9500"},
    {"tracks", "Tracks", "#AF52DE"},       {"features", "Features", "#30B0C7"},     {"errors", "Errors", "#FF3B30"},
    {"lifecycle", "Lifecycle", "#8E8E93"},
};

} // namespace

// ---- SessionEventKind ----

std::string_view SessionEventKind::caseKey() const
{
    return caseKeys[index()];
}

std::string_view SessionEventKind::caseKey(size_t index)
{
    // Unlike the member overload, this one takes an index from the caller, so it checks the range:
    // 58 is the last valid index, and 59 gives an empty view.
    return index < caseCount ? caseKeys[index] : std::string_view();
}

std::optional<size_t> SessionEventKind::indexOfCaseKey(std::string_view key)
{
    for (size_t i = 0; i < caseKeys.size(); ++i) {
        if (caseKeys[i] == key) {
            return i;
        }
    }
    return std::nullopt;
}

// ---- SessionEventCategory ----

SessionEventCategory SessionEventCategory::from(const SessionEventKind& kind)
{
    return categories[kind.index()];
}

QString SessionEventCategory::rawValue() const
{
    return QString::fromLatin1(categoryInfo[m_value].displayName);
}

QString SessionEventCategory::key() const
{
    return QString::fromLatin1(categoryInfo[m_value].key);
}

QString SessionEventCategory::hexColor() const
{
    return QString::fromLatin1(categoryInfo[m_value].hexColor);
}

// ---- Kinds and events ----

Json encodeKind(const SessionEventKind& kind, std::string_view path)
{
    return kind.visit([&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        Json out = Json::object();
        out[std::string(K::key)] = coding::encodeRecord(k, json::memberPath(path, K::key));
        return out;
    });
}

SessionEventKind decodeKindOrThrow(const Json& value, std::string_view path)
{
    // Checked before the loop, which needs members with keys.
    if (!value.is_object()) {
        throw CodingError(CodingError::Kind::typeMismatch, std::string(path),
                          std::string("Expected to decode Dictionary<String, Any> but found ") + value.type_name()
                              + " instead.");
    }
    std::optional<size_t> found;
    const Json* payload = nullptr;
    size_t matches = 0;
    // Scans to the end instead of stopping at the first hit, so that a second case key is noticed.
    // Unknown members are not counted: "iceRestart" beside an unknown "x" gives one match,
    // "iceRestart" beside "warning" gives two.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (auto idx = SessionEventKind::indexOfCaseKey(it.key())) {
            ++matches;
            found = idx;
            payload = &it.value();
        }
    }
    if (matches != 1) {
        throw CodingError(CodingError::Kind::typeMismatch, std::string(path),
                          "Invalid number of keys found, expected one.");
    }
    // Exactly one match means that found and payload are both set here.
    return decoders[*found](*payload, json::memberPath(path, caseKeys[*found]));
}

Json encodeEvent(const SessionEvent& event, std::string_view path)
{
    Json out = Json::object();
    out["timestamp"] = json::formatDate(event.timestamp);
    out["offset"] = json::finiteNumber(event.offset, json::memberPath(path, "offset"));
    out["event"] = encodeKind(event.event, json::memberPath(path, "event"));
    if (event.peerId) {
        out["peerId"] = event.peerId->toStdString();
    }
    return out;
}

SessionEvent decodeEventOrThrow(const Json& value, std::string_view path)
{
    const json::ObjectReader r(value, std::string(path));
    QDateTime timestamp = r.required<QDateTime>("timestamp");
    const double offset = r.required<double>("offset");
    SessionEventKind kind = decodeKindOrThrow(r.require("event"), r.pathOf("event"));
    // Built in one step from finished parts, because SessionEventKind has no default constructor.
    return SessionEvent{std::move(timestamp), offset, std::move(kind), r.optional<QString>("peerId")};
}

} // namespace vornix::events
