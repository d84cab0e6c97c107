#pragma once
// The records of a stored session log: its header (SessionLogMetadata) and the whole log
// (SessionLog). The same JSON form is used by the session files, "index.json" and the upload.
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/json/JsonCoding.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace vornix::events {

struct SessionLogMetadata {
    QString filename; // plain file name inside the session-log folder
    QDateTime startDate;
    std::optional<QDateTime> endDate; // last flush; absent until the first one
    QString role;                     // "host" or "viewer"
    QString localUserId;
    QString localUserName;
    std::optional<QString> peerId;
    std::optional<QString> peerName;
    std::optional<QString> sessionId;
    std::optional<QString> appVersion;
    int64_t eventCount = 0;                // events in the file at the last flush
    bool hasErrors = false;                // whether one of them is an `error` event
    std::optional<double> durationSeconds; // startDate to endDate

    template <class Self, class F>
    static void fields(Self& s, F&& f)
    {
        f("filename", s.filename);
        f("startDate", s.startDate);
        f("endDate", s.endDate);
        f("role", s.role);
        f("localUserId", s.localUserId);
        f("localUserName", s.localUserName);
        f("peerId", s.peerId);
        f("peerName", s.peerName);
        f("sessionId", s.sessionId);
        f("appVersion", s.appVersion);
        f("eventCount", s.eventCount);
        f("hasErrors", s.hasErrors);
        f("durationSeconds", s.durationSeconds);
    }

    // Keys equal the field names; absent optionals are left out. Throws json::CodingError.
    json::Json toJson(std::string_view path = {}) const;
    // Required: filename, startDate, role, localUserId, localUserName, eventCount, hasErrors.
    static SessionLogMetadata fromJsonOrThrow(const json::Json& value, std::string_view path = {});
};

struct SessionLog {
    SessionLogMetadata metadata;
    std::vector<SessionEvent> events;

    // {"events" : [...], "metadata" : {...}}. Throws json::CodingError.
    json::Json toJson() const;
    static SessionLog fromJsonOrThrow(const json::Json& value);
};

} // namespace vornix::events
