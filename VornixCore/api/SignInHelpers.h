#pragma once
// Small pure helpers of the sign-in flow.
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

#include "VornixCore/api/ApiError.h"

namespace vornix::api {

// Google's sign-in host and consumer mail domains (configuration of this build).
inline constexpr char kGoogleAccountsHost[] = "accounts.google.com";
inline constexpr char kGoogleMailDomains[2][16] = {"gmail.com", "googlemail.com"};

// The "authorize_url" of the answer when it is an https URL on Google's accounts host, compared
// as written (no case folding).
std::optional<QUrl> googleAuthorizeURL(const QByteArray& body);

// The first six characters that are numbers in the Unicode sense.
QString filterSignInCode(const QString& text);

// Not empty after trimming white space, and holds "@".
bool isValidEmailForSignIn(const QString& text);

struct SignInErrorKind {
    enum class Kind { rateLimited, generic, expired, deviceMismatch, network };
    Kind kind = Kind::generic;
    qint64 retryAfter = 0; // rateLimited
    QString text;          // generic
    bool operator==(const SignInErrorKind&) const = default;
};

SignInErrorKind mapSignInError(const VornixAPIError& error);

struct GoogleSignInResult {
    enum class Kind { token, cancelled, expired, unverifiedEmail, failed };
    Kind kind = Kind::failed;
    QString token;

    // Reads the callback URL of a web sign-in, given as text so that the host is compared as written.
    static GoogleSignInResult fromCallbackURL(const QString& url);
    bool operator==(const GoogleSignInResult&) const = default;
};

// True for an address on one of Google's consumer mail domains (no subdomains).
bool isPersonalGoogleAddress(const QString& email);

} // namespace vornix::api
