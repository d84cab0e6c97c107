#pragma once
// The windows the last picture of a capture left out (client and top-level ids), for whoever must
// not show what the picture hides: the host's pointer look over such a window is not shared.
// Written on the capture queue with each picture, read on any thread.
#include <cstdint>
#include <mutex>
#include <set>

namespace vornix::capture {

class LeftOutWindows {
public:
    void set(const std::set<uint32_t>& ids)
    {
        std::lock_guard guard(m_lock);
        if (ids != m_ids) {
            m_ids = ids;
        }
    }
    void clear()
    {
        std::lock_guard guard(m_lock);
        m_ids.clear();
    }
    bool contains(uint32_t id) const
    {
        std::lock_guard guard(m_lock);
        return id != 0 && m_ids.count(id) != 0;
    }

private:
    mutable std::mutex m_lock; // guards m_ids alone; held for no callback
    std::set<uint32_t> m_ids;
};

} // namespace vornix::capture
