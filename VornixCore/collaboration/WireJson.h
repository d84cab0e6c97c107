#pragma once
// JSON as the collaboration channels carry it: one compact object per message, members in the
// writer's order, finite numbers only, integers that stay integers, valid UTF-8. Readers are
// strict about JSON kinds and throw json::CodingError naming the member (decodeFrame turns it into
// the refusal a frame reader hands back); frames are bounded in size before they are parsed, so
// nothing a peer sends grows without bound here.
#include "VornixCore/json/Decoded.h"
#include "VornixCore/json/JsonCoding.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vornix::collaboration::wire {

using Json = json::Json;
// Written objects keep their members in insertion order.
using OrderedJson = nlohmann::ordered_json;

// The largest frame any collaboration channel accepts (the peers' default data-channel message
// limit). Larger frames are refused before parsing.
inline constexpr qsizetype maxFrameBytes = 262144;

// The frame as a JSON object; refused when it is over maxFrameBytes, not JSON (invalid UTF-8
// included), or not an object at the top.
json::Decoded<Json> parseObject(const QByteArray& frame);

// Compact UTF-8 text of `object`; nothing when a number in it is not finite.
std::optional<QByteArray> write(const OrderedJson& object);

// ---- Strict member reads: throw json::CodingError at `path` ----

[[noreturn]] void typeMismatch(std::string_view path, const char* expected, const Json& found);
[[noreturn]] void dataCorrupted(std::string_view path, const std::string& description);

// The member of an object; keyNotFound when missing, valueNotFound when null.
const Json& member(const Json& object, std::string_view key, std::string_view objectPath);
// The member when present and not null.
const Json* optionalMember(const Json& object, std::string_view key);

// Any finite JSON number (an integer literal reads as the equal double).
double readNumber(const Json& v, std::string_view path);
bool readBool(const Json& v, std::string_view path);
QString readString(const Json& v, std::string_view path);

// A JSON integer, or a number without fraction, within T's range. A fraction, a value out of
// range or another kind throws.
template <std::integral T>
T readInteger(const Json& v, std::string_view path)
{
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    auto outOfRange = [&]() { dataCorrupted(path, "Number " + v.dump() + " does not fit the member's integer type."); };
    if (v.is_number_unsigned()) {
        const uint64_t n = v.get<uint64_t>();
        if (std::cmp_greater(n, hi)) {
            outOfRange();
        }
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        const int64_t n = v.get<int64_t>();
        if (std::cmp_less(n, lo) || std::cmp_greater(n, hi)) {
            outOfRange();
        }
        return static_cast<T>(n);
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // hi + 1 is a power of two, exactly representable: the bound is exclusive.
        if (!std::isfinite(d) || d != std::trunc(d) || d < static_cast<double>(lo)
            || d >= static_cast<double>(hi) + 1.0) {
            outOfRange();
        }
        return static_cast<T>(d);
    }
    typeMismatch(path, "an integer", v);
}

// Reads one frame as a JSON object within the frame limit and runs a strict reader on it; its
// CodingError becomes the refusal.
template <class F>
auto decodeFrame(const QByteArray& frame, F&& read) -> json::Decoded<decltype(read(std::declval<const Json&>()))>
{
    const auto object = parseObject(frame);
    if (!object) {
        return json::refused(std::string(), "not a JSON object within " + std::to_string(maxFrameBytes) + " bytes");
    }
    return json::decoding([&] { return read(*object); });
}

} // namespace vornix::collaboration::wire
