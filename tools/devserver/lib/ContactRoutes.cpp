// Contacts, contact requests and e-mail invitations.
#include "tools/devserver/lib/DevServer.h"

#include <QUrl>

namespace vornix::devserver {

namespace {

// The least time between two mails for one request, as the resend route measures it from
// lastSentAt.
constexpr qint64 kResendIntervalSeconds = 60;

// The whole text has to be a number that fits: "12" gives 12, while "", "12a" and a number beyond
// 64 bits give nullopt. The routes treat that like an unknown id and answer 404.
std::optional<qint64> idOf(const QString& text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// Sends null for an empty text, so the app can tell a missing name or photo from a real value.
Json nullable(const QString& text)
{
    return text.isEmpty() ? Json(nullptr) : Json(text.toStdString());
}

// The same fallback as in the friends list of the account routes, so a person has one name in
// both.
QString displayName(const Account& a)
{
    return a.displayName.value_or(a.name());
}

} // namespace

// As in the account routes, the handlers count on Auth::Bearer for a userId whose account exists.
void registerContactRoutes(DevServer& server)
{
    DevStore& store = server.store();

    server.route("DELETE", QStringLiteral("/api/v1/contacts/<>"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        const auto other = idOf(req.captures[0]);
        Account& me = *store.account(*req.userId);
        // An id that can't be read and a user who is not a contact get the same 404, so disconnect
        // runs just for an existing contact.
        if (!other || me.contacts.count(*other) == 0) {
            return DevResponse::error(404, QStringLiteral("not a contact"));
        }
        store.disconnect(me.id, *other);
        return DevResponse::empty(204);
    });

    server.route("GET", QStringLiteral("/api/v1/contact_requests"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        const Account& me = *store.account(*req.userId);
        Json incoming = Json::array();
        Json outgoing = Json::array();
        for (const auto& [id, r] : store.contactRequests()) {
            // A request whose sender has no account any more is left out, since the incoming entry
            // is made up of the sender's details.
            const Account* sender = store.account(r.senderId);
            if (!sender) {
                continue;
            }
            // Requests are matched to their recipient by address and not by account id. One sent
            // to an address without an account therefore shows up as soon as an account with that
            // address exists.
            if (r.recipientEmail.compare(me.email, Qt::CaseInsensitive) == 0) {
                incoming.push_back(Json{{"id", r.id},
                                        {"token", r.token.toStdString()},
                                        {"sender", Json{{"name", displayName(*sender).toStdString()},
                                                        {"email", sender->email.toStdString()},
                                                        {"avatar_url", nullable(sender->avatarURL)}}}});
            } else if (r.senderId == me.id) {
                // There may be no account under the address yet. The entry then shows the name
                // stored with the request, or null if that is empty, and no photo.
                const Account* recipient = store.accountByEmail(r.recipientEmail);
                outgoing.push_back(
                    Json{{"id", r.id},
                         {"token", r.token.toStdString()},
                         {"recipient_name", nullable(recipient ? displayName(*recipient) : r.recipientName)},
                         {"recipient_email", r.recipientEmail.toStdString()},
                         {"recipient_avatar_url", nullable(recipient ? recipient->avatarURL : QString())},
                         {"resends_left", r.resendsLeft}});
            }
        }
        return DevResponse::json(200, Json{{"incoming", incoming}, {"outgoing", outgoing}});
    });

    server.route(
        "POST", QStringLiteral("/api/v1/contact_requests"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
            const auto body = req.jsonObject();
            // Trimmed first, so that spaces around the address don't get past the comparisons
            // below or into the stored request. A missing body or field leaves an empty text for
            // looksLikeEmail to judge.
            const QString email = body ? jsonText(*body, "email").value_or(QString()).trimmed() : QString();
            const QString firstName = body ? jsonText(*body, "first_name").value_or(QString()) : QString();
            Account& me = *store.account(*req.userId);
            if (!looksLikeEmail(email)) {
                return DevResponse::error(422, QStringLiteral("Enter a valid email address"));
            }
            if (email.compare(me.email, Qt::CaseInsensitive) == 0) {
                return DevResponse::error(422, QStringLiteral("That’s your own address"));
            }
            // An address without an account gives null here and goes on, since a request may be
            // sent to someone who has not signed up.
            if (const Account* other = store.accountByEmail(email); other && me.contacts.count(other->id) != 0) {
                return DevResponse::error(422, QStringLiteral("Already in your contacts"));
            }
            // Keeps one pending request per sender and address, ignoring case. Invitations are
            // found as well, because the invites route stores a request for each.
            for (const auto& [id, r] : store.contactRequests()) {
                if (r.senderId == me.id && r.recipientEmail.compare(email, Qt::CaseInsensitive) == 0) {
                    return DevResponse::error(422, QStringLiteral("You already sent a request to this address"));
                }
            }
            ContactRequestRecord& r = store.newContactRequest(me.id, email, firstName);
            // This mail carries neither token nor link, unlike the one for an invitation.
            MailMessage mail;
            mail.to = email;
            mail.subject = QStringLiteral("%1 wants to add you on Vornix").arg(displayName(me));
            store.deliver(mail);
            return DevResponse::json(201, Json{{"id", r.id}});
        });

    server.route("PATCH", QStringLiteral("/api/v1/contact_requests/<>"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     const auto id = idOf(req.captures[0]);
                     Account& me = *store.account(*req.userId);
                     // An id that can't be read is turned into end(), so the test below covers it
                     // together with an unknown one.
                     auto it = id ? store.contactRequests().find(*id) : store.contactRequests().end();
                     if (it == store.contactRequests().end()
                         || it->second.recipientEmail.compare(me.email, Qt::CaseInsensitive) != 0) {
                         return DevResponse::error(404, QStringLiteral("no such request"));
                     }
                     const auto body = req.jsonObject();
                     const QString status = body ? jsonText(*body, "status").value_or(QString()) : QString();
                     if (status != QLatin1String("accepted") && status != QLatin1String("declined")) {
                         return DevResponse::error(422, QStringLiteral("status must be accepted or declined"));
                     }
                     if (status == QLatin1String("accepted")) {
                         // Has to come before the erase, which destroys the record that senderId
                         // is read from. Declining skips this step and just removes the request,
                         // after which the sender may send a new one.
                         store.connect(it->second.senderId, me.id);
                     }
                     store.contactRequests().erase(it);
                     return DevResponse::json(200, Json{{"status", status.toStdString()}});
                 });

    server.route("DELETE", QStringLiteral("/api/v1/contact_requests/<>"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     const auto id = idOf(req.captures[0]);
                     auto it = id ? store.contactRequests().find(*id) : store.contactRequests().end();
                     // Cancelling is for the sender; the recipient declines through PATCH instead.
                     if (it == store.contactRequests().end() || it->second.senderId != *req.userId) {
                         return DevResponse::error(404, QStringLiteral("no such request"));
                     }
                     // A cancelled invitation's link closes with it.
                     for (auto& [token, invite] : store.invites()) {
                         // Requests and invitations hold no reference to each other, so the
                         // matching one is found by sender and address.
                         if (invite.senderId == it->second.senderId
                             && invite.email.compare(it->second.recipientEmail, Qt::CaseInsensitive) == 0) {
                             // Closed and not erased, so that opening the link later answers 410
                             // and not 404.
                             invite.closed = true;
                         }
                     }
                     // Comes last because the loop above still reads the request through it.
                     store.contactRequests().erase(it);
                     return DevResponse::empty(204);
                 });

    server.route("POST", QStringLiteral("/api/v1/contact_requests/<>/resend"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     const auto id = idOf(req.captures[0]);
                     auto it = id ? store.contactRequests().find(*id) : store.contactRequests().end();
                     if (it == store.contactRequests().end() || it->second.senderId != *req.userId) {
                         return DevResponse::error(404, QStringLiteral("no such request"));
                     }
                     ContactRequestRecord& r = it->second;
                     // Counted in whole seconds. After 45 seconds the answer is 429 with a
                     // retry_after of 15; from 60 on the resend goes ahead.
                     const qint64 since = r.lastSentAt.secsTo(store.now());
                     if (since < kResendIntervalSeconds) {
                         return DevResponse::json(429, Json{{"retry_after", kResendIntervalSeconds - since}});
                     }
                     // Tested after the interval, so a sender who is both too early and out of
                     // resends first gets the 429.
                     if (r.resendsLeft <= 0) {
                         return DevResponse::error(422, QStringLiteral("No resends left"));
                     }
                     --r.resendsLeft;
                     // Starts the interval again, so the next resend is measured from this one.
                     r.lastSentAt = store.now();
                     MailMessage mail;
                     mail.to = r.recipientEmail;
                     mail.subject = QStringLiteral("Reminder: a contact request on Vornix");
                     store.deliver(mail);
                     return DevResponse::json(200, Json{{"resends_left", r.resendsLeft}});
                 });

    server.route("POST", QStringLiteral("/api/v1/invites"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        const auto body = req.jsonObject();
        const QString email = body ? jsonText(*body, "email").value_or(QString()).trimmed() : QString();
        Account& me = *store.account(*req.userId);
        // A malformed address and the user's own get the same message here, while the contact
        // request route tells them apart.
        if (!looksLikeEmail(email) || email.compare(me.email, Qt::CaseInsensitive) == 0) {
            return DevResponse::error(422, QStringLiteral("Enter a valid email address"));
        }
        // An existing contact is 409 here but 422 in the contact request route, so a client has to
        // handle each route's own status.
        if (const Account* other = store.accountByEmail(email); other && me.contacts.count(other->id) != 0) {
            return DevResponse::error(409, QStringLiteral("Already in your contacts"));
        }
        for (const auto& [id, r] : store.contactRequests()) {
            if (r.senderId == me.id && r.recipientEmail.compare(email, Qt::CaseInsensitive) == 0) {
                return DevResponse::error(422, QStringLiteral("You already invited this address"));
            }
        }
        // The invitation is pending until accepted: it lists as an outgoing request with its resends.
        store.newContactRequest(me.id, email, QString());
        // Stored beside the request made just above. Sender and address are what ties the two
        // together: cancelling the request closes this invitation, and accepting the invitation
        // removes that request.
        InviteRecord& invite = store.newInvite(me.id, email);
        MailMessage mail;
        mail.to = email;
        mail.subject = QStringLiteral("%1 invited you to Vornix").arg(displayName(me));
        mail.token = invite.token;
        QUrl link;
        link.setScheme(QStringLiteral("vornix"));
        link.setHost(QStringLiteral("invite"));
        // The token in the query is what the accept route below looks the invitation up by.
        // FullyEncoded then escapes what a URL can't hold as it is.
        link.setQuery(QStringLiteral("token=") + invite.token);
        mail.link = link.toString(QUrl::FullyEncoded);
        store.deliver(mail);
        return DevResponse::json(201, Json::object());
    });

    server.route("POST", QStringLiteral("/api/v1/invites/<>/accept"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     auto it = store.invites().find(req.captures[0]);
                     if (it == store.invites().end()) {
                         return DevResponse::error(404, QStringLiteral("no such invitation"));
                     }
                     // Refers to the stored record and is no copy, so it must not be used after an
                     // erase from invites(). This route sets closed through the iterator because
                     // the reference is const.
                     const InviteRecord& invite = it->second;
                     Account& me = *store.account(*req.userId);
                     const Account* sender = store.account(invite.senderId);
                     if (!sender) {
                         return DevResponse::error(410, QStringLiteral("the invitation is closed"));
                     }
                     // Built ahead of the checks because both the 409 and the 200 answer name the
                     // sender.
                     const Json senderJson{{"first_name", sender->firstName.toStdString()}};
                     // Tested before closed on purpose: someone who opens an invitation again
                     // after accepting it gets 409 with the sender's name and not a bare 410.
                     if (me.contacts.count(sender->id) != 0) {
                         return DevResponse::json(409, Json{{"sender", senderJson}});
                     }
                     if (invite.closed) {
                         return DevResponse::error(410, QStringLiteral("the invitation is closed"));
                     }
                     if (invite.email.compare(me.email, Qt::CaseInsensitive) != 0) {
                         // Names the invited address, so the app can say which account the
                         // invitation is meant for. A closed invitation has already been answered
                         // above and does not get this far.
                         return DevResponse::json(403, Json{{"invited_email", invite.email.toStdString()}});
                     }
                     store.connect(sender->id, me.id);
                     // Closing keeps the record, so the token stays known but can't connect anyone
                     // again.
                     it->second.closed = true;
                     // The pending invitation is answered.
                     std::erase_if(store.contactRequests(), [&](const auto& entry) {
                         // Matches on sender and address, the same pair the cancel route uses.
                         // Left in place, the request would go on showing as pending between two
                         // people who are now contacts.
                         return entry.second.senderId == sender->id
                                && entry.second.recipientEmail.compare(invite.email, Qt::CaseInsensitive) == 0;
                     });
                     return DevResponse::json(200, Json{{"sender", senderJson}});
                 });
}

} // namespace vornix::devserver
