#include "Platform/x11/X11ShmPool.h"

#include "Platform/x11/X11Errors.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace vornix::platform::x11 {

namespace {
constexpr size_t kMaxPooledSegments = 4; // free segments kept for reuse; more are released
}

std::shared_ptr<ShmSegment> ShmPool::take(size_t bytes)
{
    ShmSegment* seg = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_free.begin(); it != m_free.end(); ++it) {
            if ((*it)->size == bytes) {
                seg = *it;
                m_free.erase(it);
                break;
            }
        }
    }
    if (seg == nullptr) {
        seg = attach(bytes);
        if (seg == nullptr) {
            return nullptr;
        }
    }
    std::weak_ptr<ShmPool> weak = shared_from_this();
    return std::shared_ptr<ShmSegment>(seg, [weak](ShmSegment* s) {
        if (auto pool = weak.lock()) {
            pool->giveBack(s);
        } else {
            shmdt(s->info.shmaddr);
            delete s;
        }
    });
}
// The grabber is closing: free segments go, outstanding ones are detached when released.
void ShmPool::shutDown()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_display = nullptr;
    for (ShmSegment* s : m_free) {
        shmdt(s->info.shmaddr);
        delete s;
    }
    m_free.clear();
}
ShmSegment* ShmPool::attach(size_t bytes)
{
    auto* seg = new ShmSegment();
    seg->size = bytes;
    seg->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (seg->info.shmid < 0) {
        delete seg;
        return nullptr;
    }
    seg->info.shmaddr = static_cast<char*>(shmat(seg->info.shmid, nullptr, 0));
    if (seg->info.shmaddr == reinterpret_cast<char*>(-1)) {
        shmctl(seg->info.shmid, IPC_RMID, nullptr);
        delete seg;
        return nullptr;
    }
    seg->info.readOnly = False;
    ErrorTrap trap(m_display);
    XShmAttach(m_display, &seg->info);
    trap.sync();
    // Removed now, freed by the kernel once the server and we have detached.
    shmctl(seg->info.shmid, IPC_RMID, nullptr);
    if (trap.failed()) {
        shmdt(seg->info.shmaddr);
        delete seg;
        return nullptr;
    }
    return seg;
}
void ShmPool::giveBack(ShmSegment* s)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_display != nullptr && m_free.size() < kMaxPooledSegments) {
        m_free.push_back(s);
        return;
    }
    // Still attached on the server side until the connection closes; harmless.
    shmdt(s->info.shmaddr);
    delete s;
}
} // namespace vornix::platform::x11
