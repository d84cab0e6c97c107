/*
 * Posts waiting report files one at a time and deletes each one that gets a 2xx answer.
 * uploadPending() fills the queue and sendNext() starts one request, whose finished handler counts
 * the result and calls sendNext() again; an empty queue ends the run and hands over the counts.
 * The queue, counts and callback belong to a single run, so a new one must not start before the
 * last has ended. A kept file is not retried within the run.
 */
#include "VornixCore/diagnostics/CrashReportUploader.h"

#include "Platform/CrashSignals.h"
#include "VornixCore/events/VUru.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace vornix::diagnostics {

CrashReportUploader::CrashReportUploader(QUrl endpoint, QObject* parent)
    : QObject(parent)
    , m_endpoint(std::move(endpoint))
    , m_network(new QNetworkAccessManager(this))
{
}

CrashReportUploader::~CrashReportUploader() = default;

bool CrashReportUploader::isUsableEndpoint(const QUrl& endpoint)
{
    return endpoint.isValid() && endpoint.scheme() == QLatin1String("https") && !endpoint.host().isEmpty();
}

QStringList CrashReportUploader::pendingReports(const QString& folder)
{
    const QDir dir(folder);
    const QStringList patterns{QLatin1String(platform::crash::reportPrefix) + QStringLiteral("*.txt"),
                               QStringLiteral("event-*.json")};
    QStringList files;
    // Sorting by time puts the newest first, and Reversed turns that round.
    for (const QFileInfo& info :
         dir.entryInfoList(patterns, QDir::Files | QDir::NoSymLinks, QDir::Time | QDir::Reversed)) {
        // Skipped files do not use up the limit of 20, so large old reports cannot crowd out
        // smaller ones.
        if (info.size() > maximumReportBytes)
            continue;
        files << info.absoluteFilePath();
        if (files.size() == maximumReportsPerRun)
            break;
    }
    return files;
}

void CrashReportUploader::uploadPending(const QString& folder, std::function<void(Outcome)> done)
{
    m_done = std::move(done);
    m_outcome = {};
    if (!isUsableEndpoint(m_endpoint)) {
        VUru::log(QStringLiteral("[Diagnostics] no https report address — reports stay on this computer"));
        m_queue.clear();
    } else {
        m_queue = pendingReports(folder);
    }
    // With nothing queued, the callback runs before this call returns.
    sendNext();
}

void CrashReportUploader::sendNext()
{
    if (m_queue.isEmpty()) {
        if (m_outcome.sent + m_outcome.kept > 0) {
            VUru::log(
                QStringLiteral("[Diagnostics] reports sent: %1, kept: %2").arg(m_outcome.sent).arg(m_outcome.kept));
        }
        // The callback is taken out of the member first, so it may itself call uploadPending() and
        // set a new one.
        if (auto done = std::exchange(m_done, {}))
            done(m_outcome);
        return;
    }
    const QString path = m_queue.takeFirst();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file counts as kept. The nested calls stay shallow because the queue holds
        // at most 20 paths.
        ++m_outcome.kept;
        sendNext();
        return;
    }
    const QByteArray body = file.read(maximumReportBytes);
    QNetworkRequest request(m_endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, path.endsWith(QLatin1String(".json"))
                                                              ? QStringLiteral("application/json")
                                                              : QStringLiteral("text/plain; charset=utf-8"));
    // The address is ours to trust, not a place it redirects to.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // In milliseconds. The next report waits for this one to finish, so a stalled transfer would
    // hold up the rest.
    request.setTransferTimeout(30'000);
    QNetworkReply* reply = m_network->post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, path] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect is not followed and ends here with a 3xx status, so the report is kept.
        // Without any response the status reads as 0, with the same result.
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300) {
            QFile::remove(path);
            ++m_outcome.sent;
        } else {
            ++m_outcome.kept;
        }
        sendNext();
    });
}

} // namespace vornix::diagnostics
