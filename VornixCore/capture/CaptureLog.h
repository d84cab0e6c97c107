#pragma once
// Lines of the capture that go to standard output only (the diagnostic text log is VUru).
#include <QString>

namespace vornix::capture {

void writeStdout(const QString& line);

} // namespace vornix::capture
