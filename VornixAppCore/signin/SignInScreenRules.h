#pragma once
// The small rules behind the sign-in screens, apart from any widget: the second-factor field's
// cleaning, the welcome's first name and letter-avatar colours, the check-e-mail address line, the
// resend countdown and the look of each error.
#include <QColor>
#include <QString>

#include <optional>

#include "VornixAppCore/signin/SignInTypes.h"

namespace vornix::signin {

inline constexpr int kMaxOtpDigits = 10;

// The numbers of `text` (Unicode sense), at most the first ten.
QString cleanOtpCode(const QString& text);

// `name` up to its first space; a name beginning with a space gives an empty first name.
QString welcomeFirstName(const QString& name);
// The first character (user-perceived) of `name`, upper-cased; empty for an empty name.
QString welcomeInitial(const QString& name);

struct AvatarStyle {
    QColor gradientStart;
    QColor gradientEnd;
    QColor initial;
    bool operator==(const AvatarStyle&) const = default;
};
// One of four palette entries, by a stable hash of the user's identifier.
int avatarStyleIndex(const QString& id);
AvatarStyle avatarStyle(const QString& id);
AvatarStyle avatarPalette(int index);

// "We sent a link to " and the address in bold, as rich text with the address escaped.
QString addressLineHtml(const QString& address);
// "Resend in 29s".
QString resendCountdownText(int seconds);

// The colour role of an error's symbol.
enum class ErrorTint { orange, red, secondary };
ErrorTint errorTint(const SignInError& error);

} // namespace vornix::signin
