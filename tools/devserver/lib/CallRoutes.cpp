// Call links, meetings and the first-call claim.
#include "tools/devserver/lib/CallLinkDesk.h"
#include "tools/devserver/lib/DevServer.h"
#include "tools/devserver/lib/SignalingEndpoint.h"
#include "tools/devserver/lib/SignalingHub.h"

#include <QRegularExpression>

namespace vornix::devserver {

namespace {

// Must accept what newLinkCode draws: "ab12cd34" passes, while "AB12CD34" or a code of seven
// characters does not.
bool isLinkCode(const QString& code)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9a-z]{8}$"));
    return shape.match(code).hasMatch();
}

// html and head go into the page unescaped, so callers must pass finished markup.
DevResponse page(int status, const QByteArray& html, const QByteArray& head = {})
{
    DevResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Vornix</title>" + head + "</head><body>"
             + html + "</body></html>\n";
    return r;
}

} // namespace

void registerCallRoutes(DevServer& server)
{
    DevStore& store = server.store();
    // The server owns the desk as its QObject parent, so the handlers can hold the plain pointer.
    // Before this line has run, callLinkDesk() finds nothing.
    auto* desk = new CallLinkDesk(server);

    server.route("POST", QStringLiteral("/api/v1/call_links"), DevServer::Auth::Bearer,
                 [desk](DevRequest& req) { return desk->createLink(*req.userId); });

    // What a browser opens from a call's link: a page that hands the link to the app.
    server.route("GET", QStringLiteral("/j/<>"), DevServer::Auth::None, [&store](DevRequest& req) {
        const QString code = req.captures[0];
        // closed is not looked at here: a link whose call has ended still gets the page, and the
        // app's join then answers 410.
        const auto it = store.meetings().find(code);
        // Only a code of the link's shape ever reaches the page.
        if (!isLinkCode(code) || it == store.meetings().end() || !it->second.callLink) {
            return page(404, "<p>This link isn't a call.</p>");
        }
        // Lower-case letters and digits mean the same in a URL and in HTML, so the code needs no
        // escaping in either place.
        const QByteArray appLink = "vornix://meeting?slug=" + code.toLatin1();
        // The refresh opens the app at once, and the visible link remains for a browser that does
        // not follow it.
        DevResponse r = page(200,
                             "<p>Opening Vornix&hellip;</p><p><a id=\"open\" href=\"" + appLink
                                 + "\">Open the call in Vornix</a></p>",
                             "<meta http-equiv=\"refresh\" content=\"0; url=" + appLink + "\">");
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    });

    server.route("POST", QStringLiteral("/api/v1/me/first_call"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        Account& me = *store.account(*req.userId);
        // Read before the time is set. The first request gets true and records the time; later
        // ones get false and leave it unchanged.
        const bool first = !me.firstCallAt.has_value();
        if (first) {
            me.firstCallAt = store.now();
        }
        return DevResponse::json(200, Json{{"first", first}});
    });

    server.routeDeferred(
        "POST", QStringLiteral("/api/v1/meetings/<>/join"), DevServer::Auth::Bearer,
        [&server, &store, desk](DevRequest& req,
                                const std::shared_ptr<PendingResponse>& pending) -> std::optional<DevResponse> {
            auto it = store.meetings().find(req.captures[0]);
            if (it == store.meetings().end()) {
                return DevResponse::error(404, QStringLiteral("no meeting under that code"));
            }
            MeetingRecord& m = it->second;
            if (m.closed) {
                return DevResponse::error(410, QStringLiteral("the meeting has ended"));
            }
            const qint64 me = *req.userId;
            // A call link's members are those the hub reports, so m.peers and the seating below
            // serve the other meetings. The desk may return nullopt and answer through pending
            // later.
            if (m.callLink) {
                return desk->join(m, me, pending);
            }
            // Someone already seated passes the capacity test and is not added twice. With
            // capacity 2 and peers 7 and 9, user 9 gets the room again while 11 gets 409.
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
            // The seat lets the user's "room_ready" into a room that others already hold.
            if (SignalingHub* hub = signalingHub(server)) {
                hub->seat(m.sessionId, QString::number(me));
            }
            return DevResponse::json(
                200, Json{{"room_id", m.roomId}, {"session_id", m.sessionId.toStdString()}, {"peers", peers}});
        });
}

} // namespace vornix::devserver
