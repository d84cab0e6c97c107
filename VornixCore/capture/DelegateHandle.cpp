#include "VornixCore/capture/DelegateHandle.h"

#include <algorithm>

namespace vornix::capture {

ScreenCaptureDelegate* DelegateHandle::get() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_delegate;
}

void DelegateHandle::set(ScreenCaptureDelegate* delegate)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_delegate == delegate) {
        return;
    }
    m_delegate = delegate;
    // A call running on this very thread (the delegate replacing itself from its callback) is
    // not waited for: it is the caller.
    const auto self = std::this_thread::get_id();
    m_idle.wait(lock, [&] {
        return std::all_of(m_inFlight.begin(), m_inFlight.end(), [&](std::thread::id t) { return t == self; });
    });
}

ScreenCaptureDelegate* DelegateHandle::enter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_delegate != nullptr) {
        m_inFlight.push_back(std::this_thread::get_id());
    }
    return m_delegate;
}

void DelegateHandle::leave()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = std::find(m_inFlight.begin(), m_inFlight.end(), std::this_thread::get_id());
        if (it != m_inFlight.end()) {
            m_inFlight.erase(it);
        }
    }
    m_idle.notify_all();
}

bool DelegateHandle::deliverFrame(const CapturedFrame& frame, int64_t timestampNs)
{
    ScreenCaptureDelegate* d = enter();
    if (d == nullptr) {
        return false;
    }
    d->screenCaptureDidCaptureFrame(m_manager, frame, timestampNs);
    leave();
    return true;
}

void DelegateHandle::deliverStop()
{
    ScreenCaptureDelegate* d = enter();
    if (d == nullptr) {
        return;
    }
    d->screenCaptureDidStop(m_manager);
    leave();
}

} // namespace vornix::capture
