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
    // From inside a callback (the delegate replacing itself) nothing is waited for: waiting for
    // another thread's callback that does the same would never end.
    const auto self = std::this_thread::get_id();
    if (std::find(m_inFlight.begin(), m_inFlight.end(), self) != m_inFlight.end()) {
        return;
    }
    m_idle.wait(lock, [&] { return m_inFlight.empty(); });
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

void DelegateHandle::deliverPictureSize(int width, int height)
{
    ScreenCaptureDelegate* d = enter();
    if (d == nullptr) {
        return;
    }
    d->screenCaptureWillDeliver(m_manager, width, height);
    leave();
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
