/*
 * Appends each message with its time to the file, opening and closing it on every call so that no
 * descriptor or position is shared between threads, and then prints the message without the time.
 */
#include "VornixCore/session/InputDiagLog.h"

#include "Platform/Log.h"
#include "Platform/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace vornix::session {

InputDiagLog::InputDiagLog(QString path, platform::Clock& clock) : m_path(std::move(path)), m_clock(clock) {}

QString InputDiagLog::defaultPath()
{
    return platform::Paths::logsDir() + QStringLiteral("/Vornix/input-diag.log");
}

void InputDiagLog::log(const QString& message)
{
    platform::Paths::makeDirs(QFileInfo(m_path).absolutePath(), 0700);
    const QByteArray line =
        (m_clock.wallNow().toString(Qt::ISODate) + QLatin1Char(' ') + message + QLatin1Char('\n')).toUtf8();
    const QByteArray path = QFile::encodeName(m_path);
    // O_APPEND puts each write at the current end of the file, so concurrent callers do not
    // overwrite each other.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        qsizetype written = 0;
        while (written < line.size()) {
            // A write may take only part of the line: if 60 of 100 bytes went out, the next starts
            // at byte 60. An interrupted write is retried, while any other failure gives up on the
            // rest.
            const ssize_t n = ::write(fd, line.constData() + written, static_cast<size_t>(line.size() - written));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            written += n;
        }
        ::close(fd);
    }
    platform::Log::print(message);
}

} // namespace vornix::session
