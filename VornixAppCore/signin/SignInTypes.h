#pragma once
// Plain values of the sign-in flow: the phase the forms show, the method, the exchange kept for a
// second factor, and the error an attempt ends in with the words the error phase shows for it.
#include <QString>

#include "VornixCore/api/SignInHelpers.h"

namespace vornix::signin {

enum class Method { email, google };
QString rawValue(Method method); // "email" or "google"

// One exchange with the account service, kept so a second factor can repeat it.
struct PendingExchange {
    enum class Kind { magicLink, emailCode };
    Kind kind = Kind::magicLink;
    QString token; // magicLink: a link's token (or a web sign-in's)
    QString email; // emailCode
    QString code;  // emailCode

    static PendingExchange magicLink(QString token) { return {Kind::magicLink, std::move(token), {}, {}}; }
    static PendingExchange emailCode(QString email, QString code)
    {
        return {Kind::emailCode, {}, std::move(email), std::move(code)};
    }
    bool operator==(const PendingExchange&) const = default;
};

struct SignInError {
    enum class Kind { rateLimited, generic, expired, deviceMismatch, network };
    Kind kind = Kind::generic;
    qint64 retryAfter = 0; // rateLimited: seconds
    QString text;          // generic: shown unchanged

    static SignInError generic(QString text) { return {Kind::generic, 0, std::move(text)}; }
    static SignInError of(Kind kind) { return {kind}; }
    static SignInError rateLimited(qint64 seconds) { return {Kind::rateLimited, seconds, {}}; }
    // The account client's failure, case by case.
    static SignInError from(const api::SignInErrorKind& kind);
    static SignInError from(const api::VornixAPIError& error) { return from(api::mapSignInError(error)); }
    bool operator==(const SignInError&) const = default;
};

// What the error phase offers for an error: the model operation behind each button.
enum class ErrorAction { reset, changeEmail, resendFromError, returnToCheckEmail, enterCodeInstead };

struct ErrorCopy {
    QString symbol; // the project's icon name
    QString title;
    QString subtitle;
    QString primaryTitle;
    ErrorAction primary = ErrorAction::reset;
    QString secondaryTitle; // empty: no secondary button
    ErrorAction secondary = ErrorAction::reset;
    bool operator==(const ErrorCopy&) const = default;
};

ErrorCopy errorCopy(const SignInError& error);
// Whole minutes of a rate limit, at least 1.
qint64 rateLimitMinutes(qint64 retryAfterSeconds);

struct Phase {
    enum class Kind { checkEmail, twoFactor, error, welcomeBack, email };
    Kind kind = Kind::email;
    QString address;         // checkEmail
    PendingExchange pending; // twoFactor
    bool wrongCode = false;  // twoFactor
    SignInError error;       // error

    static Phase checkEmail(QString address) { return {Kind::checkEmail, std::move(address)}; }
    static Phase twoFactor(PendingExchange p, bool wrongCode) { return {Kind::twoFactor, {}, std::move(p), wrongCode}; }
    static Phase failed(SignInError e) { return {Kind::error, {}, {}, false, std::move(e)}; }
    static Phase welcomeBack() { return {Kind::welcomeBack}; }
    static Phase email() { return {Kind::email}; }
    bool operator==(const Phase&) const = default;
};

// The characters of a text that are numbers in the Unicode sense, in order (no length limit).
QString numbersOf(const QString& text);

} // namespace vornix::signin
