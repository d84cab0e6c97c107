/*
 * Guesses a person's name from an e-mail address and uses the same guess to tell whether an
 * account's names are placeholders. prefill() repeats guess() and compares, so a change to the
 * guessing rules also changes which names it recognises.
 */
#include "VornixCore/onboarding/OnboardingNames.h"

#include <QRegularExpression>
#include <QStringList>

namespace vornix::onboarding::OnboardingNames {

namespace {
// Upper case for the first letter of each word, lower case for the rest.
QString capitalized(const QString& text)
{
    QString out = text.toLower();
    bool wordStart = true;
    for (QChar& c : out) {
        // Digits count as part of a word, while an apostrophe starts a new one: "o'neil" becomes
        // "O'Neil".
        if (c.isLetterOrNumber()) {
            if (wordStart)
                c = c.toUpper();
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return out;
}
} // namespace

std::pair<QString, QString> guess(const QString& email)
{
    const QStringList parts = email.split(u'@', Qt::SkipEmptyParts);
    const QString local = parts.isEmpty() ? QString() : parts.front();
    static const QRegularExpression separators(QStringLiteral("[.\\-_+]"));
    QStringList pieces = local.split(separators, Qt::SkipEmptyParts);
    for (QString& piece : pieces)
        piece = capitalized(piece);
    // The first piece is the first name and the rest form the last: "jane.doe-smith@..." gives
    // "Jane" and "Doe Smith".
    QString first = pieces.isEmpty() ? QString() : pieces.takeFirst();
    QString last = pieces.join(u' ');
    if (first.isEmpty())
        first = QStringLiteral("New");
    if (last.isEmpty())
        last = QStringLiteral("User");
    return {first, last};
}

std::pair<QString, QString> prefill(const QString& firstName, const QString& lastName, const QString& email)
{
    const auto [guessedFirst, guessedLast] = guess(email);
    if (firstName != guessedFirst || lastName != guessedLast)
        return {firstName, lastName};
    // For "sam@..." the guess is "Sam" and "User", so an account holding exactly those starts with
    // "Sam" and an empty last name.
    return {firstName == QLatin1String("New") ? QString() : firstName,
            lastName == QLatin1String("User") ? QString() : lastName};
}

} // namespace vornix::onboarding::OnboardingNames
