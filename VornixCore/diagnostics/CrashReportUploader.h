#pragma once
// Sends the reports kept in the crash-report folder to a deployment's report address, and deletes
// each one the address accepted. Used only when the build sets an address (https) and the user has
// consented; reports are scrubbed when written, and nothing but their files' bytes is sent. Main
// thread only.
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;

namespace vornix::diagnostics {

class CrashReportUploader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maximumReportBytes = 1 << 20; // larger files are left alone
    static constexpr int maximumReportsPerRun = 20;

    struct Outcome {
        int sent = 0;
        int kept = 0;
    };

    explicit CrashReportUploader(QUrl endpoint, QObject* parent = nullptr);
    ~CrashReportUploader() override;

    // Whether `endpoint` may receive reports: an https address with a host.
    static bool isUsableEndpoint(const QUrl& endpoint);
    // The report files of `folder`, oldest first, at most maximumReportsPerRun.
    static QStringList pendingReports(const QString& folder);

    // POSTs each pending report in turn; `done` gets the counts once all were tried.
    void uploadPending(const QString& folder, std::function<void(Outcome)> done = {});

private:
    void sendNext();

    QUrl m_endpoint;
    QNetworkAccessManager* m_network;
    QStringList m_queue;
    Outcome m_outcome;
    std::function<void(Outcome)> m_done;
};

} // namespace vornix::diagnostics
