#include "Platform/Log.h"

#include "Platform/AppLogLine.h"
#include "Platform/LogWriter.h"
#include "Platform/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vornix::platform {

namespace {

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 1) {
            return false;
        }
        offset += n;
    }
    return true;
}

// Runs on the standard-output writer's thread. The descriptor is looked up at each write, so a
// redirection made later (a test's capture) is followed. A reader that went away only loses lines.
void writeStandardOutput(const LogChunk& chunk)
{
    writeAll(STDOUT_FILENO, chunk.bytes);
}

// Runs on the file writer's thread.
void writeFiles(const LogChunk& chunk)
{
    if (chunk.appFile) {
        chunk.appFile->append(chunk.bytes);
    }
    if (chunk.textFile) {
        chunk.textFile->append(chunk.bytes);
    }
}

void flushAtExit()
{
    Log::flush(Log::exitFlushLimit);
}

// Everything the pipeline shares. The files are handed out as shared pointers so a line being
// written keeps its file alive while another thread replaces it.
struct Pipeline {
    Pipeline()
        : standardOutput("vornix.log.out", &writeStandardOutput, LogWriter::Limits{})
        , files("vornix.log.file", &writeFiles, LogWriter::Limits{})
    {
        // A normal exit writes what is still queued, waiting a bounded time for a stalled reader.
        std::atexit(&flushAtExit);
    }

    // Lines reach standard output and the files on writer threads, so neither a pipe nobody reads nor
    // a slow disk holds up the thread that logs. Two writers: a stalled standard output must not cost
    // the files their lines.
    LogWriter standardOutput;
    LogWriter files;

    std::mutex configLock; // guards the members below; never held while writing
    std::shared_ptr<LogFile> textFile;
    std::shared_ptr<LogFile> appFile;
    qint64 sizeLimit = Log::defaultFileSizeLimit;

    std::mutex sinkLock; // guards sinks; held while a line is handed to each
    std::vector<LogSink*> sinks;
};

Pipeline& pipeline()
{
    static Pipeline* p = new Pipeline; // never destroyed: lines may be written during exit
    return *p;
}

void joinStandardError(int fd)
{
    ::dup2(fd, STDERR_FILENO);
}

} // namespace

// ---- LogFile ----

LogFile::LogFile(QString path, qint64 sizeLimit, Start start)
    : m_path(std::move(path))
    , m_limit(sizeLimit)
    , m_truncateOnOpen(start == Start::truncate)
{
}

LogFile::~LogFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int LogFile::descriptor() const
{
    std::lock_guard guard(m_lock);
    return m_fd;
}

bool LogFile::openLocked(bool truncate)
{
    Paths::makeDirs(QFileInfo(m_path).absolutePath(), 0700);
    const QByteArray native = QFile::encodeName(m_path);
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    const int fd = ::open(native.constData(), flags, 0600);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    m_size = ::fstat(fd, &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
    // A file left readable by others (an older build, a copy) is made private before we write to it.
    if ((st.st_mode & 0777) != 0600) {
        ::fchmod(fd, 0600);
    }
    m_fd = fd;
    if (m_onOpen != nullptr) {
        m_onOpen(fd);
    }
    return true;
}

void LogFile::rotateLocked()
{
    ::close(m_fd);
    m_fd = -1;
    const QByteArray native = QFile::encodeName(m_path);
    const QByteArray old = native + ".1";
    ::rename(native.constData(), old.constData());
    openLocked(true);
}

void LogFile::append(const QByteArray& bytes)
{
    std::lock_guard guard(m_lock);
    if (m_fd < 0) {
        const bool truncate = std::exchange(m_truncateOnOpen, false);
        if (!openLocked(truncate)) {
            return;
        }
    }
    if (m_size > 0 && m_size + bytes.size() > m_limit) {
        rotateLocked();
        if (m_fd < 0) {
            return;
        }
    }
    writeAll(m_fd, bytes);
    m_size += bytes.size();
}

// ---- Log ----

void Log::addSink(LogSink& sink)
{
    Pipeline& p = pipeline();
    std::lock_guard guard(p.sinkLock);
    p.sinks.push_back(&sink);
}

void Log::removeSink(LogSink& sink)
{
    Pipeline& p = pipeline();
    std::lock_guard guard(p.sinkLock);
    std::erase(p.sinks, &sink);
}

QString Log::redact(const QString& text)
{
    using RE = QRegularExpression;
    // Never destroyed, like the pipeline: threads and static destructors still log during exit,
    // after function-local statics would already be gone.
    struct Patterns {
        // Credentials after an authorization scheme.
        RE scheme{QStringLiteral("\\b(Bearer|Basic)(\\s+)[^\\s,;\"'<>]+")};
        // Query and form items whose name says they carry a secret, and JSON members likewise.
        RE item{QStringLiteral("((?:^|[^A-Za-z0-9_])(?:[A-Za-z_]*token|[A-Za-z_]*secret|[A-Za-z_]*password|credential|"
                               "device_challenge|otp_code|signature|api_?key)=)[^&\\s\"'#<>,;)]+"),
                RE::CaseInsensitiveOption};
        // Short names that are secrets only as query items (a close "code=1006" is not).
        RE queryItem{QStringLiteral("([?&](?:code|otp|sig)=)[^&\\s\"'#<>]+"), RE::CaseInsensitiveOption};
        RE jsonMember{
            QStringLiteral("(\"(?:[A-Za-z_]*token|[A-Za-z_]*secret|[A-Za-z_]*password|credential|device_challenge|"
                           "otp_code)\"\\s*:\\s*)\"(?:[^\"\\\\]|\\\\.)*\""),
            RE::CaseInsensitiveOption};
        // The user part of a URI: turn://user:pass@host.
        RE userInfo{QStringLiteral("(\\b[A-Za-z][A-Za-z0-9+.-]*://)[^\\s/?#@]+@")};
    };
    static const Patterns* const patterns = new Patterns;
    const RE& scheme = patterns->scheme;
    const RE& item = patterns->item;
    const RE& queryItem = patterns->queryItem;
    const RE& jsonMember = patterns->jsonMember;
    const RE& userInfo = patterns->userInfo;

    // Each pattern runs only on a line that has what it needs to match: most lines have none of
    // it, and the first line with it pays for compiling the patterns (at start-up, before the
    // panel, that was a large part of opening the log on a busy machine).
    QString out = text;
    const bool hasEquals = out.contains(u'=');
    if (out.contains(QLatin1String("Bearer")) || out.contains(QLatin1String("Basic"))) {
        out.replace(scheme, QStringLiteral("\\1\\2<redacted>"));
    }
    if (hasEquals) {
        out.replace(item, QStringLiteral("\\1<redacted>"));
        if (out.contains(u'?') || out.contains(u'&')) {
            out.replace(queryItem, QStringLiteral("\\1<redacted>"));
        }
    }
    if (out.contains(u'"') && out.contains(u':')) {
        out.replace(jsonMember, QStringLiteral("\\1\"<redacted>\""));
    }
    if (out.contains(QLatin1String("://")) && out.contains(u'@')) {
        out.replace(userInfo, QStringLiteral("\\1<redacted>@"));
    }
    return out;
}

void Log::deliver(LogOutlet outlet, const QString& message, const QByteArray& bytes)
{
    Pipeline& p = pipeline();
    p.standardOutput.post(LogChunk{bytes, nullptr, nullptr});

    LogChunk forFiles{bytes, nullptr, nullptr};
    {
        std::lock_guard guard(p.configLock);
        forFiles.appFile = p.appFile;
        if (outlet == LogOutlet::textLog) {
            forFiles.textFile = p.textFile;
        }
    }
    if (forFiles.appFile || forFiles.textFile) {
        p.files.post(std::move(forFiles));
    }
    // Sinks see every line at once, on the caller's thread, whatever the writers do.
    std::lock_guard guard(p.sinkLock);
    for (LogSink* sink : p.sinks) {
        sink->received(LogRecord{outlet, message});
    }
}

bool Log::flush(std::chrono::milliseconds limit)
{
    Pipeline& p = pipeline();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool files = p.files.flush(limit);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const bool out = p.standardOutput.flush(std::max(left, std::chrono::milliseconds(0)));
    return files && out;
}

void Log::text(const QString& message)
{
    const QString clean = redact(message);
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    deliver(LogOutlet::textLog, clean, (stamp + QLatin1Char(' ') + clean).toUtf8() + '\n');
}

void Log::print(const QString& line)
{
    const QString clean = redact(line);
    deliver(LogOutlet::standardOutput, clean, clean.toUtf8() + '\n');
}

void printToAppLogOnly(const QString& line)
{
    Pipeline& p = pipeline();
    LogChunk forFile{Log::redact(line).toUtf8() + '\n', nullptr, nullptr};
    {
        std::lock_guard guard(p.configLock);
        forFile.appFile = p.appFile;
    }
    if (forFile.appFile) {
        p.files.post(std::move(forFile));
    }
}

void Log::setTextLogFile(const QString& path)
{
    Pipeline& p = pipeline();
    std::lock_guard guard(p.configLock);
    if (p.textFile && p.textFile->path() == path) {
        return;
    }
    p.textFile = path.isEmpty() ? nullptr : std::make_shared<LogFile>(path, p.sizeLimit);
}

bool Log::startAppLog(const QString& path)
{
    auto file = std::make_shared<LogFile>(path, pipeline().sizeLimit, LogFile::Start::truncate);
    file->setOnOpen(&joinStandardError);
    // Opened now so the file exists from the start and standard error follows it.
    file->append(QByteArray());
    if (file->descriptor() < 0) {
        return false;
    }
    Pipeline& p = pipeline();
    std::lock_guard guard(p.configLock);
    p.appFile = std::move(file);
    return true;
}

namespace {

thread_local bool inQtHandler = false;

void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (inQtHandler) {
        return; // a message raised while writing one would recurse
    }
    inQtHandler = true;
    const char* level = "debug";
    switch (type) {
    case QtDebugMsg: level = "debug"; break;
    case QtInfoMsg: level = "info"; break;
    case QtWarningMsg: level = "warning"; break;
    case QtCriticalMsg: level = "critical"; break;
    case QtFatalMsg: level = "fatal"; break;
    }
    QString line = QStringLiteral("[Qt] ") + QLatin1String(level) + QStringLiteral(": ");
    if (context.category != nullptr && std::strcmp(context.category, "default") != 0) {
        line += QLatin1String(context.category) + QStringLiteral(": ");
    }
    Log::print(line + message);
    if (type == QtFatalMsg) {
        // Qt aborts once this returns: the line must be out first.
        Log::flush(Log::exitFlushLimit);
    }
    inQtHandler = false;
}

} // namespace

void Log::routeQtMessages()
{
    qInstallMessageHandler(&qtMessage);
}

} // namespace vornix::platform
