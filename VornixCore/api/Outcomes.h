#pragma once
// Pure readers of HTTP answers: the sign-in and re-authentication classifiers, the invitation,
// call-link and meeting records, and each operation's own status table. No I/O here; the client
// sends the request and hands the status (0 when the answer was not HTTP) and the body to these.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <vector>

#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/api/ApiError.h"

namespace vornix::api {

// Seconds of a 429 answer to a sign-in request: the integer "retry_after", else 60.
qint64 signInRetryAfter(const QByteArray& body);

struct ExchangeOutcome {
    enum class Kind {
        authenticated,
        otpRequired,
        otpInvalid,
        unauthorized,
        deviceMismatch,
        expired,
        rateLimited,
        other
    };
    Kind kind = Kind::other;
    qint64 retryAfter = 0; // rateLimited
    int status = 0;        // other

    static ExchangeOutcome classify(int status, const QByteArray& data);
    // The failure of every outcome but authenticated.
    VornixAPIError error() const;
    bool operator==(const ExchangeOutcome&) const = default;
};

struct ReauthOutcome {
    enum class Kind { ok, reauthenticationRequired, unauthorized, forbidden, other };
    Kind kind = Kind::ok;
    QString message; // forbidden
    int status = 0;  // other

    static ReauthOutcome classify(int status, const QByteArray& data);
    bool operator==(const ReauthOutcome&) const = default;
};

// Returns for ok; fails with the outcome's error otherwise.
Result<Done> throwIfNotOK(const ReauthOutcome& outcome);

// ---- Invitations and call links ----

struct InviteAcceptance {
    enum class Kind { connected, alreadyConnected, sentToAnotherAccount, gone };
    Kind kind = Kind::gone;
    std::optional<QString> senderFirstName; // connected, alreadyConnected
    std::optional<QString> invitedEmail;    // sentToAnotherAccount

    static Result<InviteAcceptance> parse(int status, const QByteArray& data);
    bool operator==(const InviteAcceptance&) const = default;
};

struct CallLink {
    QUrl url;
    QString code;

    static Result<CallLink, CallLinkFailure> parse(int status, const QByteArray& data);
    bool operator==(const CallLink&) const = default;
};

Result<Done> readSendInvite(int status, const QByteArray& data);

// ---- Meetings and the first call ----

struct MeetingRoom {
    QString roomId;
    QString sessionId;
    QStringList peers;

    static Result<MeetingRoom, MeetingJoinFailure> parse(int status, const QByteArray& data);
    // "code" (any value), else "error" when it is "update_required" or "already_seated", else empty.
    static QString refusalCode(const Json& object);
    bool operator==(const MeetingRoom&) const = default;
};

Result<bool> readFirstCall(int status, const QByteArray& data);

// ---- Profile and security ----

// updateProfile, changePassword: 2xx, 401 unauthorized.
Result<Done> readProfileChange(int status);
// The new photo address; an accepted upload never fails on its answer.
Result<std::optional<QUrl>> readAvatarUpload(int status, const QByteArray& data);
Result<TwoFactorSetup> readTwoFactorSetup(int status, const QByteArray& data);
Result<Done> readTwoFactorEnable(int status);
Result<QStringList> readBackupCodes(int status, const QByteArray& data);

// ---- Contacts ----

Result<Done> readRemoveContact(int status);
Result<ContactRequestsResponse> readContactRequests(int status, const QByteArray& data);
Result<Done> readSendContactRequest(int status, const QByteArray& data);
// respondToContactRequest, cancelContactRequest: any 2xx.
Result<Done> readAny2xx(int status);

// ---- Profile, contact-list and relay-credential reads ----

struct MeAnswer {
    VornixUser user;
    qint64 contactsCount = 0;
};
// The 401 of the profile read is the caller's (it clears the session); here it is invalidResponse.
Result<MeAnswer> readMe(int status, const QByteArray& data);
Result<std::vector<Friend>> readFriends(int status, const QByteArray& data);
Result<TurnCredentials> readTurnCredentials(int status, const QByteArray& data);

inline bool is2xx(int status)
{
    return status >= 200 && status <= 299;
}

} // namespace vornix::api
