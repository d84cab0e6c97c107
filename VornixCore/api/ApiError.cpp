/*
 * Gives each error case the text the user reads, and compares errors by case and carried values.
 * Three cases return the text they carry, two put a number into a sentence, and the rest have
 * fixed words.
 */
#include "VornixCore/api/ApiError.h"

#include <algorithm>

namespace vornix::api {

QString VornixAPIError::errorDescription() const
{
    switch (kind) {
    case Kind::invalidResponse: return QStringLiteral("Server error (%1)").arg(status);
    case Kind::networkError: return text;
    case Kind::rateLimited:
        // Whole minutes, rounded down but at least 1: 150 seconds gives 2, while 59 or 0 gives 1.
        return QStringLiteral("Too many requests. Try again in %1 min.").arg(std::max<qint64>(1, retryAfter / 60));
    case Kind::inviteError:
    case Kind::forbidden: return text;
    case Kind::invalidURL: return QStringLiteral("Invalid server URL");
    case Kind::unauthorized: return QStringLiteral("Invalid email or password");
    case Kind::decodingError: return QStringLiteral("Unexpected server response");
    case Kind::expired: return QStringLiteral("This link has expired. Please request a new one.");
    case Kind::deviceMismatch: return QStringLiteral("This link was opened on a different device.");
    case Kind::otpRequired: return QStringLiteral("Enter your authentication code");
    case Kind::otpInvalid: return QStringLiteral("That code didn\u2019t work. Try again.");
    case Kind::reauthenticationRequired:
        return QStringLiteral("Enter your password or an authentication code to confirm");
    case Kind::twoFactorAlreadyEnabled: return QStringLiteral("Two-factor authentication is already on");
    }
    return {};
}

// Two network errors with the same text but different network codes are unequal.
bool VornixAPIError::operator==(const VornixAPIError& other) const
{
    return kind == other.kind && status == other.status && retryAfter == other.retryAfter && text == other.text
           && networkCode == other.networkCode;
}

} // namespace vornix::api
