/*
 * Holds the service's data in memory: accounts, tokens, meetings, sign-in attempts, contact
 * requests, invites and a mailbox. loadSeed() fills accounts first, because contact pairs are
 * checked against them, then meetings and relay settings. Signing in takes a slot, creates an
 * attempt, delivers a mail and at the end issues a token, each step being a separate call by the
 * routes. Changes to contacts and new mails are reported through hooks, which run synchronously
 * after the data has been updated. Lookups return pointers or references into the store, so edits
 * made through them take effect directly.
 */
#include "tools/devserver/lib/DevStore.h"

#include "tools/devserver/lib/DevCrypto.h"

#include "VornixCore/json/JsonLimits.h"

#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace vornix::devserver {

namespace {

// Sign-in requests allowed per address in one window.
constexpr int kSignInRequestsPerWindow = 5;
constexpr qint64 kSignInWindowSeconds = 60;
// 900 seconds: an attempt made at 12:00 expires at 12:15.
constexpr qint64 kSignInAttemptLifetimeSeconds = 15 * 60;

// A member of the wrong type counts as missing, so a number where text belongs gives the fallback
// and no error.
QString textOr(const Json& object, const char* key, const QString& fallback = {})
{
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    return fallback;
}

bool boolOr(const Json& object, const char* key, bool fallback)
{
    auto it = object.find(key);
    return (it != object.end() && it->is_boolean()) ? it->get<bool>() : fallback;
}

QString iso(const QDateTime& t)
{
    return t.toUTC().toString(Qt::ISODate);
}

} // namespace

// Each accepted code raises lastOtpStep, and codes of that step or earlier are then refused. At
// step 100 the codes of 99, 100 and 101 can match; once the one for 101 is taken, those for 99 and
// 100 no longer work.
bool Account::takeOtpCode(const QString& code, const QDateTime& now)
{
    if (!otpEnabled) {
        return false;
    }
    const auto step = totpStep(otpSecret, code, now);
    if (!step || *step <= lastOtpStep) {
        return false;
    }
    lastOtpStep = *step;
    return true;
}

bool Account::takeSecondFactor(const QString& code, const QDateTime& now)
{
    // The one-time code is tried first, so a backup code is used up only when that fails.
    // removeOne() both checks and consumes it, which makes each stored entry good for one use.
    return !code.isEmpty() && (takeOtpCode(code, now) || backupCodes.removeOne(code));
}

QString Account::name() const
{
    // Both names are filled in by one arg() call, so a "%2" inside the first name is not replaced.
    // Trimming removes the blank left when either name is missing.
    return QStringLiteral("%1 %2").arg(firstName, lastName).trimmed();
}

Json Account::profile() const
{
    // Extends the sign-in view of the account, so a field added to authUser() also appears in the
    // profile.
    Json p = authUser();
    p["flight_recorder"] = flightRecorder;
    p["multi_peer_enabled"] = multiPeerEnabled;
    p["browser_join_enabled"] = browserJoinEnabled;
    p["first_call_at"] = firstCallAt ? Json(iso(*firstCallAt).toStdString()) : Json(nullptr);
    return p;
}

Json Account::authUser() const
{
    Json u;
    u["id"] = id;
    u["email"] = email.toStdString();
    u["first_name"] = firstName.toStdString();
    u["last_name"] = lastName.toStdString();
    u["display_name"] = displayName ? Json(displayName->toStdString()) : Json(nullptr);
    u["name"] = name().toStdString();
    u["avatar_url"] = avatarURL.isEmpty() ? Json(nullptr) : Json(avatarURL.toStdString());
    u["otp_enabled"] = otpEnabled;
    // Gives the count only; the codes themselves stay in the store.
    u["backup_codes_remaining"] = backupCodes.size();
    u["admin"] = admin;
    return u;
}

Json MailMessage::toJson() const
{
    return Json{{"to", to.toStdString()},     {"subject", subject.toStdString()},
                {"link", link.toStdString()}, {"token", token.toStdString()},
                {"code", code.toStdString()}, {"sent_at", iso(sentAt).toStdString()}};
}

DevStore::DevStore() : m_clock([] { return QDateTime::currentDateTimeUtc(); }) {}

bool DevStore::loadSeedFile(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = QStringLiteral("cannot read %1").arg(path);
        }
        return false;
    }
    const QByteArray bytes = file.readAll();
    const auto parsed = vornix::json::parseWithin(
        std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), vornix::json::Limits{});
    if (!parsed) {
        if (error) {
            *error = QStringLiteral("%1 is not JSON").arg(path);
        }
        return false;
    }
    return loadSeed(*parsed, error);
}

// Accounts, tokens and meetings start from empty, so tokens issued before a reload stop working.
// Loading stops at the first bad entry, and what was read before it stays in the store; `error`
// may be null.
bool DevStore::loadSeed(const Json& seed, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error) {
            *error = why;
        }
        return false;
    };
    if (!seed.is_object()) {
        return fail(QStringLiteral("the seed must be a JSON object"));
    }
    m_accounts.clear();
    m_tokens.clear();
    m_meetings.clear();
    m_nextAccountId = 1;

    const Json accounts = seed.value("accounts", Json::array());
    if (!accounts.is_array()) {
        return fail(QStringLiteral("\"accounts\" must be a list"));
    }
    for (const Json& a : accounts) {
        if (!a.is_object() || !a.contains("email") || !a["email"].is_string()) {
            return fail(QStringLiteral("every account needs an \"email\" text"));
        }
        Account acc;
        // Entries without an id get one above all ids so far: a list with no id, 10 and no id
        // becomes 1, 10 and 11.
        acc.id = (a.contains("id") && a["id"].is_number_integer()) ? a["id"].get<qint64>() : m_nextAccountId;
        // Checked before inserting, as emplace() would silently keep the first account and drop
        // this one.
        if (m_accounts.count(acc.id) != 0) {
            return fail(QStringLiteral("account id %1 appears twice").arg(acc.id));
        }
        acc.email = textOr(a, "email");
        acc.firstName = textOr(a, "first_name");
        acc.lastName = textOr(a, "last_name");
        if (a.contains("display_name") && a["display_name"].is_string()) {
            acc.displayName = textOr(a, "display_name");
        }
        acc.password = textOr(a, "password");
        acc.otpSecret = textOr(a, "otp_secret");
        // There is no separate switch in the seed: giving a secret turns the second factor on.
        acc.otpEnabled = !acc.otpSecret.isEmpty();
        acc.admin = boolOr(a, "admin", false);
        acc.flightRecorder = boolOr(a, "flight_recorder", true);
        acc.multiPeerEnabled = boolOr(a, "multi_peer_enabled", true);
        acc.browserJoinEnabled = boolOr(a, "browser_join_enabled", false);
        acc.callLinksEnabled = boolOr(a, "call_links_enabled", true);
        if (a.contains("first_call_at") && a["first_call_at"].is_string()) {
            acc.firstCallAt = QDateTime::fromString(textOr(a, "first_call_at"), Qt::ISODate);
        }
        m_nextAccountId = std::max(m_nextAccountId, acc.id + 1);
        m_accounts.emplace(acc.id, std::move(acc));
    }

    for (const Json& pair : seed.value("contacts", Json::array())) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()) {
            return fail(QStringLiteral("\"contacts\" holds pairs of account ids"));
        }
        const qint64 a = pair[0].get<qint64>();
        const qint64 b = pair[1].get<qint64>();
        // Both ids must belong to accounts loaded above, and an account cannot be its own contact.
        if (!account(a) || !account(b) || a == b) {
            return fail(QStringLiteral("contact pair %1, %2 names no two accounts").arg(a).arg(b));
        }
        // Links both directions, so a pair is listed once in the seed. A contacts hook that is
        // already set hears of it too.
        connect(a, b);
    }

    for (const Json& m : seed.value("meetings", Json::array())) {
        if (!m.is_object() || !m.contains("slug") || !m["slug"].is_string()) {
            return fail(QStringLiteral("every meeting needs a \"slug\" text"));
        }
        MeetingRecord rec;
        rec.slug = textOr(m, "slug");
        // Counts from 1, because the meetings were cleared above.
        rec.roomId = static_cast<qint64>(m_meetings.size()) + 1;
        rec.sessionId = QStringLiteral("meeting-") + randomToken(8);
        rec.capacity = (m.contains("capacity") && m["capacity"].is_number_integer()) ? m["capacity"].get<int>() : 4;
        rec.closed = boolOr(m, "closed", false);
        m_meetings.emplace(rec.slug, std::move(rec));
    }

    const Json turn = seed.value("turn", Json::object());
    // Relay settings are laid over the current ones: a missing or mistyped member keeps its
    // earlier value.
    if (turn.is_object()) {
        if (turn.contains("secret") && turn["secret"].is_string()) {
            m_turn.secret = QByteArray::fromStdString(turn["secret"].get<std::string>());
        }
        if (turn.contains("uris") && turn["uris"].is_array()) {
            // A list in the seed replaces the old one as a whole; entries that are not text are
            // skipped.
            m_turn.uris.clear();
            for (const Json& u : turn["uris"]) {
                if (u.is_string()) {
                    m_turn.uris << QString::fromStdString(u.get<std::string>());
                }
            }
        }
        if (turn.contains("ttl") && turn["ttl"].is_number_integer()) {
            m_turn.ttl = turn["ttl"].get<qint64>();
        }
    }
    return true;
}

Account* DevStore::account(qint64 id)
{
    auto it = m_accounts.find(id);
    return it == m_accounts.end() ? nullptr : &it->second;
}

Account* DevStore::accountByEmail(const QString& email)
{
    for (auto& [id, acc] : m_accounts) {
        if (acc.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0) {
            return &acc;
        }
    }
    return nullptr;
}

// Does not look for an existing account with this address; call accountByEmail() first where one
// account per address is wanted.
Account& DevStore::createAccount(const QString& email)
{
    Account acc;
    acc.id = m_nextAccountId++;
    acc.email = email.trimmed();
    const qint64 id = acc.id;
    m_accounts.emplace(id, std::move(acc));
    return m_accounts.at(id);
}

// Earlier tokens of the user stay valid, so several sign-ins can exist side by side until each
// token is revoked.
QString DevStore::issueToken(qint64 userId)
{
    QString token = randomToken(32);
    m_tokens[token] = userId;
    return token;
}

std::optional<qint64> DevStore::userForToken(const QString& token) const
{
    if (token.isEmpty()) {
        return std::nullopt;
    }
    auto it = m_tokens.find(token);
    if (it == m_tokens.end()) {
        return std::nullopt;
    }
    return it->second;
}

void DevStore::revokeToken(const QString& token)
{
    m_tokens.erase(token);
}

// Updates whichever of the two accounts exist. The hook runs last, so it sees both sides changed,
// and it also runs when the two were connected already.
void DevStore::connect(qint64 a, qint64 b)
{
    if (Account* x = account(a)) {
        x->contacts.insert(b);
    }
    if (Account* y = account(b)) {
        y->contacts.insert(a);
    }
    if (m_contactsHook) {
        m_contactsHook(a, b);
    }
}

void DevStore::disconnect(qint64 a, qint64 b)
{
    if (Account* x = account(a)) {
        x->contacts.erase(b);
    }
    if (Account* y = account(b)) {
        y->contacts.erase(a);
    }
    if (m_contactsHook) {
        m_contactsHook(a, b);
    }
}

void DevStore::announceProfileChange(qint64 userId)
{
    const Account* changed = account(userId);
    if (!changed || !m_contactsHook) {
        return;
    }
    // Walks the live contact set, so the hook must not add or remove contacts of this user.
    for (qint64 contact : changed->contacts) {
        m_contactsHook(userId, contact);
    }
}

// Earlier attempts for the address are kept. The caller mails the link token or the code, either
// of which can lead back to this attempt.
SignInAttempt& DevStore::newSignInAttempt(const QString& email, const QString& challenge)
{
    SignInAttempt attempt;
    attempt.linkToken = randomToken(24);
    attempt.code = randomDigits(6);
    attempt.email = email.trimmed();
    attempt.challenge = challenge;
    attempt.expiresAt = now().addSecs(kSignInAttemptLifetimeSeconds);
    // Copied before the move, which may leave attempt.linkToken empty.
    const QString key = attempt.linkToken;
    m_attempts[key] = std::move(attempt);
    return m_attempts[key];
}

// Does not look at the expiry; callers compare expiresAt themselves.
SignInAttempt* DevStore::attemptByLinkToken(const QString& token)
{
    auto it = m_attempts.find(token);
    return it == m_attempts.end() ? nullptr : &it->second;
}

SignInAttempt* DevStore::latestAttemptForEmail(const QString& email)
{
    SignInAttempt* latest = nullptr;
    for (auto& [token, attempt] : m_attempts) {
        if (attempt.email.compare(email.trimmed(), Qt::CaseInsensitive) == 0
            && (!latest || attempt.expiresAt > latest->expiresAt)) {
            latest = &attempt;
        }
    }
    return latest;
}

// Sliding window per address: returns 0 when the request may go ahead, else the seconds to wait.
// Refused requests are not recorded, so trying again does not lengthen the wait.
qint64 DevStore::takeSignInSlot(const QString& email)
{
    auto& times = m_signInRequests[email.trimmed().toLower()];
    const QDateTime t = now();
    times.erase(std::remove_if(times.begin(), times.end(),
                               [&](const QDateTime& at) { return at.secsTo(t) >= kSignInWindowSeconds; }),
                times.end());
    if (static_cast<int>(times.size()) >= kSignInRequestsPerWindow) {
        // The front entry is the oldest and the next to leave the window. With requests at seconds
        // 0, 10, 20, 30 and 40, one at 45 waits 60 - 45 = 15. The minimum of 1 keeps a refusal
        // from reading as 0, "granted".
        return std::max<qint64>(1, kSignInWindowSeconds - times.front().secsTo(t));
    }
    times.push_back(t);
    return 0;
}

// Stamps the time itself, overwriting whatever the caller set, and keeps the mail in the mailbox
// whether or not a hook is set.
void DevStore::deliver(MailMessage message)
{
    message.sentAt = now();
    m_mailbox.push_back(message);
    if (m_mailHook) {
        m_mailHook(m_mailbox.back());
    }
}

ContactRequestRecord& DevStore::newContactRequest(qint64 senderId, const QString& email, const QString& name)
{
    ContactRequestRecord rec;
    rec.id = m_nextContactRequestId++;
    rec.token = randomToken(16);
    rec.senderId = senderId;
    rec.recipientEmail = email.trimmed();
    rec.recipientName = name;
    rec.lastSentAt = now();
    // Read before the move, since the record is handed over before its id is used as the key.
    const qint64 id = rec.id;
    m_contactRequests[id] = std::move(rec);
    return m_contactRequests[id];
}

InviteRecord& DevStore::newInvite(qint64 senderId, const QString& email)
{
    InviteRecord rec;
    rec.token = randomToken(16);
    rec.senderId = senderId;
    rec.email = email.trimmed();
    // As with sign-in attempts, the key is copied while the record still holds its token.
    const QString key = rec.token;
    m_invites[key] = std::move(rec);
    return m_invites[key];
}

QString DevStore::randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i) {
        raw[i] = static_cast<char>(QRandomGenerator::system()->bounded(256));
    }
    // The URL alphabet without padding lets tokens go into links and query items unescaped. 32
    // bytes become 43 characters, 16 become 22.
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString DevStore::randomDigits(int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        // Built digit by digit as text, so leading zeros survive and the length is always `count`.
        out += QChar(u'0' + QRandomGenerator::system()->bounded(10));
    }
    return out;
}

} // namespace vornix::devserver
