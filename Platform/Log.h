#pragma once
// The one log pipeline of the process. Every line (our own, Qt's, GLib's and GStreamer's) is
// redacted of secrets and then written to its outlets:
//   - text lines: "HH:mm:ss.SSS message" on standard output, in the app log and in the text log file;
//   - printed lines: the line as given on standard output and in the app log.
// The app log (Vornix.log) takes what the process prints, truncated at each start; the text log file
// (vuru.log) is appended across runs. Both are 0600 files in 0700 folders, written through one open
// descriptor each, and rotated to "<name>.1" when they pass their size limit.
// Safe from any thread; no lock is held while another component's code runs. Logging never waits
// for an outlet: standard output and the files are written on writer threads behind bounded queues
// (see LogWriter for the drop policy), and what is queued is written at a normal exit, waiting at
// most the exit flush limit for a stalled reader. Sinks see each line at once.
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vornix::platform {

enum class LogOutlet {
    textLog,        // standard output, app log and the text log file
    standardOutput, // standard output and app log only
};

// One line as the outlets received it: redacted, without the time stamp.
struct LogRecord {
    LogOutlet outlet = LogOutlet::standardOutput;
    QString message;
};

// Receives every line the pipeline writes, after redaction, at once and on the thread that logged
// it. Calls come under the pipeline's sink lock, so a sink only records the line: it never logs,
// and removeSink() returns once no call to it is running.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void received(const LogRecord& record) = 0;
};

class Log {
public:
    // A line for the diagnostic text log.
    static void text(const QString& message);
    // A line for standard output only (it also lands in the app log when one is open).
    static void print(const QString& line);

    // Bearer and Basic credentials, token-like query items and JSON members, and the user part of
    // URIs (turn://user:pass@host) are replaced by "<redacted>".
    static QString redact(const QString& text);

    // Where text lines are appended; an empty path writes none. The file is opened on first use.
    static void setTextLogFile(const QString& path);

    // Opens the app log at `path`, truncating it, and joins standard error to it so that messages of
    // libraries that bypass this pipeline land there too. Returns false when it cannot be opened.
    static bool startAppLog(const QString& path);

    // Waits until every line logged before the call is written to its outlets (or dropped), for at
    // most `limit`. Returns whether they all were.
    static bool flush(std::chrono::milliseconds limit = exitFlushLimit);
    // How long a normal exit (and a fatal message) waits for queued lines to be written.
    static constexpr std::chrono::milliseconds exitFlushLimit{2000};

    // Size at which each file is rotated.
    static constexpr qint64 defaultFileSizeLimit = 10LL * 1024 * 1024;

    // Sinks see every line from addSink() until removeSink(); several may be added at once.
    static void addSink(LogSink& sink);
    static void removeSink(LogSink& sink);

    // Qt's messages (qWarning and friends) go through this pipeline as "[Qt] ..." printed lines.
    static void routeQtMessages();
    // GLib's messages (g_warning, g_critical, ... of GLib and the libraries on it) go through this
    // pipeline as "[GLib] ..." printed lines; debug and info ones only when G_MESSAGES_DEBUG asks.
    static void routeGLib();
    // GStreamer's debug log goes through this pipeline instead of GStreamer's own printer: warnings and
    // errors always, finer levels only when GST_DEBUG asks for them. Call after gst_init.
    static void routeGStreamer();

private:
    static void deliver(LogOutlet outlet, const QString& message, const QByteArray& bytes);
};

// Appends to one file through one open descriptor: created 0600 in a folder created 0700, opened
// on first append, rotated to "<path>.1" before an append would take it past the limit.
class LogFile {
public:
    enum class Start { append, truncate };
    explicit LogFile(QString path, qint64 sizeLimit = Log::defaultFileSizeLimit, Start start = Start::append);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Writes the bytes whole (retrying short writes and EINTR); a line that cannot be written is dropped.
    void append(const QByteArray& bytes);
    const QString& path() const { return m_path; }
    // The descriptor, or -1 while the file is not open.
    int descriptor() const;
    // Called with the new descriptor after each open (the app log re-joins standard error to it).
    void setOnOpen(void (*onOpen)(int fd)) { m_onOpen = onOpen; }

private:
    bool openLocked(bool truncate);
    void rotateLocked();

    const QString m_path;
    mutable std::mutex m_lock; // guards everything below; held only for this file's system calls
    qint64 m_limit;
    bool m_truncateOnOpen;
    int m_fd = -1;
    qint64 m_size = 0;
    void (*m_onOpen)(int fd) = nullptr;
};

} // namespace vornix::platform
