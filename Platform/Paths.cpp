/*
 * Works out the per-user folders from the environment and Qt at each call, keeping nothing in
 * between. The lookups only build a path, except that the runtime folder's fallback is also
 * created. makeDirs() does that, walking down from the root and stopping at the first failure.
 */
#include "Platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>

namespace vornix::platform {

namespace {
// An empty result stands for unset, empty or relative alike, so callers need a single test before
// taking their default.
QString envPath(const char* name)
{
    const QByteArray v = qgetenv(name);
    // XDG says relative values are invalid and must be ignored.
    if (v.isEmpty() || !v.startsWith('/')) {
        return {};
    }
    return QString::fromLocal8Bit(v);
}
} // namespace

QString Paths::homeDir()
{
    return QDir::homePath();
}

QString Paths::logsDir()
{
    const QString state = envPath("XDG_STATE_HOME");
    return state.isEmpty() ? homeDir() + QStringLiteral("/.local/state") : state;
}

QString Paths::applicationSupportDir()
{
    const QString data = envPath("XDG_DATA_HOME");
    return data.isEmpty() ? homeDir() + QStringLiteral("/.local/share") : data;
}

QString Paths::cachesDir()
{
    const QString cache = envPath("XDG_CACHE_HOME");
    return cache.isEmpty() ? homeDir() + QStringLiteral("/.cache") : cache;
}

QString Paths::downloadsDir()
{
    const QString d = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return d.isEmpty() ? homeDir() + QStringLiteral("/Downloads") : d;
}

QString Paths::tempDir()
{
    return QDir::tempPath();
}

QString Paths::runtimeDir()
{
    const QString runtime = envPath("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        // Returned as found; only the fallback below is created here.
        return runtime;
    }
    const QString own = cachesDir() + QStringLiteral("/vornix-runtime");
    makeDirs(own, 0700);
    return own;
}

bool Paths::makeDirs(const QString& path, unsigned mode)
{
    if (path.isEmpty()) {
        return false;
    }
    // Made absolute and rid of ".." first, so the walk creates no folder that the path merely
    // passes through.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        struct stat st {};
        if (::stat(native.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                return false;
            }
            // A folder already there keeps its own mode: ~/.cache may stay 0755 while
            // vornix-runtime below it is made 0700.
            continue;
        }
        // EEXIST means the name appeared after the stat above, as when two processes start
        // together.
        if (::mkdir(native.constData(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return false;
        }
        // mkdir honours the umask; set the mode we were asked for on what we created.
        ::chmod(native.constData(), static_cast<mode_t>(mode));
    }
    return true;
}

} // namespace vornix::platform
