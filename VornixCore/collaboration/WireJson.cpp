/*
 * Parses received frames, writes outgoing objects and reads their members strictly. Failures
 * travel in two ways: parseObject() and write() return them, while the member readers throw a
 * CodingError, so those must run inside a wrapper such as json::decoding. A value normally goes
 * from member(), which has ruled out missing and null, to a typed reader that checks its kind;
 * both are given the path, so that the error names the place.
 */
#include "VornixCore/collaboration/WireJson.h"

namespace vornix::collaboration::wire {

json::Decoded<Json> parseObject(const QByteArray& frame)
{
    // A frame of exactly 262144 bytes still passes.
    if (frame.size() > maxFrameBytes) {
        return json::refusedDocument(json::Refusal::tooLarge);
    }
    auto parsed = json::parse(frame, json::Limits{});
    if (!parsed) {
        return parsed.refusal();
    }
    if (!parsed->is_object()) {
        return json::refused(std::string(), "not a JSON object");
    }
    return std::move(*parsed);
}

namespace {

bool allFinite(const OrderedJson& v)
{
    // Only floating-point values can be infinite or NaN; integers, texts, booleans and null fall
    // through to true.
    if (v.is_number_float()) {
        return std::isfinite(v.get<double>());
    }
    if (v.is_structured()) {
        for (const auto& child : v) {
            if (!allFinite(child)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

std::optional<QByteArray> write(const OrderedJson& object)
{
    // The library would write a non-finite number as null without any error, and member() on the
    // reading side would then fail with valueNotFound.
    if (!allFinite(object)) {
        return std::nullopt;
    }
    // Texts come from QString, whose UTF-8 is always well formed; strict keeps it that way.
    const std::string text = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

void typeMismatch(std::string_view path, const char* expected, const Json& found)
{
    throw json::CodingError(json::CodingError::Kind::typeMismatch, std::string(path),
                            std::string("Expected ") + expected + " but found " + found.type_name() + ".");
}

void dataCorrupted(std::string_view path, const std::string& description)
{
    throw json::CodingError(json::CodingError::Kind::dataCorrupted, std::string(path), description);
}

const Json& member(const Json& object, std::string_view key, std::string_view objectPath)
{
    const std::string path = json::memberPath(objectPath, key);
    const auto it = object.find(key);
    if (it == object.end()) {
        throw json::CodingError(json::CodingError::Kind::keyNotFound, path,
                                "No value for key \"" + std::string(key) + "\".");
    }
    if (it->is_null()) {
        throw json::CodingError(json::CodingError::Kind::valueNotFound, path,
                                "Null value for key \"" + std::string(key) + "\".");
    }
    // The reference points into the object, so it must not outlive it.
    return *it;
}

// Missing and null both give a null pointer, so callers cannot tell them apart. The pointer is
// valid only as long as the object.
const Json* optionalMember(const Json& object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

double readNumber(const Json& v, std::string_view path)
{
    if (!v.is_number()) {
        typeMismatch(path, "a number", v);
    }
    const double d = v.get<double>();
    // An exponent past the double range parses as an infinity; no member here can hold one.
    if (!std::isfinite(d)) {
        dataCorrupted(path, "Number " + v.dump() + " is not finite.");
    }
    return d;
}

bool readBool(const Json& v, std::string_view path)
{
    // Nothing is converted: 0, 1 and the text "true" are all refused.
    if (!v.is_boolean()) {
        typeMismatch(path, "a boolean", v);
    }
    return v.get<bool>();
}

QString readString(const Json& v, std::string_view path)
{
    if (!v.is_string()) {
        typeMismatch(path, "a string", v);
    }
    return QString::fromStdString(v.get_ref<const std::string&>());
}

} // namespace vornix::collaboration::wire
