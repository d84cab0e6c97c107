/*
 * Turns the account client's sign-in failures into what the error phase shows. SignInError::from
 * narrows a failure to one of five kinds, keeping the wait for a rate limit and the text for a
 * generic one, and errorCopy picks the icon, the words and the two button actions for it. The
 * actions are only named here; SignInViewModel::perform runs them. Two helpers stand beside this:
 * rawValue gives the stored name of a method, and numbersOf reduces typed text to its digits
 * before a code is sent.
 */
#include "VornixAppCore/signin/SignInTypes.h"

namespace vornix::signin {

// The returned word is what the model stores after a sign-in, and SignInViewModel::lastMethod
// compares with "google" exactly, so changing that word here alone would make stored Google
// sign-ins read back as email.
QString rawValue(Method method)
{
    return method == Method::google ? QStringLiteral("google") : QStringLiteral("email");
}

SignInError SignInError::from(const api::SignInErrorKind& kind)
{
    using K = api::SignInErrorKind::Kind;
    switch (kind.kind) {
    case K::rateLimited: return rateLimited(kind.retryAfter);
    case K::generic: return generic(kind.text);
    case K::expired: return of(Kind::expired);
    case K::deviceMismatch: return of(Kind::deviceMismatch);
    case K::network: return of(Kind::network);
    }
    // Reached only by a kind the switch doesn't list; it is shown as a generic error with the
    // client's own text.
    return generic(kind.text);
}

qint64 rateLimitMinutes(qint64 retryAfterSeconds)
{
    // Whole minutes, rounded down: 119 seconds give 1, 120 give 2 and 179 still give 2. Zero and
    // negative waits also give 1.
    return retryAfterSeconds < 120 ? 1 : retryAfterSeconds / 60;
}

ErrorCopy errorCopy(const SignInError& error)
{
    using K = SignInError::Kind;
    switch (error.kind) {
    case K::rateLimited: {
        const qint64 minutes = rateLimitMinutes(error.retryAfter);
        return {QStringLiteral("hourglass"),
                QStringLiteral("Too many requests"),
                QStringLiteral("You’ve requested too many sign-in links.\nPlease wait %1 %2 and try again.")
                    .arg(minutes)
                    .arg(minutes == 1 ? QStringLiteral("minute") : QStringLiteral("minutes")),
                QStringLiteral("Try again"),
                ErrorAction::returnToCheckEmail,
                QStringLiteral("Change email"),
                ErrorAction::changeEmail};
    }
    // The empty secondary title means no second button, so the last action only fills the field.
    case K::generic:
        return {QStringLiteral("warning"),
                QStringLiteral("Something went wrong"),
                error.text,
                QStringLiteral("Try again"),
                ErrorAction::reset,
                QString(),
                ErrorAction::reset};
    case K::expired:
        return {QStringLiteral("clock-warning"),
                QStringLiteral("Link expired"),
                QStringLiteral("That link is no longer valid.\nWe’ll send you a fresh one."),
                QStringLiteral("Send new link"),
                ErrorAction::resendFromError,
                QStringLiteral("Change email"),
                ErrorAction::changeEmail};
    case K::deviceMismatch:
        return {
            QStringLiteral("laptop-warning"),
            QStringLiteral("Wrong device"),
            QStringLiteral("The sign-in link needs to be opened on this computer.\nYou can also use the 6-digit code "
                           "from the email."),
            QStringLiteral("Enter code instead"),
            ErrorAction::enterCodeInstead,
            QStringLiteral("Send new link"),
            ErrorAction::resendFromError};
    case K::network:
        return {QStringLiteral("wifi-warning"),
                QStringLiteral("Can’t reach Vornix"),
                QStringLiteral("Check your internet connection and try again."),
                QStringLiteral("Try again"),
                ErrorAction::returnToCheckEmail,
                QStringLiteral("Change email"),
                ErrorAction::changeEmail};
    }
    // Only a value outside the enum gets here; the result has empty texts and reset for both
    // actions.
    return {};
}

QString numbersOf(const QString& text)
{
    // Walks code points, not UTF-16 units, so a digit stored as a surrogate pair is tested and
    // kept whole. "12 a3" gives "123"; a text without numbers gives an empty string.
    QString out;
    for (const char32_t cp : text.toUcs4()) {
        // The same test as the account client's code filter, without its length cap.
        if (QChar::isDigit(cp) || QChar::category(cp) == QChar::Number_Letter
            || QChar::category(cp) == QChar::Number_Other) {
            out += QString::fromUcs4(&cp, 1);
        }
    }
    return out;
}

} // namespace vornix::signin
