/*
 * Finds the folder an executable was installed in, decides whether it may be swapped, unpacks an
 * archive and exchanges two folders by renaming. The functions share no state and do not call one
 * another, so their order is up to the caller. The two that change the disk return an empty
 * optional on success and a failure text otherwise.
 */
#include "Platform/SelfInstall.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <unistd.h>

namespace vornix::platform {

namespace {

constexpr int kUnpackTimeoutMs = 120'000;

bool writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK | X_OK) == 0;
}

} // namespace

QString installRootOf(const QString& executablePath)
{
    const QDir folder = QFileInfo(executablePath).absoluteDir();
    if (folder.dirName() == QLatin1String("bin"))
        return QDir::cleanPath(folder.absoluteFilePath(QStringLiteral("..")));
    return folder.absolutePath();
}

bool isUserReplaceable(const QString& root)
{
    // Links are resolved first, so a link that leads into /usr is judged by its target. A path
    // that does not exist comes back empty and is refused.
    const QString canonical = QFileInfo(root).canonicalFilePath();
    if (canonical.isEmpty() || canonical == QLatin1String("/"))
        return false;
    for (const char* system : {"/usr", "/bin", "/lib", "/sbin", "/etc"}) {
        const QString prefix = QLatin1String(system);
        // The added slash matches whole folder names: /usr/share is refused here, /usrdata is not.
        if (canonical == prefix || canonical.startsWith(prefix + QLatin1Char('/')))
            return false;
    }
    const QString parent = QFileInfo(canonical).absolutePath();
    // Renaming a folder changes entries in its parent, hence the second check.
    return writable(canonical) && writable(parent);
}

std::optional<QString> unpackTarGz(const QString& archivePath, const QString& destination)
{
    if (!QDir().mkpath(destination))
        return QStringLiteral("staging folder could not be made");
    QProcess tar;
    tar.setProgram(QStringLiteral("tar"));
    tar.setArguments({QStringLiteral("-xzf"), archivePath, QStringLiteral("-C"), destination,
                      QStringLiteral("--no-same-owner"), QStringLiteral("--delay-directory-restore")});
    tar.setProcessChannelMode(QProcess::MergedChannels);
    tar.start();
    // Also false when tar could not be started, which therefore ends in this text too.
    if (!tar.waitForFinished(kUnpackTimeoutMs)) {
        tar.kill();
        tar.waitForFinished();
        return QStringLiteral("unpacking did not finish");
    }
    if (tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0)
        return QStringLiteral("unpacking failed (tar exit %1)").arg(tar.exitCode());
    return std::nullopt;
}

std::optional<QString> replaceFolder(const QString& root, const QString& staged)
{
    // A sibling of the root, such as /home/u/app.old-4321 for process 4321.
    const QString aside = root + QStringLiteral(".old-%1").arg(::getpid());
    if (QFileInfo::exists(aside))
        QDir(aside).removeRecursively();
    if (!QDir().rename(root, aside))
        return QStringLiteral("the running copy could not be moved aside");
    if (!QDir().rename(staged, root)) {
        QDir().rename(aside, root);
        return QStringLiteral("the new copy could not be moved in");
    }
    QDir(aside).removeRecursively();
    return std::nullopt;
}

} // namespace vornix::platform
