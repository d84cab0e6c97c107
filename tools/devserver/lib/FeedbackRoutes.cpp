// Feedback notes and call ratings: checked, kept in memory for tests and the console, and listed
// at /dev/feedbacks. A note's words are the user's own: only its id, kind and rating are printed.
#include "Platform/Log.h"
#include "tools/devserver/lib/DevServer.h"

namespace vornix::devserver {

namespace {

// Why a note is refused, or empty when it is acceptable.
QString refusal(const Json& note)
{
    const auto kind = jsonText(note, "kind");
    if (!kind || kind->isEmpty())
        return QStringLiteral("kind is required");
    if (note.contains("body") && !note["body"].is_string())
        return QStringLiteral("body must be text");
    if (note.contains("rating")) {
        const Json& rating = note["rating"];
        if (!rating.is_number_integer() || rating.get<qint64>() < 1 || rating.get<qint64>() > 5)
            return QStringLiteral("rating must be a whole number from 1 to 5");
    }
    for (const char* key : {"call_id", "session_id"}) {
        if (note.contains(key) && !note[key].is_string())
            return QStringLiteral("%1 must be text").arg(QLatin1String(key));
    }
    if (note.contains("metadata") && !note["metadata"].is_object())
        return QStringLiteral("metadata must be an object");
    return {};
}

} // namespace

void registerFeedbackRoutes(DevServer& server)
{
    DevStore& store = server.store();

    server.route("POST", QStringLiteral("/api/v1/feedbacks"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        auto note = req.jsonObject();
        if (!note)
            return DevResponse::error(422, QStringLiteral("kind is required"));
        if (const QString why = refusal(*note); !why.isEmpty())
            return DevResponse::error(422, why);
        const std::string id = "fb-" + std::to_string(store.feedbacks().size() + 1);
        (*note)["id"] = id;
        (*note)["user_id"] = *req.userId;
        store.feedbacks().push_back(*note);
        QString line =
            QStringLiteral("[feedback] %1 kind=%2").arg(QString::fromStdString(id), *jsonText(*note, "kind"));
        if (note->contains("rating"))
            line += QStringLiteral(" rating=%1").arg((*note)["rating"].get<qint64>());
        vornix::platform::Log::print(line);
        return DevResponse::json(201, Json{{"id", id}});
    });

    // Newest last; ?kind=<kind> narrows the list.
    server.route("GET", QStringLiteral("/dev/feedbacks"), DevServer::Auth::None, [&store](DevRequest& req) {
        const QString kind = req.query.queryItemValue(QStringLiteral("kind"), QUrl::FullyDecoded);
        Json notes = Json::array();
        for (const Json& note : store.feedbacks()) {
            if (kind.isEmpty() || jsonText(note, "kind") == kind)
                notes.push_back(note);
        }
        return DevResponse::json(200, Json{{"feedbacks", notes}});
    });
}

} // namespace vornix::devserver
