/*
 * Turns raw sign-in values into what the screens show, with no widgets and no state that changes
 * between calls. An avatar's look comes from a short chain: the user's identifier is hashed to an
 * index, and the index picks a set of colours. The other functions map one value to its cleaned
 * text, its label or its colour role.
 */
#include "VornixAppCore/signin/SignInScreenRules.h"

#include <QTextBoundaryFinder>

#include <array>

namespace vornix::signin {

QString cleanOtpCode(const QString& text)
{
    const QString digits = numbersOf(text);
    // Count whole characters: a number outside the basic plane takes two UTF-16 units.
    const QList<uint> scalars = digits.toUcs4();
    if (scalars.size() <= kMaxOtpDigits)
        return digits;
    // Twelve digits come back as the first ten. Cutting the code point list instead of the string
    // cannot split a surrogate pair.
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()), kMaxOtpDigits);
}

QString welcomeFirstName(const QString& name)
{
    const qsizetype space = name.indexOf(u' ');
    return space < 0 ? name : name.left(space);
}

QString welcomeInitial(const QString& name)
{
    if (name.isEmpty())
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // A letter with a combining accent stays whole. Upper-casing can lengthen the result: a German
    // sharp s becomes SS.
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end < 0 ? name.size() : end).toUpper();
}

AvatarStyle avatarPalette(int index)
{
    const auto rgb = [](double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b)); };
    static const std::array<AvatarStyle, 4> palette{{
        {rgb(0.78, 0.98, 0.82), rgb(0.58, 0.88, 0.64), rgb(0.18, 0.48, 0.24)},
        {rgb(1.00, 0.94, 0.82), rgb(0.94, 0.84, 0.62), rgb(0.52, 0.40, 0.14)},
        {rgb(0.95, 0.82, 1.00), rgb(0.84, 0.62, 0.94), rgb(0.40, 0.18, 0.56)},
        {rgb(0.78, 0.92, 1.00), rgb(0.55, 0.80, 0.95), rgb(0.14, 0.36, 0.56)},
    }};
    // The remainder keeps the subscript in range: 5 picks entry 1.
    return palette[static_cast<std::size_t>(index) % palette.size()];
}

int avatarStyleIndex(const QString& id)
{
    // FNV-1a over the UTF-8 bytes: the same user keeps the same colour, also across launches.
    std::uint32_t hash = 2166136261u;
    for (const char byte : id.toUtf8()) {
        // Without the cast, a byte above 127 would be sign-extended where char is signed, and the
        // hash would no longer be FNV-1a.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    // The modulus has to match the palette's size, or added entries are never chosen. For the
    // identifier "b" the start value ends in bits 01, the xor with 98 makes that 11, and the
    // multiplication leaves 01, so the index is 1.
    return static_cast<int>(hash % 4u);
}

AvatarStyle avatarStyle(const QString& id)
{
    return avatarPalette(avatarStyleIndex(id));
}

QString addressLineHtml(const QString& address)
{
    return QStringLiteral("We sent a link to <b>") + address.toHtmlEscaped() + QStringLiteral("</b>");
}

QString resendCountdownText(int seconds)
{
    return QStringLiteral("Resend in %1s").arg(seconds);
}

ErrorTint errorTint(const SignInError& error)
{
    switch (error.kind) {
    case SignInError::Kind::rateLimited:
    case SignInError::Kind::expired: return ErrorTint::orange;
    case SignInError::Kind::generic: return ErrorTint::red;
    case SignInError::Kind::deviceMismatch:
    case SignInError::Kind::network: return ErrorTint::secondary;
    }
    // Reached only by a value outside the enumerators.
    return ErrorTint::red;
}

} // namespace vornix::signin
