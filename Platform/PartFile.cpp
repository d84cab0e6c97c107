#include "Platform/PartFile.h"

#include <QFile>

#include <dirent.h>
#include <sys/file.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <utility>

namespace vornix::platform {

namespace {

QByteArray native(const QString& s)
{
    return QFile::encodeName(s);
}

bool plainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..") && !name.contains(QChar(0));
}

} // namespace

std::unique_ptr<PartFile> PartFile::create(const QString& folder, const QString& partName, bool* nameTaken)
{
    if (nameTaken != nullptr) {
        *nameTaken = false;
    }
    if (!plainName(partName)) {
        return nullptr;
    }
    const int dirFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return nullptr;
    }
    const int fd =
        ::openat(dirFd, native(partName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (nameTaken != nullptr) {
            *nameTaken = errno == EEXIST || errno == ELOOP;
        }
        ::close(dirFd);
        return nullptr;
    }
    // Held while the file is ours: a sweep for abandoned part files leaves locked ones alone.
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    return std::unique_ptr<PartFile>(new PartFile(dirFd, fd, folder, partName));
}

PartFile::PartFile(int dirFd, int fd, QString folder, QString partName)
    : m_dirFd(dirFd)
    , m_fd(fd)
    , m_folder(std::move(folder))
    , m_partName(std::move(partName))
{
}

PartFile::~PartFile()
{
    discard();
    if (m_dirFd >= 0) {
        ::close(m_dirFd);
    }
}

bool PartFile::write(const char* data, std::size_t size)
{
    if (m_fd < 0) {
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= std::size_t(n);
        m_written += n;
    }
    return true;
}

void PartFile::tag(const std::vector<std::pair<QByteArray, QByteArray>>& attributes)
{
    if (m_fd < 0) {
        return;
    }
    for (const auto& [name, value] : attributes) {
        (void)::fsetxattr(m_fd, name.constData(), value.constData(), std::size_t(value.size()), 0);
    }
}

PartFile::Commit PartFile::commit(const QString& finalName)
{
    if (m_done) {
        return Commit::failed;
    }
    if (!plainName(finalName)) {
        return Commit::nameTaken;
    }
    // Never executable, whatever the user's mask allows.
    if (m_fd >= 0 && ::fchmod(m_fd, 0666 & ~currentUmask() & ~0111u) != 0) {
        discard();
        return Commit::failed;
    }
    // The file stays open (and locked) until it has its final name, so no sweep takes it meanwhile.
    const QByteArray from = native(m_partName);
    const QByteArray to = native(finalName);
    if (::renameat2(m_dirFd, from.constData(), m_dirFd, to.constData(), RENAME_NOREPLACE) == 0) {
        return closeCommitted(to);
    }
    if (errno == EEXIST) {
        return Commit::nameTaken;
    }
    if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // A file system without no-replace renames: a hard link fails on any existing name too.
        if (::linkat(m_dirFd, from.constData(), m_dirFd, to.constData(), 0) == 0) {
            ::unlinkat(m_dirFd, from.constData(), 0);
            return closeCommitted(to);
        }
        if (errno == EEXIST) {
            return Commit::nameTaken;
        }
    }
    discard();
    return Commit::failed;
}

PartFile::Commit PartFile::closeCommitted(const QByteArray& finalName)
{
    m_done = true;
    const int fd = std::exchange(m_fd, -1);
    // A late write error shows at close: the file under its final name would be short.
    if (fd >= 0 && ::close(fd) != 0) {
        ::unlinkat(m_dirFd, finalName.constData(), 0);
        return Commit::failed;
    }
    return Commit::done;
}

int removeAbandonedPartFiles(const QString& folder, const QString& suffix)
{
    const int dirFd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    const QByteArray nativeSuffix = native(suffix);
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.startsWith('.') || !name.endsWith(nativeSuffix) || name.size() <= nativeSuffix.size() + 1) {
            continue;
        }
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            continue;
        }
        struct stat opened {};
        struct stat named {};
        // Only our own plain files, whose writer has let go of them (a running transfer, in this
        // process or another one, holds its lock), and only while the name still means that file.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
            && ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(dir);
    ::close(dirFd);
    return removed;
}

void PartFile::discard()
{
    if (m_done) {
        return;
    }
    m_done = true;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ::unlinkat(m_dirFd, native(m_partName).constData(), 0);
}

std::optional<std::int64_t> FileReading::regularFileSize(const QString& path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return std::int64_t(st.st_size);
}

int FileReading::openRegular(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::int64_t FileReading::readAt(int fd, char* buffer, std::size_t size, std::int64_t offset)
{
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, size, off_t(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return std::int64_t(n);
    }
}

void FileReading::close(int fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
}

std::optional<std::int64_t> availableBytes(const QString& folder)
{
    struct statvfs st {};
    if (::statvfs(native(folder).constData(), &st) != 0) {
        return std::nullopt;
    }
    return std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize);
}

unsigned currentUmask()
{
    // Reading the mask with umask() would change it for a moment under other threads' feet.
    static const unsigned mask = [] {
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[256];
            unsigned value = 022;
            while (std::fgets(line, sizeof line, f) != nullptr) {
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    break;
                }
            }
            std::fclose(f);
            return value & 0777u;
        }
        return 022u;
    }();
    return mask;
}

} // namespace vornix::platform
