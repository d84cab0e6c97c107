#pragma once
// Server errors of the account service as crash-report breadcrumbs: an answer with a status from
// 500 to 511 from one of the service's own hosts becomes one breadcrumb (method, the path with its
// values left out, status). The reporter keeps it only while it runs (the user's consent) and
// scrubs it like every other text.
//
// Any thread (the reporter locks itself).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace vornix::diagnostics {

class CrashReporter;

class FailedRequestCapture {
public:
    static constexpr int firstStatus = 500;
    static constexpr int lastStatus = 511;

    // `hosts` names the service's hosts, asked at every answer (the base URL may change).
    FailedRequestCapture(CrashReporter& reporter, std::function<QStringList()> hosts);

    // Whether an answer is captured: a status in range from one of `hosts` (letter case ignored).
    static bool captures(const QUrl& url, int status, const QStringList& hosts);
    // The path as kept: route words stay, every value (ids, tokens, addresses) becomes ":value".
    static QString pathShape(const QString& path);

    void requestAnswered(const QByteArray& method, const QUrl& url, int status);

private:
    CrashReporter& m_reporter;
    std::function<QStringList()> m_hosts;
};

} // namespace vornix::diagnostics
