#include "VornixCore/events/VUru.h"

#include "Platform/AtomicFile.h"
#include "Platform/Paths.h"
#include "VornixCore/events/TestModeConfig.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace vornix {

namespace {
std::mutex& writeLock()
{
    static std::mutex m;
    return m;
}

const QString& location()
{
    static const QString path = [] {
        const auto& cfg = events::TestModeConfig::shared();
        const QString folder = cfg.dataDir() ? *cfg.dataDir()
                                             : platform::Paths::logsDir() + QStringLiteral("/Vornix");
        platform::Paths::makeDirs(folder, 0700);
        return folder + QStringLiteral("/vuru.log");
    }();
    return path;
}

void append(const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(location());
    std::lock_guard guard(writeLock());
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    qsizetype offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + offset, static_cast<size_t>(bytes.size() - offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 1) {
            break;
        }
        offset += n;
    }
    ::close(fd);
}
} // namespace

QString VUru::redact(const QString& message)
{
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[A-Za-z0-9._~+/=-]+"));
    static const QRegularExpression query(
        QStringLiteral("([?&](?:token|access_token|credential|password)=)[^&\\s\"]+"),
        QRegularExpression::CaseInsensitiveOption);
    QString out = message;
    out.replace(bearer, QStringLiteral("\\1<redacted>"));
    out.replace(query, QStringLiteral("\\1<redacted>"));
    return out;
}

QString VUru::filePath() { return location(); }

void VUru::log(const QString& message)
{
    const QString stamp = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    const QString line = stamp + QLatin1Char(' ') + redact(message);
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
    append(bytes);
}

void VUru::clear()
{
    platform::writeFileAtomically(location(), QByteArray(), 0600);
}

} // namespace vornix
