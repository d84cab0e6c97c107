/*
 * Replaces the folder of the running copy with the contents of an archive, then starts the new
 * program and quits. Everything is prepared in temporary items beside the copy, so a failure
 * before replaceFolder leaves the copy untouched. install returns an error text, or nothing on
 * success; the temporary file and folder remove themselves on every return.
 */
#include "VornixCore/update/ArchiveInstaller.h"

#include "Platform/SelfInstall.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace vornix::update {

// cleanPath drops a trailing slash, which install relies on to find the parent: for "/opt/app/"
// QFileInfo would name "/opt/app" itself.
ArchiveInstaller::ArchiveInstaller(QString root, QString programPath, Launch launch, std::function<void()> quit)
    : m_root(QDir::cleanPath(std::move(root)))
    , m_programPath(std::move(programPath))
    , m_launch(std::move(launch))
    , m_quit(std::move(quit))
{
    if (!m_launch)
        m_launch = [](const QString& program) { return QProcess::startDetached(program, {}); };
    if (!m_quit)
        m_quit = [] { QCoreApplication::quit(); };
}

ArchiveInstaller ArchiveInstaller::forRunningCopy()
{
    const QString executable = QCoreApplication::applicationFilePath();
    const QString root = platform::installRootOf(executable);
    return ArchiveInstaller(root, QDir(root).relativeFilePath(executable));
}

bool ArchiveInstaller::canInstall() const
{
    // A relative path that starts with ".." means the program lies outside the root, so swapping
    // the root would not replace it.
    return !m_programPath.isEmpty() && !m_programPath.startsWith(QLatin1String(".."))
           && platform::isUserReplaceable(m_root);
}

std::optional<QString> ArchiveInstaller::install(const QByteArray& verifiedArchive, const UpdateItem&)
{
    if (!canInstall())
        return QStringLiteral("this copy cannot be replaced by its user");
    // Beside the copy, so the swap is a rename on one file system.
    const QString parent = QFileInfo(m_root).absolutePath();
    QTemporaryFile archive(parent + QStringLiteral("/.vornix-update-XXXXXX.tar.gz"));
    // The real file name exists only after open, and flush is needed because unpackTarGz reads the
    // file by name.
    if (!archive.open() || archive.write(verifiedArchive) != verifiedArchive.size() || !archive.flush())
        return QStringLiteral("the archive could not be written");
    QTemporaryDir staging(parent + QStringLiteral("/.vornix-update-XXXXXX"));
    if (!staging.isValid())
        return QStringLiteral("the staging folder could not be made");
    // A subfolder, so that it can be moved away while `staging` still removes its own folder.
    const QString staged = staging.filePath(QStringLiteral("copy"));
    if (auto error = platform::unpackTarGz(archive.fileName(), staged))
        return error;
    // The program must sit at the same relative path as now; an archive with an extra top folder
    // fails here, before the swap.
    const QFileInfo program(QDir(staged).filePath(m_programPath));
    if (!program.isFile() || !program.isExecutable())
        return QStringLiteral("the archive holds no program at ") + m_programPath;
    if (auto error = platform::replaceFolder(m_root, staged))
        return error;
    // Started before quitting: if it fails, this process is still there to report it, though the
    // new copy is already in place.
    if (!m_launch(QDir(m_root).filePath(m_programPath)))
        return QStringLiteral("the new copy was installed but could not be started");
    m_quit();
    return std::nullopt;
}

} // namespace vornix::update
