/*
 * Writes a line as UTF-8 and flushes, so it appears at once.
 */
#include "VornixCore/capture/CaptureLog.h"

#include <cstdio>

namespace vornix::capture {

void writeStdout(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

} // namespace vornix::capture
