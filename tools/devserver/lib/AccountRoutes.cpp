// The signed-in account: profile, photo, password, two-factor sign-in, contact list and relay
// credentials.
#include "tools/devserver/lib/DevCrypto.h"
#include "tools/devserver/lib/DevServer.h"

#include <QRandomGenerator>

namespace vornix::devserver {

namespace {

// 5 * 1024 * 1024 is 5,242,880 bytes. The avatar route refuses what is larger, so a photo of
// exactly this size still passes.
constexpr qint64 kMaxAvatarBytes = 5 * 1024 * 1024;
constexpr int kBackupCodeCount = 10;

// The caller puts the result in place of the account's whole list, so asking for new codes drops
// those left over from before.
QStringList newBackupCodes()
{
    QStringList codes;
    for (int i = 0; i < kBackupCodeCount; ++i) {
        codes << DevStore::randomDigits(8);
    }
    return codes;
}

// Starting from Json::array() makes an empty list come out as [] and not as null.
Json textList(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

// The body of a multipart/form-data request's part named `name`; nullopt when absent.
std::optional<QByteArray> multipartPart(const QByteArray& contentType, const QByteArray& body, const QByteArray& name)
{
    // "boundary=" is 9 characters long, hence b + 9 below. The boundary is read up to the end of
    // the header, so it has to be the last parameter: "multipart/form-data; boundary=abc" gives
    // "abc".
    const qsizetype b = contentType.indexOf("boundary=");
    if (!contentType.trimmed().startsWith("multipart/form-data") || b < 0) {
        return std::nullopt;
    }
    QByteArray boundary = contentType.mid(b + 9).trimmed();
    // The size test keeps a lone quote mark from counting as both the opening and the closing one.
    if (boundary.startsWith('"') && boundary.endsWith('"') && boundary.size() >= 2) {
        boundary = boundary.mid(1, boundary.size() - 2);
    }
    // With an empty boundary the delimiter would be just "--", which ordinary bytes of the body
    // can contain.
    if (boundary.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        // On each turn pos stands on the dashes of a delimiter. With boundary "abc" the delimiter
        // "--abc" is 5 bytes, so at pos 0 the part's headers start at 7, past the line break.
        const qsizetype headersStart = pos + delimiter.size() + 2; // CR LF
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", headersStart);
        // After the last part comes "--abc--" with no blank line behind it, so a search for an
        // absent part normally ends here.
        if (headersEnd < 0) {
            return std::nullopt;
        }
        // The line break before a delimiter belongs to the delimiter. Searching for both together
        // keeps those two bytes out of the part, which matters for binary data such as a photo.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        if (next < 0) {
            return std::nullopt;
        }
        const QByteArray headers = body.mid(headersStart, headersEnd - headersStart);
        if (headers.contains("name=\"" + name + "\"")) {
            // With headersEnd at 60 and next at 164 this returns the 100 bytes from 64 on. A part
            // without content gives an empty array, not nullopt, so callers test for both.
            return body.mid(headersEnd + 4, next - headersEnd - 4);
        }
        // Skipping the two bytes of the line break puts pos back on the dashes, as the top of the
        // loop expects.
        pos = body.indexOf(delimiter, next + 2);
    }
    return std::nullopt;
}

// How long after two-factor is turned on its first set of backup codes may be fetched without a
// credential.
constexpr qint64 kFirstCodesWindowSeconds = 10 * 60;

// Confirmation of a security change by the password, a code of the authenticator not used before,
// or an unused backup code (used up). 422 when none is given or the one given is not accepted.
std::optional<DevResponse> reauthenticate(DevStore& store, Account& account, const DevRequest& req)
{
    // The result is the refusal: an empty optional means confirmed, and callers return whatever
    // response they get.
    const auto body = req.jsonObject();
    if (!body) {
        return DevResponse::error(400, QStringLiteral("expected a JSON object"));
    }
    const QString password = jsonText(*body, "current_password").value_or(QString());
    const QString code = jsonText(*body, "code").value_or(QString());
    // An account without a password can't be confirmed by sending an empty one. A right password
    // returns before the code is looked at, so a backup code sent along with it is not used up.
    if (!password.isEmpty() && !account.password.isEmpty() && password == account.password) {
        return std::nullopt;
    }
    if (account.takeSecondFactor(code, store.now())) {
        return std::nullopt;
    }
    return DevResponse::error(422, QStringLiteral("Enter your password or an authentication code to confirm"));
}

// The first set of backup codes right after two-factor was turned on: asked without a credential,
// granted once and only within the window.
bool takeFirstCodes(DevStore& store, Account& account, const DevRequest& req)
{
    const auto body = req.jsonObject();
    // The keys count even when their values are empty or null. Such a request leaves the window as
    // it is and goes on to reauthenticate.
    if (!body || body->contains("current_password") || body->contains("code") || !account.firstCodesDueUntil) {
        return false;
    }
    // The last second of the window still counts. The comparison has to come before the reset,
    // which clears the time, and the reset happens for a late request too, so the next one needs a
    // credential.
    const bool due = store.now() <= *account.firstCodesDueUntil;
    account.firstCodesDueUntil.reset();
    return due;
}

} // namespace

// The handlers keep a reference to the server's store, so it must live as long as the routes. They
// also rely on Auth::Bearer having set req.userId to an account the store holds, since they
// dereference both without a test.
void registerAccountRoutes(DevServer& server)
{
    DevStore& store = server.store();

    server.route("GET", QStringLiteral("/api/v1/me"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        Account& me = *store.account(*req.userId);
        Json body = me.profile();
        // The count is added on top of profile(), which the PATCH route below returns as it is. It
        // counts ids, so it can exceed the length of the friends list, which leaves out ids
        // without an account.
        body["contacts_count"] = me.contacts.size();
        return DevResponse::json(200, body);
    });

    server.route("PATCH", QStringLiteral("/api/v1/me"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        // A body that is not a JSON object leaves all three texts empty and gets the same 422 as a
        // missing field. Nothing is written until all three are there, so a profile is not half
        // updated.
        const auto body = req.jsonObject();
        const auto first = body ? jsonText(*body, "first_name") : std::nullopt;
        const auto last = body ? jsonText(*body, "last_name") : std::nullopt;
        const auto display = body ? jsonText(*body, "display_name") : std::nullopt;
        if (!first || !last || !display) {
            return DevResponse::error(422, QStringLiteral("first_name, last_name and display_name are required texts"));
        }
        Account& me = *store.account(*req.userId);
        me.firstName = first->trimmed();
        me.lastName = last->trimmed();
        // A blank display name removes it, so that the friends list falls back on name(): "  "
        // becomes nullopt, " Ann " becomes "Ann".
        me.displayName = display->trimmed().isEmpty() ? std::nullopt : std::optional<QString>(display->trimmed());
        store.announceProfileChange(me.id);
        return DevResponse::json(200, me.profile());
    });

    server.route("PATCH", QStringLiteral("/api/v1/me/avatar"), DevServer::Auth::Bearer,
                 [&server, &store](DevRequest& req) {
                     const auto image = multipartPart(req.contentType, req.body, "profile_image");
                     if (!image || image->isEmpty()) {
                         return DevResponse::error(422, QStringLiteral("profile_image is required"));
                     }
                     // The limit applies to the photo taken out of the body, so the multipart
                     // wrapping around it does not count.
                     if (image->size() > kMaxAvatarBytes) {
                         return DevResponse::error(413, QStringLiteral("the photo is too large"));
                     }
                     Account& me = *store.account(*req.userId);
                     me.avatarJpeg = *image;
                     // The path stays the same for an account, so the random v, 0 to 999999, is
                     // what makes the address differ after an upload. A cache that goes by the
                     // whole address then fetches the new photo.
                     me.avatarURL = QStringLiteral("%1/dev/avatars/%2?v=%3")
                                        .arg(server.baseURL())
                                        .arg(me.id)
                                        .arg(QRandomGenerator::global()->bounded(1000000));
                     store.announceProfileChange(me.id);
                     return DevResponse::json(200, Json{{"avatar_url", me.avatarURL.toStdString()}});
                 });

    server.route("PATCH", QStringLiteral("/api/v1/me/password"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        const auto body = req.jsonObject();
        if (!body) {
            return DevResponse::error(400, QStringLiteral("expected a JSON object"));
        }
        Account& me = *store.account(*req.userId);
        // Missing texts become empty and fall to the checks below: without new_password the length
        // check refuses, without the confirmation the comparison does. An account that has no
        // password yet skips the check of the current one.
        const QString current = jsonText(*body, "current_password").value_or(QString());
        const QString next = jsonText(*body, "new_password").value_or(QString());
        const QString confirmation = jsonText(*body, "new_password_confirmation").value_or(QString());
        // A refused current password is 422: 401 would say the session itself is no longer valid.
        if (!me.password.isEmpty() && current != me.password) {
            return DevResponse::error(422, QStringLiteral("The current password is not right"));
        }
        // size() counts UTF-16 units, so a character outside the basic plane, such as most emoji,
        // counts as two.
        if (next.size() < 8) {
            return DevResponse::error(422, QStringLiteral("The new password needs at least 8 characters"));
        }
        if (next != confirmation) {
            return DevResponse::error(422, QStringLiteral("The passwords do not match"));
        }
        me.password = next;
        return DevResponse::json(200, Json::object());
    });

    server.route(
        "POST", QStringLiteral("/api/v1/me/two_factor/setup"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
            // Setup does not turn anything on. It fills pendingOtpSecret, which the enable route
            // makes the real secret once a code proves that the authenticator has it. Calling
            // setup again replaces the pending secret, so codes from the earlier one no longer
            // fit.
            Account& me = *store.account(*req.userId);
            if (me.otpEnabled) {
                return DevResponse::error(422, QStringLiteral("Two-factor authentication is already on"));
            }
            // The array starts uninitialised and the loop fills each byte with 0 to 255. Base32
            // holds 5 bits a character, so the 160 bits become 32 characters with no padding.
            QByteArray key(20, Qt::Uninitialized);
            for (auto& c : key) {
                c = static_cast<char>(QRandomGenerator::system()->bounded(256));
            }
            me.pendingOtpSecret = base32Encode(key);
            // Both values go into one arg() call on purpose. A plus sign in the address is encoded
            // as "%2B", and a second, chained arg() would take its "%2" for a place marker and put
            // the secret there.
            const QString uri = QStringLiteral("otpauth://totp/Vornix:%1?secret=%2&issuer=Vornix")
                                    .arg(QString::fromLatin1(QUrl::toPercentEncoding(me.email)), me.pendingOtpSecret);
            // No QR encoder here: the sheet shows a placeholder and the secret can be typed in.
            const QString svg = QStringLiteral(
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"160\"><rect width=\"160\" "
                "height=\"160\" fill=\"#fff\" stroke=\"#000\"/><text x=\"80\" y=\"84\" font-size=\"12\" "
                "text-anchor=\"middle\">enter the secret</text></svg>");
            return DevResponse::json(200, Json{{"secret", me.pendingOtpSecret.toStdString()},
                                               {"provisioning_uri", uri.toStdString()},
                                               {"qr_code_svg", svg.toStdString()}});
        });

    server.route("POST", QStringLiteral("/api/v1/me/two_factor/enable"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     Account& me = *store.account(*req.userId);
                     const auto body = req.jsonObject();
                     const QString code = body ? jsonText(*body, "code").value_or(QString()) : QString();
                     // Without a setup before it there is no secret to check against, and the
                     // answer is the same 422 as for a wrong code.
                     const auto step = me.pendingOtpSecret.isEmpty() ? std::nullopt
                                                                     : totpStep(me.pendingOtpSecret, code, store.now());
                     if (!step) {
                         return DevResponse::error(422, QStringLiteral("That code didn’t work. Try again."));
                     }
                     me.otpSecret = me.pendingOtpSecret;
                     // Clearing the pending secret means that a repeated enable fails until a new
                     // setup has run.
                     me.pendingOtpSecret.clear();
                     me.otpEnabled = true;
                     // The step of the code just accepted is kept as the last one used, so the
                     // record starts with this code and not with the next sign-in.
                     me.lastOtpStep = *step;
                     // The codes come with the first backup-codes request, which may come without a
                     // credential for a short while.
                     me.backupCodes.clear();
                     // Turned on at 12:00:00, the window lasts until 12:10:00. takeFirstCodes
                     // reads this time and clears it.
                     me.firstCodesDueUntil = store.now().addSecs(kFirstCodesWindowSeconds);
                     return DevResponse::json(200, Json::object());
                 });

    server.route("DELETE", QStringLiteral("/api/v1/me/two_factor/disable"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     Account& me = *store.account(*req.userId);
                     // Tested before the credential, so a request that is refused here does not
                     // cost a backup code.
                     if (!me.otpEnabled) {
                         return DevResponse::error(403, QStringLiteral("Two-factor authentication is off"));
                     }
                     if (auto refusal = reauthenticate(store, me, req)) {
                         return *refusal;
                     }
                     me.otpEnabled = false;
                     me.otpSecret.clear();
                     // -1 lies below any real time step, so a later setup starts with no step
                     // used. pendingOtpSecret needs no clearing: enable emptied it, and setup
                     // refuses while two-factor is on.
                     me.lastOtpStep = -1;
                     me.firstCodesDueUntil.reset();
                     me.backupCodes.clear();
                     return DevResponse::json(200, Json::object());
                 });

    server.route("POST", QStringLiteral("/api/v1/me/two_factor/backup_codes"), DevServer::Auth::Bearer,
                 [&store](DevRequest& req) {
                     Account& me = *store.account(*req.userId);
                     if (!me.otpEnabled) {
                         return DevResponse::error(403, QStringLiteral("Two-factor authentication is off"));
                     }
                     // The order matters: a request without a credential would be refused by
                     // reauthenticate, so the window is tried first.
                     if (!takeFirstCodes(store, me, req)) {
                         if (auto refusal = reauthenticate(store, me, req)) {
                             return *refusal;
                         }
                     }
                     me.backupCodes = newBackupCodes();
                     // takeFirstCodes leaves the window open when the request carried a
                     // credential. Closing it here keeps a later request without one from
                     // replacing the codes just handed out.
                     me.firstCodesDueUntil.reset();
                     return DevResponse::json(200, Json{{"backup_codes", textList(me.backupCodes)}});
                 });

    server.route("GET", QStringLiteral("/api/v1/friends"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        Json list = Json::array();
        for (qint64 id : store.account(*req.userId)->contacts) {
            // An id whose account the store no longer finds is left out of the list without
            // failing the request.
            if (const Account* c = store.account(id)) {
                list.push_back(
                    Json{{"id", c->id},
                         {"name", c->displayName.value_or(c->name()).toStdString()},
                         {"email", c->email.toStdString()},
                         {"avatar_url", c->avatarURL.isEmpty() ? Json(nullptr) : Json(c->avatarURL.toStdString())}});
            }
        }
        return DevResponse::json(200, list);
    });

    server.route(
        "POST", QStringLiteral("/api/v1/turn_credentials"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
            const TurnConfig& turn = store.turn();
            if (turn.secret.isEmpty()) {
                return DevResponse::error(503, QStringLiteral("no relay secret is configured"));
            }
            // The same ttl goes into the credentials and into the answer, so the app can tell how
            // long they last. The route stores nothing, and each request computes them again from
            // the current time.
            const auto creds = relayCredentials(turn.secret, QString::number(*req.userId), turn.ttl, store.now());
            return DevResponse::json(200, Json{{"username", creds.username.toStdString()},
                                               {"credential", creds.credential.toStdString()},
                                               {"ttl", turn.ttl},
                                               {"uris", textList(turn.uris)}});
        });
}

} // namespace vornix::devserver
