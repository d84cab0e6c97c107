#pragma once
// Lines for the app log (Vornix.log) alone: what whoever reads the log wants and a user's terminal
// need not show (the start-up timeline). Redacted like every line and written by the log's file
// writer; nothing is written while no app log is open. The log's sinks (`LogSink`) do not see them.
// Safe from any thread.
#include <QString>

namespace vornix::platform {

void printToAppLogOnly(const QString& line);

} // namespace vornix::platform
