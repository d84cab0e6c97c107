#pragma once
// The input-diagnostics file: one "time message" line per call, appended for ever. The folder is
// made 0700 and the file 0600; an existing file is never truncated or replaced, and when the file
// cannot be opened the line is only printed.
#include "Platform/Clock.h"

#include <QString>

namespace vornix::session {

// Where the lines about received input go; any thread.
class InputDiagnostics {
public:
    virtual ~InputDiagnostics() = default;
    virtual void log(const QString& line) = 0;
};

class InputDiagLog final : public InputDiagnostics {
public:
    // Default: "<logs>/Vornix/input-diag.log".
    explicit InputDiagLog(QString path = defaultPath(), platform::Clock& clock = platform::Clock::system());

    void log(const QString& message) override;
    const QString& path() const { return m_path; }
    static QString defaultPath();

private:
    QString m_path;
    platform::Clock& m_clock;
};

} // namespace vornix::session
