/*
 * Pulls a meeting code out of a link's raw text. The link is split by one regular expression, the
 * host must match exactly, and the first query item named slug decides the result; any failed
 * check gives nullopt.
 */
#include "VornixCore/callflow/MeetingDeepLink.h"

#include <QRegularExpression>
#include <QUrl>

namespace vornix::callflow::MeetingDeepLink {

namespace {

bool isValidCode(const QString& code)
{
    if (code.size() != 8) {
        return false;
    }
    for (const QChar c : code) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z'))) {
            return false;
        }
    }
    return true;
}

// The host of an authority "user@host:port" as written.
QString hostOf(const QString& authority)
{
    // Without an '@' lastIndexOf gives -1, so mid(0) keeps the whole authority.
    QString host = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    // A bracketed IPv6 literal has colons of its own, so it is not cut at the first one.
    if (!host.startsWith(QLatin1Char('['))) {
        const int colon = host.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host.truncate(colon);
        }
    }
    return host;
}

} // namespace

std::optional<QString> slug(const QString& link)
{
    // The generic URI split, without resolving against any base.
    static const QRegularExpression uri(
        QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.\-]*):(?://([^/?#]*))?([^?#]*)(?:\?([^#]*))?(?:#.*)?$)"));
    const auto m = uri.match(link);
    if (!m.hasMatch() || !m.hasCaptured(2)) {
        return std::nullopt;
    }
    if (hostOf(m.captured(2)) != QLatin1String("meeting")) {
        return std::nullopt;
    }
    if (!m.hasCaptured(4)) {
        return std::nullopt;
    }
    for (const QString& item : m.captured(4).split(QLatin1Char('&'))) {
        const int eq = item.indexOf(QLatin1Char('='));
        // Names are decoded before comparing, so "sl%75g" also counts as slug.
        const QString name = QUrl::fromPercentEncoding(item.left(eq < 0 ? item.size() : eq).toUtf8());
        if (name != QLatin1String("slug")) {
            continue;
        }
        if (eq < 0) {
            return std::nullopt; // no value
        }
        const QString value = QUrl::fromPercentEncoding(item.mid(eq + 1).toUtf8());
        // A bad first slug ends the search: "slug=abc&slug=abcd1234" gives nullopt.
        return isValidCode(value) ? std::optional<QString>(value) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace vornix::callflow::MeetingDeepLink
