#pragma once
// An exclusive advisory lock on a file, shared with other processes that take the same lock.
// The lock lives on a companion file (created 0600 when missing) so that the guarded file itself
// can be replaced by an atomic rename while the lock is held.
#include <QString>

namespace vornix::platform {

class FileLock {
public:
    enum class Wait { untilHeld, never };
    // Blocks until the lock on `lockPath` is held; held() is false when the file cannot be opened
    // (the caller then goes on unlocked, as before). With Wait::never it only tries once: held()
    // is false too while another holder has it.
    explicit FileLock(const QString& lockPath, Wait wait = Wait::untilHeld);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace vornix::platform
