#include "VornixCore/events/SessionLogRecords.h"

#include "VornixCore/events/SessionEventCoding.h"

namespace vornix::events {

using json::Json;

Json SessionLogMetadata::toJson(std::string_view path) const
{
    Json out = Json::object();
    out["filename"] = filename;
    out["startDate"] = json::formatDate(startDate);
    if (endDate) {
        out["endDate"] = json::formatDate(*endDate);
    }
    out["role"] = role;
    out["localUserId"] = localUserId;
    out["localUserName"] = localUserName;
    if (peerId) {
        out["peerId"] = *peerId;
    }
    if (peerName) {
        out["peerName"] = *peerName;
    }
    if (sessionId) {
        out["sessionId"] = *sessionId;
    }
    if (appVersion) {
        out["appVersion"] = *appVersion;
    }
    out["eventCount"] = eventCount;
    out["hasErrors"] = hasErrors;
    if (durationSeconds) {
        out["durationSeconds"] = json::finiteNumber(*durationSeconds, json::memberPath(path, "durationSeconds"));
    }
    return out;
}

SessionLogMetadata SessionLogMetadata::fromJson(const Json& value, std::string_view path)
{
    const json::ObjectReader r(value, std::string(path));
    SessionLogMetadata m;
    m.filename = r.required<QString>("filename");
    m.startDate = r.required<QDateTime>("startDate");
    m.endDate = r.optional<QDateTime>("endDate");
    m.role = r.required<QString>("role");
    m.localUserId = r.required<QString>("localUserId");
    m.localUserName = r.required<QString>("localUserName");
    m.peerId = r.optional<QString>("peerId");
    m.peerName = r.optional<QString>("peerName");
    m.sessionId = r.optional<QString>("sessionId");
    m.appVersion = r.optional<QString>("appVersion");
    m.eventCount = r.required<int64_t>("eventCount");
    m.hasErrors = r.required<bool>("hasErrors");
    m.durationSeconds = r.optional<double>("durationSeconds");
    return m;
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

SessionLog SessionLog::fromJson(const Json& value)
{
    const json::ObjectReader r(value, std::string());
    SessionLog log;
    log.metadata = SessionLogMetadata::fromJson(r.require("metadata"), "metadata");
    const Json& list = r.require("events");
    if (!list.is_array()) {
        throw json::CodingError(json::CodingError::Kind::typeMismatch, "events",
                                std::string("Expected to decode Array<Any> but found ") + list.type_name() + ".");
    }
    log.events.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        log.events.push_back(decodeEvent(list[i], json::elementPath("events", i)));
    }
    return log;
}

} // namespace vornix::events
