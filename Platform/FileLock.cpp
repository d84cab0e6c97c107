/*
 * Takes an exclusive flock() in the constructor and releases it in the destructor; m_fd stays -1
 * unless the lock was obtained.
 */
#include "Platform/FileLock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace vornix::platform {

FileLock::FileLock(const QString& lockPath, Wait wait)
{
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and with it the
    // lock.
    const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    int rc;
    // A signal can interrupt the wait, so it is resumed; a lock held elsewhere under Wait::never
    // gives another error and ends the loop.
    do {
        rc = ::flock(fd, wait == Wait::never ? LOCK_EX | LOCK_NB : LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

FileLock::~FileLock()
{
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }
}

} // namespace vornix::platform
