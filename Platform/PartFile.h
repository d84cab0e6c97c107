#pragma once
// A file being received: created exclusively under a name of its own inside a folder held open,
// written as bytes arrive, and given its final name only when whole, by a rename that never
// replaces anything (a planted file or symbolic link at the name counts as taken). Nothing it
// writes is ever executable. Dropping an uncommitted part file removes it. The file is locked
// (flock) while it is being written, so a part file left by a receiver that died can be told from a
// running one; and each part file is noted in a ledger (a private folder of one small record per
// part file: folder, name, device and inode), so only files this program made are ever swept, never
// a file of the user's that merely looks like one.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace vornix::platform {

class PartFile {
public:
    enum class Commit { done, nameTaken, failed };

    // Creates `partName` in `folder` (0600, never following a link, failing when the name exists)
    // and, when `ledger` names a folder, notes it there until it is committed or discarded.
    // Nothing when the folder cannot be opened or the name is taken or refused; `nameTaken` tells
    // the taken name apart, for which another name may do.
    static std::unique_ptr<PartFile> create(const QString& folder, const QString& partName, bool* nameTaken = nullptr,
                                            const QString& ledger = {});
    ~PartFile(); // removes the part file unless committed
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    // Writes all bytes (short writes and interruptions retried); false on an error.
    bool write(const char* data, std::size_t size);
    // Tags the open file with extended attributes (name, value); failures ignored, since some
    // file systems take none.
    void tag(const std::vector<std::pair<QByteArray, QByteArray>>& attributes);
    // Sets the permissions to what a new file of the user gets (0666 less the umask), closes the
    // file and renames it to `finalName` in the same folder without replacing anything.
    // nameTaken: try another name; the part file stays. failed: the part file is removed.
    Commit commit(const QString& finalName);
    // Removes the part file now.
    void discard();

    const QString& folder() const { return m_folder; }
    const QString& partName() const { return m_partName; }
    std::int64_t bytesWritten() const { return m_written; }

private:
    PartFile(int dirFd, int fd, QString folder, QString partName);
    Commit closeCommitted(const QByteArray& finalName);
    void note(const QString& ledger);
    void forgetNote();

    int m_dirFd = -1;
    int m_fd = -1;
    QString m_folder;
    QString m_partName;
    std::int64_t m_written = 0;
    bool m_done = false; // committed or discarded
    QByteArray m_record; // the ledger record's path; empty when none
};

// Removes the part files noted in `ledger` that a receiver left behind when it died: each only
// while it is still the very file noted (same name, device and inode), a plain file of this user
// that no running transfer holds, in this process or another. Records whose file is gone or was
// replaced are dropped. Returns how many part files went.
int removeAbandonedPartFiles(const QString& ledger);

// Files read a piece at a time while they are sent.
struct FileReading {
    // The size of a regular file (links followed); nothing for anything else or on an error.
    static std::optional<std::int64_t> regularFileSize(const QString& path);
    // Opens a regular file for reading, never blocking on a special file; -1 when it is none.
    static int openRegular(const QString& path);
    // Reads up to `size` bytes at `offset`: the count, 0 at the end, -1 on an error.
    static std::int64_t readAt(int fd, char* buffer, std::size_t size, std::int64_t offset);
    static void close(int fd);
};

// Free bytes for an unprivileged user on the file system holding `folder`.
std::optional<std::int64_t> availableBytes(const QString& folder);
// The process's file-creation mask, read without changing it.
unsigned currentUmask();

} // namespace vornix::platform
