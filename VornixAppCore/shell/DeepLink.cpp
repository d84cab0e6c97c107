/*
 * Sorts a link's raw text into sign-in, invitation or meeting, and tells other callers whether it
 * is a sign-in link or what of it may be logged. parseDeepLink goes from the outside in: length
 * and scheme, then the host, then the token or the meeting code. A link that fails at one step
 * gives no result at all, never a half-filled one.
 */
#include "VornixAppCore/shell/DeepLink.h"

#include "VornixCore/callflow/MeetingDeepLink.h"

#include <QRegularExpression>
#include <QUrl>

namespace vornix::shell {

namespace {

// The part between "scheme://" and the first of "/?#".
QString hostOf(const QString& link, qsizetype schemeLength)
{
    // A link such as "vornix:auth" has no host; the empty result matches none of the known hosts
    // and the link is refused.
    if (link.mid(schemeLength, 3) != QLatin1String("://"))
        return {};
    const qsizetype start = schemeLength + 3;
    qsizetype end = start;
    while (end < link.size() && link[end] != u'/' && link[end] != u'?' && link[end] != u'#')
        ++end;
    return link.mid(start, end - start);
}

// The decoded value of the first query item named `name`; none when absent or without a value.
std::optional<QString> firstQueryValue(const QString& link, const QString& name)
{
    const qsizetype question = link.indexOf(u'?');
    if (question < 0)
        return std::nullopt;
    QString query = link.mid(question + 1);
    if (const qsizetype hash = query.indexOf(u'#'); hash >= 0)
        query.truncate(hash);
    for (const QString& item : query.split(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        // The name is decoded before the comparison, so "%74oken=x" counts as "token" too.
        const QString itemName = QUrl::fromPercentEncoding((equals < 0 ? item : item.left(equals)).toUtf8());
        if (itemName != name)
            continue;
        if (equals < 0)
            return std::nullopt;
        // "token=" gives an empty string, not none; the caller's token check then refuses it,
        // since it asks for at least one character.
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

bool isAcceptableToken(const QString& token)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,256}$"));
    return pattern.match(token).hasMatch();
}

} // namespace

QString registeredURLScheme()
{
    return QStringLiteral("vornix");
}

std::optional<DeepLink> parseDeepLink(const QString& link, const QString& scheme)
{
    // The colon is part of the comparison, so a longer scheme that merely begins with ours does
    // not match.
    if (link.size() > maxDeepLinkLength || scheme.isEmpty() || !link.startsWith(scheme + u':'))
        return std::nullopt;
    const QString host = hostOf(link, scheme.size());
    if (host == QLatin1String("auth") || host == QLatin1String("invite")) {
        const auto token = firstQueryValue(link, QStringLiteral("token"));
        if (!token || !isAcceptableToken(*token))
            return std::nullopt;
        return DeepLink{host == QLatin1String("auth") ? DeepLink::Kind::auth : DeepLink::Kind::invite, *token};
    }
    if (host == QLatin1String("meeting")) {
        const auto slug = callflow::MeetingDeepLink::slug(link);
        if (!slug)
            return std::nullopt;
        return DeepLink{DeepLink::Kind::meeting, *slug};
    }
    return std::nullopt;
}

bool isSignInLink(const QString& link, const QString& scheme)
{
    const QString prefix = scheme + QStringLiteral("://auth");
    if (link.size() > maxDeepLinkLength || !link.startsWith(prefix))
        return false;
    // The host ends there: "auth" and nothing more.
    return link.size() == prefix.size() || QStringLiteral("/?#").contains(link.at(prefix.size()));
}

QString deepLinkLogForm(const QString& link)
{
    const qsizetype colon = link.indexOf(u':');
    static const QRegularExpression schemePattern(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]{0,31}$"));
    if (colon <= 0 || !schemePattern.match(link.left(colon)).hasMatch())
        return QStringLiteral("(not a link)");
    const QString host = hostOf(link, colon);
    static const QRegularExpression hostPattern(QStringLiteral("^[A-Za-z0-9.-]{1,64}$"));
    return link.left(colon) + QStringLiteral("://") + (hostPattern.match(host).hasMatch() ? host : QStringLiteral("?"));
}

} // namespace vornix::shell
