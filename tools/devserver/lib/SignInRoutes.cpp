// Sign-in: password (automated runs), e-mail link and code bound to the device challenge,
// the Google start, the second factor, and sign-out.
#include "tools/devserver/lib/DevCrypto.h"
#include "tools/devserver/lib/DevServer.h"

#include <QUrl>

namespace vornix::devserver {

namespace {

// Wrong e-mailed codes allowed for one attempt before it is locked.
constexpr int kMaxFailedCodes = 5;
// Google's sign-in page; the flow cannot finish offline, the client only checks the address.
constexpr char kGoogleAuthorizeBase[] = "https://accounts.google.com/o/oauth2/v2/auth";

// Issues a new bearer token on each call, so it must run only after all checks have passed. In
// finishExchange it also runs after the invitation is applied, so contacts_count takes in a
// contact gained that way.
DevResponse signedIn(DevStore& store, Account& account, bool newUser)
{
    Json body;
    body["token"] = store.issueToken(account.id).toStdString();
    body["user"] = account.authUser();
    body["contacts_count"] = account.contacts.size();
    body["new_user"] = newUser;
    return DevResponse::json(201, body);
}

// Serves both waits: the limit on requests per address and an attempt locked by wrong codes. The
// seconds travel in the JSON body as retry_after.
DevResponse retryLater(qint64 seconds)
{
    return DevResponse::json(429, Json{{"retry_after", seconds}});
}

// Checks the second factor of an account that has one: a code of the authenticator not used before
// or an unused backup code (which is then used up). Returns the refusal, or nullopt when signing in may go on.
std::optional<DevResponse> secondFactor(DevStore& store, Account& account, const QString& code, int missingStatus)
{
    if (!account.otpEnabled) {
        return std::nullopt;
    }
    // An empty code is a question, not a failure: otp_required tells the client to ask for the
    // code and send the request again. The caller picks the status, and both exchanges pass 200.
    if (code.isEmpty()) {
        return DevResponse::json(missingStatus, Json{{"otp_required", true}});
    }
    // A successful call uses the code up, so call this once per request and put no check that can
    // still refuse after it.
    if (account.takeSecondFactor(code, store.now())) {
        return std::nullopt;
    }
    return DevResponse::json(422, Json{{"otp_required", true}, {"error", "invalid code"}});
}

// Makes the inviter and the account contacts, then closes the invitation so that it works once. An
// unknown or closed token, or the account's own invitation, is ignored without an error, so a
// stale invitation does not stop the sign-in.
void applyInvite(DevStore& store, const QString& inviteToken, Account& account)
{
    auto it = store.invites().find(inviteToken);
    if (it == store.invites().end() || it->second.closed || it->second.senderId == account.id) {
        return;
    }
    store.connect(it->second.senderId, account.id);
    it->second.closed = true;
}

// The end of both exchanges, once the attempt is known to be this device's and still fresh.
DevResponse finishExchange(DevStore& store, SignInAttempt& attempt, const QString& otp, const Json& body)
{
    bool newUser = false;
    Account* account = store.accountByEmail(attempt.email);
    // An address without an account gets one here, when the exchange succeeds in proving the mail
    // arrived; asking for a link does not create it.
    if (!account) {
        account = &store.createAccount(attempt.email);
        newUser = true;
    }
    if (auto refusal = secondFactor(store, *account, otp, 200)) {
        return *refusal;
    }
    // Set only after the second factor has passed. Marking the attempt earlier would make the
    // repeat request that carries the authenticator code fail with 410.
    attempt.used = true;
    if (auto invite = jsonText(body, "invite_token"); invite && !invite->isEmpty()) {
        applyInvite(store, *invite, *account);
    }
    return signedIn(store, *account, newUser);
}

// Returns the refusal, or nullopt when the exchange may go on. The device is compared first, so
// another device gets 409 even for a used or expired attempt. An attempt counts as expired from
// the very second of expiresAt.
std::optional<DevResponse> checkAttempt(const DevStore& store, const SignInAttempt& attempt, const QString& challenge)
{
    if (attempt.challenge != challenge) {
        return DevResponse::error(409, QStringLiteral("This link was opened on a different device."));
    }
    if (attempt.used || attempt.expiresAt <= store.now()) {
        return DevResponse::error(410, QStringLiteral("expired"));
    }
    return std::nullopt;
}

} // namespace

void registerSignInRoutes(DevServer& server)
{
    DevStore& store = server.store();

    server.route("POST", QStringLiteral("/api/v1/session"), DevServer::Auth::None, [&store](DevRequest& req) {
        const auto body = req.jsonObject();
        if (!body) {
            return DevResponse::error(400, QStringLiteral("expected a JSON object"));
        }
        const QString email = jsonText(*body, "email").value_or(QString());
        const QString password = jsonText(*body, "password").value_or(QString());
        Account* account = store.accountByEmail(email);
        // An empty stored password means password sign-in is off. Without the isEmpty test, a
        // request with no password would read as an empty string and match such an account.
        if (!account || account->password.isEmpty() || password != account->password) {
            return DevResponse::error(401, QStringLiteral("Invalid email or password"));
        }
        return signedIn(store, *account, false);
    });

    server.route("DELETE", QStringLiteral("/api/v1/session"), DevServer::Auth::Bearer, [&store](DevRequest& req) {
        // Cuts the seven characters of "Bearer " off the header, leaving the token as the store
        // knows it. The outer trim must come first, or leading spaces would shift the cut.
        store.revokeToken(QString::fromUtf8(req.authorization.trimmed().mid(7).trimmed()));
        return DevResponse::empty(204);
    });

    server.route("POST", QStringLiteral("/api/v1/auth/magic_link"), DevServer::Auth::None, [&store](DevRequest& req) {
        const auto body = req.jsonObject();
        if (!body) {
            return DevResponse::error(400, QStringLiteral("expected a JSON object"));
        }
        const QString email = jsonText(*body, "email").value_or(QString());
        const QString challenge = jsonText(*body, "device_challenge").value_or(QString());
        if (!looksLikeEmail(email) || challenge.isEmpty()) {
            return DevResponse::error(422, QStringLiteral("Enter a valid email address"));
        }
        // Asking for a slot also counts the request when it is allowed, so this stays after the
        // checks above: a malformed request uses up no slot.
        if (const qint64 wait = store.takeSignInSlot(email); wait > 0) {
            return retryLater(wait);
        }
        SignInAttempt& attempt = store.newSignInAttempt(email, challenge);
        MailMessage mail;
        mail.to = attempt.email;
        mail.subject = QStringLiteral("Your Vornix sign-in link");
        mail.token = attempt.linkToken;
        mail.code = attempt.code;
        QUrl link;
        link.setScheme(QStringLiteral("vornix"));
        link.setHost(QStringLiteral("auth"));
        link.setQuery(QStringLiteral("token=") + attempt.linkToken);
        mail.link = link.toString(QUrl::FullyEncoded);
        store.deliver(mail);
        // The same answer whether or not the address has an account.
        return DevResponse::json(200, Json{{"sent", true}});
    });

    server.route("POST", QStringLiteral("/api/v1/auth/google"), DevServer::Auth::None, [](DevRequest& req) {
        const auto body = req.jsonObject();
        // A body that is not a JSON object ends up as an empty challenge and gets the same 422 as
        // a missing one.
        const QString challenge = body ? jsonText(*body, "device_challenge").value_or(QString()) : QString();
        if (challenge.isEmpty()) {
            return DevResponse::error(422, QStringLiteral("device_challenge is required"));
        }
        QUrl url(QString::fromLatin1(kGoogleAuthorizeBase));
        // The challenge travels as the state parameter. Percent-encoding keeps it in one piece:
        // "a&b" becomes "a%26b" instead of starting a new parameter.
        url.setQuery(QStringLiteral("client_id=vornix-dev&response_type=code&state=")
                     + QString::fromLatin1(QUrl::toPercentEncoding(challenge)));
        return DevResponse::json(200, Json{{"authorize_url", url.toString(QUrl::FullyEncoded).toStdString()}});
    });

    server.route("POST", QStringLiteral("/api/v1/auth/exchange"), DevServer::Auth::None, [&store](DevRequest& req) {
        const auto body = req.jsonObject();
        if (!body) {
            return DevResponse::error(400, QStringLiteral("expected a JSON object"));
        }
        const QString token = jsonText(*body, "token").value_or(QString());
        SignInAttempt* attempt = token.isEmpty() ? nullptr : store.attemptByLinkToken(token);
        if (!attempt) {
            return DevResponse::error(401, QStringLiteral("unknown sign-in link"));
        }
        if (auto refusal = checkAttempt(store, *attempt, jsonText(*body, "device_challenge").value_or(QString()))) {
            return *refusal;
        }
        // In this route "code" is the second factor, since the link token already identifies the
        // attempt. In code_exchange "code" is the e-mailed one and the second factor comes as
        // "otp_code".
        return finishExchange(store, *attempt, jsonText(*body, "code").value_or(QString()), *body);
    });

    server.route(
        "POST", QStringLiteral("/api/v1/auth/code_exchange"), DevServer::Auth::None, [&store](DevRequest& req) {
            const auto body = req.jsonObject();
            if (!body) {
                return DevResponse::error(400, QStringLiteral("expected a JSON object"));
            }
            const QString email = jsonText(*body, "email").value_or(QString());
            const QString code = jsonText(*body, "code").value_or(QString());
            SignInAttempt* attempt = email.isEmpty() ? nullptr : store.latestAttemptForEmail(email);
            if (!attempt) {
                return DevResponse::error(401, QStringLiteral("no sign-in code was sent to this address"));
            }
            // Tested before the code is compared, so a locked attempt refuses even the right code.
            // The fifth wrong code still gets 401; the request after it gets 429.
            if (attempt->failedCodes >= kMaxFailedCodes) {
                // The wait lasts until the attempt expires: 40 seconds left gives 40. If it
                // expired 10 seconds ago, secsTo gives -10 and the answer is raised to 1.
                return retryLater(std::max<qint64>(1, store.now().secsTo(attempt->expiresAt)));
            }
            if (code != attempt->code) {
                ++attempt->failedCodes;
                return DevResponse::error(401, QStringLiteral("wrong code"));
            }
            // Runs after the code comparison, so a wrong code counts towards the lock whichever
            // device sent it, while a right code from another device gets 409 and adds nothing to
            // the count.
            if (auto refusal = checkAttempt(store, *attempt, jsonText(*body, "device_challenge").value_or(QString()))) {
                return *refusal;
            }
            return finishExchange(store, *attempt, jsonText(*body, "otp_code").value_or(QString()), *body);
        });
}

} // namespace vornix::devserver
