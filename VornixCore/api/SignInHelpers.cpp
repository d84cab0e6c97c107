/*
 * Checks and converts what passes through the sign-in flow: the web sign-in's start link and
 * callback, typed codes and addresses, and API errors. The functions are independent and keep no
 * state, so each result depends on the argument and the constants alone. Where a host matters, the
 * original text is examined next to the parsed QUrl, because parsing normalises the spelling.
 */
#include "VornixCore/api/SignInHelpers.h"

#include <QUrlQuery>

#include "VornixCore/api/AccountRecords.h"

namespace vornix::api {

std::optional<QUrl> googleAuthorizeURL(const QByteArray& body)
{
    const auto object = parseObject(body);
    if (!object) {
        return std::nullopt;
    }
    const auto text = optionalText(*object, "authorize_url");
    if (!text) {
        return std::nullopt;
    }
    const auto url = parseURL(*text);
    // QUrl lower-cases scheme and host, so they are compared on the text itself.
    const QString prefix = QStringLiteral("https://") + QLatin1String(kGoogleAccountsHost);
    if (!url || !text->startsWith(prefix)) {
        return std::nullopt;
    }
    const QString rest = text->mid(prefix.size());
    if (!rest.isEmpty() && !rest.startsWith(u'/') && !rest.startsWith(u'?') && !rest.startsWith(u'#')) {
        return std::nullopt; // a longer host ("accounts.google.com.evil") or a port or user part
    }
    return url;
}

QString filterSignInCode(const QString& text)
{
    QString out;
    int count = 0;
    // Walks code points, not UTF-16 units, so a digit stored as a surrogate pair counts once and
    // is not split. "12-34 567" gives "123456"; digits of other scripts are kept as typed.
    for (const char32_t cp : text.toUcs4()) {
        if (count == 6) {
            break;
        }
        if (QChar::isDigit(cp) || QChar::category(cp) == QChar::Number_Letter
            || QChar::category(cp) == QChar::Number_Other) {
            out += QString::fromUcs4(&cp, 1);
            ++count;
        }
    }
    return out;
}

bool isValidEmailForSignIn(const QString& text)
{
    const QString t = text.trimmed();
    return !t.isEmpty() && t.contains(u'@');
}

SignInErrorKind mapSignInError(const VornixAPIError& error)
{
    using K = VornixAPIError::Kind;
    switch (error.kind) {
    case K::networkError: return {SignInErrorKind::Kind::network};
    // The only case that hands on a waiting time; the others leave retryAfter at 0.
    case K::rateLimited: return {SignInErrorKind::Kind::rateLimited, error.retryAfter};
    case K::expired: return {SignInErrorKind::Kind::expired};
    case K::deviceMismatch: return {SignInErrorKind::Kind::deviceMismatch};
    // Uses the error's own text, where the default branch takes the general description.
    case K::forbidden: return {SignInErrorKind::Kind::generic, 0, error.text};
    default: return {SignInErrorKind::Kind::generic, 0, error.errorDescription()};
    }
}

GoogleSignInResult GoogleSignInResult::fromCallbackURL(const QString& text)
{
    const QUrl url(text);
    // The host must be exactly "auth" as written; QUrl would have lower-cased it.
    const qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
    const QString rawHost =
        schemeEnd < 0 ? QString() : text.mid(schemeEnd + 3).section(u'/', 0, 0).section(u'?', 0, 0).section(u'#', 0, 0);
    if (!url.isValid() || rawHost != QLatin1String("auth")) {
        return {Kind::failed};
    }
    const QUrlQuery query(url);
    // The first item of a name decides; an empty value counts as absent.
    auto first = [&](const QString& name) -> QString {
        for (const auto& [k, v] : query.queryItems(QUrl::FullyDecoded)) {
            if (k == name) {
                return v;
            }
        }
        return {};
    };
    // A token wins even when the URL also has an "error" item.
    if (const QString token = first(QStringLiteral("token")); !token.isEmpty()) {
        return {Kind::token, token};
    }
    const QString error = first(QStringLiteral("error"));
    if (error == QLatin1String("cancelled"))
        return {Kind::cancelled};
    if (error == QLatin1String("expired"))
        return {Kind::expired};
    if (error == QLatin1String("unverified_email"))
        return {Kind::unverifiedEmail};
    // Reached for an unknown error value and also when neither item is present.
    return {Kind::failed};
}

bool isPersonalGoogleAddress(const QString& email)
{
    const QStringList pieces = email.split(u'@', Qt::SkipEmptyParts);
    const QString domain = pieces.isEmpty() ? QString() : pieces.last().toLower();
    for (const char* d : kGoogleMailDomains) {
        if (domain == QLatin1String(d)) {
            return true;
        }
    }
    return false;
}

} // namespace vornix::api
