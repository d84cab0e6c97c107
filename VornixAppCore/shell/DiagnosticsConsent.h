#pragma once
// The user's consent to crash reporting: one user-defaults key, read at process start and applied
// again whenever the settings toggle changes it. Absent (or not a Bool) means consent given.
// Main thread only.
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
    static bool isEnabled();
    // Starts the reporter when consent is given and it is not running; closes it when consent is
    // withdrawn and it runs; otherwise nothing.
    static void apply(diagnostics::CrashReporter& reporter, const platform::UserDefaults& defaults);
    static void apply();
    // The reporter's settings: reports in the state folder, environment "production", and a hook
    // that strips the user's e-mail and IP address from every event.
    static diagnostics::CrashReporterOptions options();
    static QString reportFolder();
    static bool isRunning(const diagnostics::CrashReporter& reporter) { return reporter.isRunning(); }
};

} // namespace vornix::shell
