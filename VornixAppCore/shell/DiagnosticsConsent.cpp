/*
 * Ties the user's consent to the crash reporter and to the sending of kept reports. Consent is
 * read from the defaults on each call and not stored here, so apply can run again after a change.
 * Recording and sending are separate steps: apply starts or closes the reporter, while
 * sendPendingReports checks consent for itself and hands a folder of reports to an uploader.
 */
#include "VornixAppCore/shell/DiagnosticsConsent.h"

#include "Platform/Bundle.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/events/VUru.h"

namespace vornix::shell {

bool DiagnosticsConsent::isEnabled(const platform::UserDefaults& defaults)
{
    return defaults.boolValue(key, true);
}

QString DiagnosticsConsent::reportFolder()
{
    return platform::Paths::logsDir() + QStringLiteral("/Vornix/CrashReports");
}

diagnostics::CrashReporterOptions DiagnosticsConsent::options()
{
    diagnostics::CrashReporterOptions options;
    options.folder = reportFolder();
    options.environment = QStringLiteral("production");
    options.beforeSend = [](diagnostics::CrashEvent event) {
        // An event without a user goes on as it is; otherwise these two fields are emptied and the
        // event is still reported.
        if (event.user) {
            event.user->email.clear();
            event.user->ipAddress.clear();
        }
        return event;
    };
    return options;
}

void DiagnosticsConsent::apply(diagnostics::CrashReporter& reporter, const platform::UserDefaults& defaults)
{
    if (isEnabled(defaults)) {
        if (reporter.isRunning())
            return;
        reporter.start(options());
        VUru::log(QStringLiteral("[Diagnostics] crash reporting started (user consented)"));
    } else {
        if (!reporter.isRunning())
            return;
        reporter.close();
        VUru::log(QStringLiteral("[Diagnostics] crash reporting stopped (user opted out)"));
    }
}

diagnostics::CrashReportUploader* DiagnosticsConsent::sendPendingReports(const platform::UserDefaults& defaults,
                                                                         const QString& endpoint, const QString& folder,
                                                                         QObject* parent)
{
    // A build without a report address ends here silently; an address that is present but not
    // usable gets a log line below.
    if (!isEnabled(defaults) || endpoint.isEmpty())
        return nullptr;
    const QUrl url(endpoint);
    if (!diagnostics::CrashReportUploader::isUsableEndpoint(url)) {
        VUru::log(QStringLiteral("[Diagnostics] report address is not https — reports stay on this computer"));
        return nullptr;
    }
    auto* uploader = new diagnostics::CrashReportUploader(url, parent);
    // The uploader removes itself once it reports an outcome, so the returned pointer must not be
    // relied on after that. deleteLater is used because the callback may be running inside the
    // uploader's own code, where a plain delete would pull the object away.
    uploader->uploadPending(folder, [uploader](diagnostics::CrashReportUploader::Outcome) { uploader->deleteLater(); });
    return uploader;
}

diagnostics::CrashReportUploader* DiagnosticsConsent::sendPendingReports(QObject* parent)
{
    return sendPendingReports(platform::UserDefaults::standard(), platform::Bundle::crashReportURL(), reportFolder(),
                              parent);
}

void DiagnosticsConsent::apply()
{
    apply(diagnostics::CrashReporter::shared(), platform::UserDefaults::standard());
}

} // namespace vornix::shell
