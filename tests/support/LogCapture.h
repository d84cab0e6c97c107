#pragma once
// Records, while it lives, every line the log pipeline writes (after redaction). A test makes one to
// check its own lines instead of reading a file other runs share. Several may be alive at once.
#include "Platform/Log.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace vornix::platform {

class LogCapture final : public LogSink {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    QStringList lines() const;
    QStringList lines(LogOutlet outlet) const;
    // Whether some line contains `fragment`.
    bool contains(const QString& fragment) const;
    bool contains(LogOutlet outlet, const QString& fragment) const;
    // How many lines contain `fragment`.
    int count(const QString& fragment) const;
    // Blocks the calling thread until some line contains `fragment` or `timeoutMs` pass; for
    // lines written on other threads while this one must not run its event loop.
    bool waitFor(const QString& fragment, int timeoutMs) const;
    // All lines, one per line, for failure messages.
    QString dump() const;
    void clear();

    void received(const LogRecord& record) override;

private:
    mutable std::mutex m_lock;
    mutable std::condition_variable m_added;
    std::vector<LogRecord> m_records;
};

} // namespace vornix::platform
