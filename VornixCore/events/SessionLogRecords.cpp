/*
 * Turns a session log and its header into JSON and back. The header goes through the generic
 * record coder, driven by its fields() list, while the whole log is put together by hand so that
 * each event is coded under its own path. Coding errors are not caught here and reach the caller.
 */
#include "VornixCore/events/SessionLogRecords.h"

#include "VornixCore/events/FieldCoding.h"
#include "VornixCore/events/SessionEventCoding.h"

namespace vornix::events {

using json::Json;

Json SessionLogMetadata::toJson(std::string_view path) const
{
    return coding::encodeRecord(*this, path);
}

SessionLogMetadata SessionLogMetadata::fromJsonOrThrow(const Json& value, std::string_view path)
{
    return coding::decodeRecordOrThrow<SessionLogMetadata>(value, path);
}

Json SessionLog::toJson() const
{
    Json list = Json::array();
    for (size_t i = 0; i < events.size(); ++i) {
        list.push_back(encodeEvent(events[i], json::elementPath("events", i)));
    }
    Json out = Json::object();
    out["events"] = std::move(list);
    out["metadata"] = metadata.toJson("metadata");
    return out;
}

SessionLog SessionLog::fromJsonOrThrow(const Json& value)
{
    const json::ObjectReader r(value, std::string());
    SessionLog log;
    log.metadata = SessionLogMetadata::fromJsonOrThrow(r.require("metadata"), "metadata");
    const Json& list = r.require("events");
    if (!list.is_array()) {
        throw json::CodingError(json::CodingError::Kind::typeMismatch, "events",
                                std::string("Expected to decode Array<Any> but found ") + list.type_name() + ".");
    }
    log.events.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        // One event that cannot be decoded fails the whole log, unlike the store's index, where a
        // bad entry drops only itself.
        log.events.push_back(decodeEventOrThrow(list[i], json::elementPath("events", i)));
    }
    return log;
}

} // namespace vornix::events
