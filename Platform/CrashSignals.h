#pragma once
// The crash signal handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it writes a report
// (signal, time, backtrace, the latest breadcrumbs) as a 0600 file into the report folder, then
// lets the default action end the process. It writes only while armed, which the crash reporter
// does under the user's consent. Installed in main before the application object exists.
#include <QByteArray>
#include <QString>

namespace vornix::platform::crash {

// Creates `folder` (0700) and installs the handler on an alternate stack. Later calls only change
// the folder.
void installHandler(const QString& folder);
bool isInstalled();
void setArmed(bool armed);
// Text appended to a report, already scrubbed by the caller; cut at 16 KiB.
void setContext(const QByteArray& text);
// Report files start with this prefix.
inline constexpr char reportPrefix[] = "crash-";

} // namespace vornix::platform::crash
