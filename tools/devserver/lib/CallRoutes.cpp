// Call links, meetings and the first-call claim.
#include "tools/devserver/lib/DevServer.h"

namespace vornix::devserver {

void registerCallRoutes(DevServer& server)
{
    DevStore& store = server.store();

    server.route("POST", QStringLiteral("/api/v1/call_links"), DevServer::Auth::Bearer,
                 [&server, &store](DevRequest& req) {
                     const Account& me = *store.account(*req.userId);
                     if (!me.callLinksEnabled) {
                         return DevResponse::error(403, QStringLiteral("Call links are turned off for this account"));
                     }
                     if (!server.callOf(me.id)) {
                         return DevResponse::error(409, QStringLiteral("You are not in a call"));
                     }
                     const QString code = DevStore::randomToken(6);
                     const QString url = server.baseURL() + QStringLiteral("/j/") + code;
                     return DevResponse::json(200, Json{{"url", url.toStdString()}, {"code", code.toStdString()}});
                 });

    server.route("POST", QStringLiteral("/api/v1/me/first_call"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        Account& me = *store.account(*req.userId);
        const bool first = !me.firstCallAt.has_value();
        if (first) {
            me.firstCallAt = store.now();
        }
        return DevResponse::json(200, Json{{"first", first}});
    });

    server.route("POST", QStringLiteral("/api/v1/meetings/<>/join"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     auto it = store.meetings().find(req.captures[0]);
                     if (it == store.meetings().end()) {
                         return DevResponse::error(404, QStringLiteral("no meeting under that code"));
                     }
                     MeetingRecord& m = it->second;
                     if (m.closed) {
                         return DevResponse::error(410, QStringLiteral("the meeting has ended"));
                     }
                     const qint64 me = *req.userId;
                     const bool seated = std::find(m.peers.begin(), m.peers.end(), me) != m.peers.end();
                     if (!seated && static_cast<int>(m.peers.size()) >= m.capacity) {
                         return DevResponse::json(409, Json{{"code", "room_full"}, {"error", "The call is full"}});
                     }
                     Json peers = Json::array();
                     for (qint64 p : m.peers) {
                         if (p != me) {
                             peers.push_back(QString::number(p).toStdString());
                         }
                     }
                     if (!seated) {
                         m.peers.push_back(me);
                     }
                     return DevResponse::json(
                         200, Json{{"room_id", m.roomId}, {"session_id", m.sessionId.toStdString()}, {"peers", peers}});
                 });
}

} // namespace vornix::devserver
