#pragma once
// The process-wide diagnostic text log: "HH:mm:ss.SSS message" on standard output and appended
// to vuru.log (folder 0700, file 0600). A facade over the one log pipeline (Platform/Log.h), which
// redacts secrets first. Safe from any thread.
#include <QString>

namespace vornix {

class VUru {
public:
    static void log(const QString& message);
    // Where the file lives (the automated run's data directory, else <logs>/Vornix/vuru.log).
    static QString filePath();
    // What the pipeline writes instead of `message` (secrets replaced).
    static QString redact(const QString& message);
};

} // namespace vornix
