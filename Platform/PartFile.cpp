#include "Platform/PartFile.h"

#include "Platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QUuid>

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

const QByteArray kRecordSuffix = ".record";
const QByteArray kRecordHeader = "vornix-part-file 1";
// A record is a few lines; anything larger was not written here.
constexpr qint64 kMaxRecordBytes = 65536;

// "<header>\n<device>\n<inode>\n<folder, hex>\n<name, hex>\n": hex keeps any byte of a native
// name off the line structure.
QByteArray recordText(const QByteArray& folder, const QByteArray& name, const struct stat& st)
{
    return kRecordHeader + '\n' + QByteArray::number(quint64(st.st_dev)) + '\n' + QByteArray::number(quint64(st.st_ino))
           + '\n' + folder.toHex() + '\n' + name.toHex() + '\n';
}

struct Record {
    dev_t device = 0;
    ino_t inode = 0;
    QByteArray folder;
    QByteArray name;
};

std::optional<Record> parseRecord(const QByteArray& text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() != 6 || lines[0] != kRecordHeader || !lines[5].isEmpty()) {
        return std::nullopt;
    }
    bool deviceOk = false;
    bool inodeOk = false;
    Record r;
    r.device = dev_t(lines[1].toULongLong(&deviceOk));
    r.inode = ino_t(lines[2].toULongLong(&inodeOk));
    r.folder = QByteArray::fromHex(lines[3]);
    r.name = QByteArray::fromHex(lines[4]);
    if (!deviceOk || !inodeOk || r.folder.isEmpty() || r.name.isEmpty() || r.name.contains('/') || r.name == "."
        || r.name == ".." || r.name.contains('\0')) {
        return std::nullopt;
    }
    return r;
}

// The text of a small regular file of this user, read without following a link; nothing else.
std::optional<QByteArray> readRecord(int dirFd, const char* name)
{
    const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat st {};
    std::optional<QByteArray> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size <= kMaxRecordBytes) {
        QByteArray buffer(qsizetype(st.st_size), Qt::Uninitialized);
        qsizetype got = 0;
        while (got < buffer.size()) {
            const ssize_t n = ::read(fd, buffer.data() + got, std::size_t(buffer.size() - got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += n;
        }
        buffer.truncate(got);
        text = buffer;
    }
    ::close(fd);
    return text;
}

// What to do with one record's part file.
enum class Sweep { removed, running, stale };

Sweep sweepOne(const Record& r)
{
    const int dirFd = ::open(r.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return Sweep::stale;
    }
    Sweep outcome = Sweep::stale;
    const int fd = ::openat(dirFd, r.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat opened {};
        struct stat named {};
        // Only the very file noted, a plain file of ours, whose writer has let go of it (a running
        // transfer, in this process or another one, holds its lock), and only while the name
        // still means that file.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
            && opened.st_dev == r.device && opened.st_ino == r.inode) {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                outcome = Sweep::running;
            } else if (::fstatat(dirFd, r.name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0
                       && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino
                       && ::unlinkat(dirFd, r.name.constData(), 0) == 0) {
                outcome = Sweep::removed;
            }
        }
        ::close(fd);
    }
    ::close(dirFd);
    return outcome;
}

} // namespace

std::unique_ptr<PartFile> PartFile::create(const QString& folder, const QString& partName, bool* nameTaken,
                                           const QString& ledger)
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
    std::unique_ptr<PartFile> part(new PartFile(dirFd, fd, folder, partName));
    // Noted only once the file is locked: a sweep meanwhile finds it held and keeps the record.
    if (!ledger.isEmpty()) {
        part->note(ledger);
    }
    return part;
}

void PartFile::note(const QString& ledger)
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || (!QFileInfo(ledger).isDir() && !Paths::makeDirs(ledger, 0700))) {
        return;
    }
    const QByteArray path =
        native(ledger) + '/' + QUuid::createUuid().toString(QUuid::Id128).toLatin1() + kRecordSuffix;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return; // unnoted: a crash leaves this one part file behind, and nothing is ever mistaken
    }
    const QByteArray text = recordText(native(m_folder), native(m_partName), st);
    const bool written = ::write(fd, text.constData(), std::size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    if (written) {
        m_record = path;
    } else {
        ::unlink(path.constData());
    }
}

void PartFile::forgetNote()
{
    if (!m_record.isEmpty()) {
        ::unlink(m_record.constData());
        m_record.clear();
    }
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
    // The part name is gone, so a sweep now finds nothing at it; the record can go.
    forgetNote();
    // A late write error shows at close: the file under its final name would be short.
    if (fd >= 0 && ::close(fd) != 0) {
        ::unlinkat(m_dirFd, finalName.constData(), 0);
        return Commit::failed;
    }
    return Commit::done;
}

int removeAbandonedPartFiles(const QString& ledger)
{
    const int dirFd = ::open(native(ledger).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return 0;
    }
    DIR* dir = ::fdopendir(::dup(dirFd));
    if (dir == nullptr) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!name.endsWith(kRecordSuffix)) {
            continue;
        }
        const auto text = readRecord(dirFd, entry->d_name);
        if (!text) {
            continue; // not a record of ours: left alone
        }
        const auto record = parseRecord(*text);
        const Sweep outcome = record ? sweepOne(*record) : Sweep::stale;
        if (outcome == Sweep::running) {
            continue;
        }
        removed += outcome == Sweep::removed ? 1 : 0;
        ::unlinkat(dirFd, entry->d_name, 0);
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
    // Unlinked while still open and locked, so no sweep can meet a half-gone file; then the record.
    ::unlinkat(m_dirFd, native(m_partName).constData(), 0);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    forgetNote();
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
