#pragma once
// Per-type JSON coding of the labelled values of event kinds and snapshot records, used by the
// generic record codecs (each record lists its fields once; these write and read one field).
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/json/JsonCoding.h"

#include <type_traits>

namespace vornix::events::coding {

using json::Json;

template <class T>
struct IsOptional : std::false_type {
};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
};

template <class T>
concept NestedEnum = requires
{
    EnumNames<T>::names;
};

template <class T>
Json encodeValue(const T& v, std::string_view path)
{
    if constexpr (std::is_same_v<T, double>) {
        return json::finiteNumber(v, path);
    } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, bool>) {
        return Json(v);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return Json(static_cast<uint64_t>(v));
    } else if constexpr (std::is_same_v<T, QString>) {
        return Json(v.toStdString());
    } else if constexpr (std::is_same_v<T, QStringList>) {
        return json::toJson(v);
    } else if constexpr (std::is_same_v<T, QDateTime>) {
        return Json(json::formatDate(v));
    } else if constexpr (std::is_same_v<T, std::map<QString, double>>) {
        Json out = Json::object();
        for (const auto& [k, d] : v) {
            const std::string key = k.toStdString();
            out[key] = json::finiteNumber(d, json::memberPath(path, key));
        }
        return out;
    } else if constexpr (NestedEnum<T>) {
        return Json(std::string(rawValue(v)));
    } else {
        return v.toJson(path); // snapshot records
    }
}

template <class T>
T decodeValueOrThrow(const Json& v, std::string_view path)
{
    if constexpr (NestedEnum<T>) {
        const std::string text = json::read<std::string>(v, path);
        auto e = fromRawValue<T>(text);
        if (!e) {
            throw json::CodingError(json::CodingError::Kind::dataCorrupted, std::string(path),
                                    "Cannot initialize from invalid String value " + text);
        }
        return *e;
    } else if constexpr (std::is_same_v<T, QualitySnapshotData> || std::is_same_v<T, AudioSnapshotData>) {
        return T::fromJsonOrThrow(v, path);
    } else {
        return json::read<T>(v, path);
    }
}

// Writes one field into obj; an absent optional writes nothing (never null).
template <class T>
void encodeMember(Json& obj, const char* key, const T& field, std::string_view parentPath)
{
    if constexpr (IsOptional<T>::value) {
        if (field) {
            encodeMember(obj, key, *field, parentPath);
        }
    } else {
        obj[key] = encodeValue(field, json::memberPath(parentPath, key));
    }
}

// Reads one field; required fields must be present and non-null, optional ones may be missing or null.
template <class T>
void decodeMemberOrThrow(const json::ObjectReader& r, const char* key, T& field)
{
    if constexpr (IsOptional<T>::value) {
        const Json* v = r.find(key);
        if (v == nullptr) {
            field.reset();
        } else {
            field = decodeValueOrThrow<typename T::value_type>(*v, r.pathOf(key));
        }
    } else {
        field = decodeValueOrThrow<T>(r.require(key), r.pathOf(key));
    }
}

// A record with a static fields(self, f) visitor, as one JSON object.
template <class R>
Json encodeRecord(const R& record, std::string_view path)
{
    Json obj = Json::object();
    R::fields(record, [&](const char* key, const auto& field) { encodeMember(obj, key, field, path); });
    return obj;
}

template <class R>
R decodeRecordOrThrow(const Json& value, std::string_view path)
{
    const json::ObjectReader r(value, std::string(path));
    R record{};
    R::fields(record, [&](const char* key, auto& field) { decodeMemberOrThrow(r, key, field); });
    return record;
}

} // namespace vornix::events::coding
