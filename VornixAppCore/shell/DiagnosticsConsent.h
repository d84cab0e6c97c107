#pragma once
// The user's consent to crash reporting: one user-defaults key, read at process start and applied
// again whenever the settings toggle changes it. Absent (or not a Bool) means consent given.
// Main thread only.
#include "VornixCore/diagnostics/CrashReportUploader.h"
#include "VornixCore/diagnostics/CrashReporter.h"

#include <QString>

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::shell {

class DiagnosticsConsent {
public:
    static inline const QString key = QStringLiteral("vornix.general.shareDiagnostics");

    static bool isEnabled(const platform::UserDefaults& defaults);
    // Starts the reporter when consent is given and it is not running; closes it when consent is
    // withdrawn and it runs; otherwise nothing.
    static void apply(diagnostics::CrashReporter& reporter, const platform::UserDefaults& defaults);
    static void apply();
    // The reporter's settings: reports in the state folder, environment "production", and a hook
    // that strips the user's e-mail and IP address from every event.
    static diagnostics::CrashReporterOptions options();
    static QString reportFolder();
    static bool isRunning(const diagnostics::CrashReporter& reporter) { return reporter.isRunning(); }
    // With consent given and a report address in the build, the kept reports are sent to it (each
    // one deleted once accepted); otherwise nothing leaves this computer. The uploader, owned by
    // `parent`, or null when nothing is sent.
    static diagnostics::CrashReportUploader* sendPendingReports(const platform::UserDefaults& defaults,
                                                                const QString& endpoint, const QString& folder,
                                                                QObject* parent);
    static diagnostics::CrashReportUploader* sendPendingReports(QObject* parent);
};

} // namespace vornix::shell
