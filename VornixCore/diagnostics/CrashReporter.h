#pragma once
// The crash and error reporter, local and consent-gated: while it runs, crashes (through the
// platform's signal handler), captured events and messages become report files in the state
// folder (0600 files in a 0700 folder) with the latest breadcrumbs. Every text is scrubbed of
// tokens, links and e-mail and IP addresses before it is kept; no report address is built in, so
// nothing leaves the machine. While it does not run, every call is a no-op. Safe from any thread.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace vornix::diagnostics {

enum class CrashLevel { info, warning, error };

struct CrashUser {
    QString id;
    QString email;
    QString ipAddress;
};

struct CrashBreadcrumb {
    CrashLevel level = CrashLevel::info;
    QString category;
    QString message;
    QVariantMap data;
    QDateTime time;
};

struct CrashEvent {
    CrashLevel level = CrashLevel::warning;
    QString message;
    QVariantMap extras;
    std::optional<CrashUser> user;
    QString environment;
    QDateTime time;
    QList<CrashBreadcrumb> breadcrumbs;
};

struct CrashReporterOptions {
    QString folder; // where reports are kept
    QString environment = QStringLiteral("production");
    // Runs on every event before it is kept; may change it.
    std::function<CrashEvent(CrashEvent)> beforeSend;
};

class CrashReporter {
public:
    static constexpr int maximumBreadcrumbs = 100;

    static CrashReporter& shared();
    CrashReporter() = default;
    ~CrashReporter();
    CrashReporter(const CrashReporter&) = delete;
    CrashReporter& operator=(const CrashReporter&) = delete;

    void start(CrashReporterOptions options);
    void close();
    bool isRunning() const;

    void addBreadcrumb(CrashLevel level, const QString& category, const QString& message, const QVariantMap& data = {});
    void captureEvent(CrashLevel level, const QString& message, const QVariantMap& extras = {});
    void captureMessage(const QString& message);
    void setUser(const std::optional<CrashUser>& user);

    // Text with tokens, links, e-mail and IP addresses replaced.
    static QString scrub(const QString& text);
    static QString levelName(CrashLevel level);

private:
    void publishContextLocked();
    void writeEventLocked(CrashEvent event);

    mutable std::mutex m_lock; // guards everything below
    bool m_running = false;
    CrashReporterOptions m_options;
    std::deque<CrashBreadcrumb> m_breadcrumbs;
    std::optional<CrashUser> m_user;
    int m_eventCount = 0;
};

} // namespace vornix::diagnostics
