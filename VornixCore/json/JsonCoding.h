#pragma once
// JSON coding helpers shared by the core: strict typed reads that name the failing member's path,
// lenient reads for service answers, whole-second UTC dates, and writers that refuse non-finite
// numbers (nlohmann would silently write them as null).
//
// Number rules, the same everywhere:
//  - an integer read accepts a JSON integer, or a number without fraction, within the target range;
//    a number with a fraction is refused;
//  - a floating-point read accepts any JSON number;
//  - booleans are never numbers and numbers are never booleans;
//  - writing a NaN or an infinity fails (CodingError::Kind::invalidValue) instead of writing null.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "VornixCore/json/JsonLimits.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

namespace vornix::json {

using Json = nlohmann::json;

// A coding failure with the path of the member that caused it, e.g. "events[3].event.iceRestart.reason".
class CodingError : public std::runtime_error {
public:
    enum class Kind {
        typeMismatch,  // a value of another JSON type
        keyNotFound,   // a required member is missing
        valueNotFound, // a required member is null
        dataCorrupted, // right type, unusable content (bad date, unknown enum text, out of range)
        invalidValue,  // writing: a value JSON cannot hold (NaN, infinity)
    };

    CodingError(Kind kind, std::string path, std::string description);

    Kind kind() const noexcept { return m_kind; }
    const std::string& path() const noexcept { return m_path; }
    const std::string& description() const noexcept { return m_description; }

private:
    Kind m_kind;
    std::string m_path;
    std::string m_description;
};

const char* kindName(CodingError::Kind kind);

// Runs a strict reader and hands back its value, or its CodingError as a refusal with the same
// path and description: the one place a throwing reader meets the boundary.
template <class F>
auto decoding(F&& read) -> Decoded<std::remove_cvref_t<decltype(read())>>
{
    try {
        return read();
    } catch (const CodingError& e) {
        return refused(e.path(), e.description());
    }
}

// Paths: "" is the document itself; members join with ".", array elements with "[i]".
std::string memberPath(std::string_view parent, std::string_view key);
std::string elementPath(std::string_view parent, size_t index);

// ---- Parsing and printing ----

// Parses a whole document within the default limits (JsonLimits.h), or refuses it: a syntax error
// or a document over a limit, named in the refusal (never throws).
Decoded<Json> parse(const QByteArray& bytes);
Decoded<Json> parse(std::string_view text);
// The same within `limits`.
Decoded<Json> parse(const QByteArray& bytes, Limits limits);

// Pretty form: sorted keys, 2-space indent, one member per line, `"key" : value` (a blank on
// each side of the colon), empty containers as {} and []. No trailing newline.
// Throws CodingError(invalidValue) with the member's path when a number is not finite.
std::string pretty(const Json& value);
QByteArray prettyBytes(const Json& value);
// Compact form: no blanks, sorted keys. Same finite check.
std::string compact(const Json& value);
QByteArray compactBytes(const Json& value);

// Throws CodingError(invalidValue) at `path` when v is NaN or infinite.
void requireFinite(double v, std::string_view path);
// Walks a value and throws at the first non-finite number, naming its path.
void requireAllFinite(const Json& value, std::string_view path = {});

// ---- Dates: ISO 8601 internet date-time, UTC, whole seconds, "Z" ----

// "2026-03-01T12:34:56Z"; the fraction of a second is dropped (truncated), the zone is UTC.
std::string formatDate(const QDateTime& date);
// Strict: yyyy-MM-ddTHH:mm:ss followed by "Z" or a numeric offset "+hh:mm"/"-hh:mm"; no fraction,
// no lower-case letters, no blanks. Returns a UTC date or nullopt; nullopt as well when the offset
// moves the date out of years 1-9999, so every date read is one the writer writes readably.
std::optional<QDateTime> parseDate(std::string_view text);
// The date with its milliseconds dropped, in UTC (what a write/read round trip gives back).
QDateTime wholeSeconds(const QDateTime& date);

// ---- Strict value reads (throw CodingError with `path`) ----

template <class T>
struct Reader; // specialised below for the supported types

template <class T>
T read(const Json& value, std::string_view path)
{
    return Reader<T>::read(value, path);
}

template <>
struct Reader<int64_t> {
    static int64_t read(const Json& v, std::string_view path);
};
template <>
struct Reader<uint32_t> {
    static uint32_t read(const Json& v, std::string_view path);
};
template <>
struct Reader<int> {
    static int read(const Json& v, std::string_view path);
};
template <>
struct Reader<double> {
    static double read(const Json& v, std::string_view path);
};
template <>
struct Reader<bool> {
    static bool read(const Json& v, std::string_view path);
};
template <>
struct Reader<QString> {
    static QString read(const Json& v, std::string_view path);
};
template <>
struct Reader<std::string> {
    static std::string read(const Json& v, std::string_view path);
};
template <>
struct Reader<QStringList> {
    static QStringList read(const Json& v, std::string_view path);
};
template <>
struct Reader<QDateTime> {
    static QDateTime read(const Json& v, std::string_view path);
};
template <>
struct Reader<std::map<QString, double>> {
    static std::map<QString, double> read(const Json& v, std::string_view path);
};

// Reads one object's members, with paths for errors.
class ObjectReader {
public:
    // Throws CodingError(typeMismatch) when `value` is not an object.
    ObjectReader(const Json& value, std::string path);

    const Json& json() const { return *m_value; }
    const std::string& path() const { return m_path; }
    std::string pathOf(std::string_view key) const { return memberPath(m_path, key); }

    // The member, or nullptr when it is missing or null.
    const Json* find(std::string_view key) const;
    // The member; throws keyNotFound when missing, valueNotFound when null.
    const Json& require(std::string_view key) const;

    // Strict: required members must be present, non-null and of the type.
    template <class T>
    T required(std::string_view key) const
    {
        return read<T>(require(key), pathOf(key));
    }
    // Strict: missing or null gives nullopt; a value of another type throws.
    template <class T>
    std::optional<T> optional(std::string_view key) const
    {
        const Json* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        return read<T>(*v, pathOf(key));
    }
    // Lenient: missing, null, or a value of another type gives nullopt (service answers).
    template <class T>
    std::optional<T> lenient(std::string_view key) const
    {
        const Json* v = find(key);
        if (v == nullptr) {
            return std::nullopt;
        }
        try {
            return read<T>(*v, pathOf(key));
        } catch (const CodingError&) {
            return std::nullopt;
        }
    }
    // The member as an object reader (required).
    ObjectReader object(std::string_view key) const { return ObjectReader(require(key), pathOf(key)); }

private:
    const Json* m_value;
    std::string m_path;
};

// Lenient read of one member of any JSON value (not necessarily an object): nullopt when `object`
// is not an object, the key is missing or null, or the value has another type.
template <class T>
std::optional<T> lenientMember(const Json& object, std::string_view key)
{
    if (!object.is_object()) {
        return std::nullopt;
    }
    return ObjectReader(object, std::string()).lenient<T>(key);
}

// ---- Writing helpers ----

inline std::string toStd(const QString& s)
{
    return s.toStdString();
}
Json toJson(const QStringList& list);
// A number member; throws invalidValue at `path` when not finite.
Json finiteNumber(double v, std::string_view path);

} // namespace vornix::json

// `json = someQString` writes a string; reading a QString out of a Json goes through
// vornix::json::read<QString>, which reports paths.
namespace nlohmann {
template <>
struct adl_serializer<QString> {
    static void to_json(json& j, const QString& s) { j = s.toStdString(); }
    static void from_json(const json& j, QString& s) { s = QString::fromStdString(j.get<std::string>()); }
};
} // namespace nlohmann
