/*
 * Turns server-error answers from the service's hosts into breadcrumbs. requestAnswered asks for
 * the current hosts, lets captures filter by status and host, reduces the path with pathShape and
 * hands the result to the reporter. The reporter is held by reference and must outlive this
 * object.
 */
#include "VornixCore/diagnostics/FailedRequestCapture.h"

#include "VornixCore/diagnostics/CrashReporter.h"

#include <QRegularExpression>

#include <stdexcept>

namespace vornix::diagnostics {

FailedRequestCapture::FailedRequestCapture(CrashReporter& reporter, std::function<QStringList()> hosts)
    : m_reporter(reporter)
    , m_hosts(std::move(hosts))
{
    // Checked once here, since calling an empty std::function would otherwise throw at the first
    // answer. The member is tested because the parameter has been moved from.
    if (!m_hosts) {
        throw std::invalid_argument("FailedRequestCapture needs the service's hosts");
    }
}

bool FailedRequestCapture::captures(const QUrl& url, int status, const QStringList& hosts)
{
    if (status < firstStatus || status > lastStatus) {
        return false;
    }
    const QString host = url.host();
    // The host must match a whole entry; subdomains do not count and the port is ignored. A URL
    // without a host is refused even if the list holds an empty entry.
    return !host.isEmpty() && hosts.contains(host, Qt::CaseInsensitive);
}

// Empty segments are dropped, so "/api//v1/invites/Ab12/" becomes "/api/v1/invites/:value", and an
// empty path becomes "/".
QString FailedRequestCapture::pathShape(const QString& path)
{
    // Route words are short lower-case words ("api", "v1", "contact_requests"); anything else is a
    // value someone put in the path.
    static const QRegularExpression routeWord(QStringLiteral("^[a-z][a-z0-9_]{0,30}$"));
    QStringList shaped;
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty()) {
            continue;
        }
        // Three digits in a row mark a value even in lower case: "v1" stays, "abc123" does not.
        const bool word =
            routeWord.match(segment).hasMatch() && !segment.contains(QRegularExpression(QStringLiteral("[0-9]{3,}")));
        shaped << (word ? segment : QStringLiteral(":value"));
    }
    return QLatin1Char('/') + shaped.join(QLatin1Char('/'));
}

void FailedRequestCapture::requestAnswered(const QByteArray& method, const QUrl& url, int status)
{
    if (!captures(url, status, m_hosts())) {
        return;
    }
    const QString path = pathShape(url.path());
    // Gives text like "GET /api/v1/me 503". Under /api/ the reporter's own scrub then turns :value
    // into [id], as it is not among its path words.
    m_reporter.addBreadcrumb(CrashLevel::error, QStringLiteral("http"),
                             QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(method), path).arg(status),
                             {{QStringLiteral("method"), QString::fromLatin1(method)},
                              {QStringLiteral("path"), path},
                              {QStringLiteral("status_code"), status}});
}

} // namespace vornix::diagnostics
