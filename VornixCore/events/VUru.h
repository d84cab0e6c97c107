#pragma once
// The process-wide diagnostic text log: "HH:mm:ss.SSS message" on standard output and appended
// to vuru.log (folder 0700, file 0600). Safe from any thread.
#include <QString>

namespace vornix {

class VUru {
public:
    static void log(const QString& message);
    static void clear();
    // Where the file lives (the automated run's data directory, else <logs>/Vornix/vuru.log).
    static QString filePath();
    // Bearer tokens and token-like query items in a line are replaced before it is written.
    static QString redact(const QString& message);
};

} // namespace vornix
