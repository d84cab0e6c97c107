// Routes of the development service itself: the mailbox that tests read and profile photos.
#include "tools/devserver/lib/DevServer.h"

namespace vornix::devserver {

void registerDevelopmentRoutes(DevServer& server)
{
    DevStore& store = server.store();

    // ?to=<address> narrows the list to one recipient; newest last.
    server.route("GET", QStringLiteral("/dev/mailbox"), DevServer::Auth::None, [&store](DevRequest& req) {
        const QString to = req.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded);
        Json messages = Json::array();
        for (const MailMessage& m : store.mailbox()) {
            if (to.isEmpty() || m.to.compare(to, Qt::CaseInsensitive) == 0) {
                messages.push_back(m.toJson());
            }
        }
        return DevResponse::json(200, Json{{"messages", messages}});
    });

    server.route("GET", QStringLiteral("/dev/avatars/<>"), DevServer::Auth::None, [&store](DevRequest& req) {
        bool ok = false;
        const qint64 id = req.captures[0].toLongLong(&ok);
        const Account* account = ok ? store.account(id) : nullptr;
        if (!account || account->avatarJpeg.isEmpty()) {
            return DevResponse::error(404, QStringLiteral("no photo"));
        }
        DevResponse r;
        r.body = account->avatarJpeg;
        r.contentType = "image/jpeg";
        return r;
    });
}

} // namespace vornix::devserver
