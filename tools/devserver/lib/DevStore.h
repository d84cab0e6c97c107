#pragma once
// The development service's in-memory data: accounts, bearer tokens, sign-in attempts, the
// development mailbox, contacts and requests, invitations, meetings and received uploads.
// Owned and used by the server's thread only.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vornix::devserver {

using Json = nlohmann::json;

struct Account {
    qint64 id = 0;
    QString email;
    QString firstName;
    QString lastName;
    std::optional<QString> displayName;
    QString avatarURL;
    QByteArray avatarJpeg;
    QString password; // empty: no password sign-in
    bool otpEnabled = false;
    QString otpSecret;        // base32
    QString pendingOtpSecret; // set up but not yet enabled
    QStringList backupCodes;
    // The last 30-second step whose authenticator code was accepted: a code is good once.
    qint64 lastOtpStep = -1;
    // Until then the first set of backup codes may be fetched without a credential (once, right
    // after two-factor was turned on); none once issued.
    std::optional<QDateTime> firstCodesDueUntil;
    bool admin = false;
    bool flightRecorder = true;
    bool multiPeerEnabled = true;
    std::optional<QDateTime> firstCallAt;
    bool browserJoinEnabled = false;
    bool callLinksEnabled = true;
    std::set<qint64> contacts;

    // Takes an authenticator code of the current secret not used before; false otherwise.
    bool takeOtpCode(const QString& code, const QDateTime& now);
    // Takes an authenticator code or an unused backup code (which is then used up).
    bool takeSecondFactor(const QString& code, const QDateTime& now);

    QString name() const;  // "First Last", trimmed
    Json profile() const;  // without contacts_count
    Json authUser() const; // the user object of a sign-in answer
};

struct SignInAttempt {
    QString linkToken;
    QString code;
    QString email;
    QString challenge;
    QDateTime expiresAt;
    bool used = false;
    int failedCodes = 0;
};

struct MailMessage {
    QString to;
    QString subject;
    QString link;
    QString token;
    QString code;
    QDateTime sentAt;

    Json toJson() const;
};

struct ContactRequestRecord {
    qint64 id = 0;
    QString token;
    qint64 senderId = 0;
    QString recipientEmail;
    QString recipientName;
    int resendsLeft = 3;
    QDateTime lastSentAt;
};

struct InviteRecord {
    QString token;
    qint64 senderId = 0;
    QString email;
    bool closed = false;
};

struct MeetingRecord {
    QString slug;
    qint64 roomId = 0;
    QString sessionId;
    int capacity = 4;
    bool closed = false;
    std::vector<qint64> peers;
    // A call's link: it opens the host's running call (sessionId), and who is not in it asks the
    // members to be let in; its people are the call's, not `peers`.
    bool callLink = false;
};

struct TurnConfig {
    QByteArray secret;
    QStringList uris;
    qint64 ttl = 86400;
};

class DevStore {
public:
    DevStore();

    // Replaces everything with the seed's accounts, contacts, meetings and relay settings.
    bool loadSeed(const Json& seed, QString* error);
    bool loadSeedFile(const QString& path, QString* error);

    QDateTime now() const { return m_clock(); }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    Account* account(qint64 id);
    Account* accountByEmail(const QString& email);
    Account& createAccount(const QString& email);
    const std::map<qint64, Account>& accounts() const { return m_accounts; }

    QString issueToken(qint64 userId);
    std::optional<qint64> userForToken(const QString& token) const;
    void revokeToken(const QString& token);

    void connect(qint64 a, qint64 b);
    void disconnect(qint64 a, qint64 b);
    // Tells the account's contacts that its name or photo changed (they fetch their lists again).
    void announceProfileChange(qint64 userId);
    // Called after two accounts became or stopped being contacts.
    void setContactsChangedHook(std::function<void(qint64, qint64)> hook) { m_contactsHook = std::move(hook); }

    // Sign-in attempts, keyed by link token.
    SignInAttempt& newSignInAttempt(const QString& email, const QString& challenge);
    SignInAttempt* attemptByLinkToken(const QString& token);
    SignInAttempt* latestAttemptForEmail(const QString& email);
    // Rate limit of sign-in requests per address: seconds to wait, 0 when allowed (and counted).
    qint64 takeSignInSlot(const QString& email);

    // The development mailbox: printed by the server's console hook and readable by tests.
    void deliver(MailMessage message);
    const std::vector<MailMessage>& mailbox() const { return m_mailbox; }
    void setMailHook(std::function<void(const MailMessage&)> hook) { m_mailHook = std::move(hook); }

    std::map<qint64, ContactRequestRecord>& contactRequests() { return m_contactRequests; }
    ContactRequestRecord& newContactRequest(qint64 senderId, const QString& email, const QString& name);

    std::map<QString, InviteRecord>& invites() { return m_invites; }
    InviteRecord& newInvite(qint64 senderId, const QString& email);

    std::map<QString, MeetingRecord>& meetings() { return m_meetings; }

    TurnConfig& turn() { return m_turn; }

    // Received uploads (for tests and the console).
    std::vector<Json>& feedbacks() { return m_feedbacks; }
    std::vector<Json>& sessionMetrics() { return m_sessionMetrics; }
    // Session logs, one per (user, metadata filename): a repeated upload replaces the earlier one.
    std::map<std::pair<qint64, std::string>, Json>& sessionLogs() { return m_sessionLogs; }

    static QString randomToken(int bytes = 24);
    static QString randomDigits(int count);

private:
    std::function<QDateTime()> m_clock;
    std::map<qint64, Account> m_accounts;
    qint64 m_nextAccountId = 1;
    std::map<QString, qint64> m_tokens;
    std::map<QString, SignInAttempt> m_attempts;
    std::map<QString, std::vector<QDateTime>> m_signInRequests;
    std::vector<MailMessage> m_mailbox;
    std::function<void(const MailMessage&)> m_mailHook;
    std::function<void(qint64, qint64)> m_contactsHook;
    std::map<qint64, ContactRequestRecord> m_contactRequests;
    qint64 m_nextContactRequestId = 1;
    std::map<QString, InviteRecord> m_invites;
    std::map<QString, MeetingRecord> m_meetings;
    TurnConfig m_turn;
    std::vector<Json> m_feedbacks;
    std::vector<Json> m_sessionMetrics;
    std::map<std::pair<qint64, std::string>, Json> m_sessionLogs;
};

} // namespace vornix::devserver
