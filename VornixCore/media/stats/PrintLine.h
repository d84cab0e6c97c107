#pragma once
// Lines the statistics code prints to standard output (redirected into the app's log at start),
// flushed at once so they interleave with the other outlets in order.
#include <QString>

#include <cstdio>

namespace vornix::media {

inline void printLine(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace vornix::media
