// Per-call metrics and session logs, kept in memory for tests and the console.
#include "Platform/Log.h"
#include "tools/devserver/lib/DevServer.h"

#include <QTextStream>

namespace vornix::devserver {

// Adds two bearer-authenticated POST routes that check a JSON body and keep it in the server's
// store. Metrics are appended, so repeated posts pile up, while session logs are keyed by user and
// name, so a repeat overwrites. Both handlers capture the store by reference, so it must outlive
// them.
void registerUploadRoutes(DevServer& server)
{
    DevStore& store = server.store();

    server.route("POST", QStringLiteral("/api/v1/session_metrics"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        auto body = req.jsonObject();
        if (!body || !jsonText(*body, "peer_id")) {
            return DevResponse::error(422, QStringLiteral("peer_id is required"));
        }
        (*body)["user_id"] = *req.userId;
        // The user_id set just above comes from the authenticated request and overwrites whatever
        // the client sent under that name.
        store.sessionMetrics().push_back(*body);
        return DevResponse::json(201, Json::object());
    });

    server.route("POST", QStringLiteral("/api/v1/session_logs"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        const auto body = req.jsonObject();
        // Each contains() must precede its lookup, because the body is const and a missing key
        // cannot be inserted. Empty arrays pass.
        if (!body || !body->contains("metadata") || !(*body)["metadata"].is_object() || !body->contains("events")
            || !(*body)["events"].is_array() || !body->contains("categories") || !(*body)["categories"].is_array()) {
            return DevResponse::error(422, QStringLiteral("metadata, events and categories are required"));
        }
        const Json& metadata = (*body)["metadata"];
        std::string key;
        // The filename wins over sessionId: with "a.log" and "s1" both present, the key is
        // "a.log".
        if (auto name = jsonText(metadata, "filename")) {
            key = name->toStdString();
        } else if (auto session = jsonText(metadata, "sessionId")) {
            key = session->toStdString();
        } else {
            return DevResponse::error(422, QStringLiteral("metadata needs a filename"));
        }
        // A log uploaded again (a partial one during the call, then the whole one) replaces it.
        store.sessionLogs()[{*req.userId, key}] = *body;
        vornix::platform::Log::print(QStringLiteral("[uploads] session log %1 (%2 events)")
                                         .arg(QString::fromStdString(key))
                                         .arg((*body)["events"].size()));
        return DevResponse::json(201, Json::object());
    });
}

} // namespace vornix::devserver
