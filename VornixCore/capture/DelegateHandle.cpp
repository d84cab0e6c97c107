/*
 * Turns each kind of news from a capture into a small Call record and sends it through one slot,
 * whose callback picks the matching delegate method. Since frames, sizes and the end all take that
 * path, replacing or clearing the slot covers all three.
 */
#include "VornixCore/capture/DelegateHandle.h"

namespace vornix::capture {

void DelegateHandle::Forward::operator()(const Call& call) const
{
    switch (call.kind) {
    case Call::Kind::frame: delegate->screenCaptureDidCaptureFrame(*manager, *call.frame, call.timestampNs); return;
    case Call::Kind::pictureSize: delegate->screenCaptureWillDeliver(*manager, call.width, call.height); return;
    case Call::Kind::stop: delegate->screenCaptureDidStop(*manager); return;
    }
}

ScreenCaptureDelegate* DelegateHandle::get() const
{
    const auto forward = m_slot.target<Forward>();
    return forward ? forward->delegate : nullptr;
}

void DelegateHandle::set(ScreenCaptureDelegate* delegate)
{
    if (get() == delegate) {
        return; // nothing changes, and nothing in flight needs waiting for
    }
    if (delegate == nullptr) {
        // With the slot empty, get returns null and deliverFrame reports false.
        m_slot.reset();
        return;
    }
    m_slot.set(Forward{delegate, &m_manager});
}

bool DelegateHandle::deliverFrame(const CapturedFrame& frame, int64_t timestampNs)
{
    Call call;
    // Only a pointer to the caller's frame travels; a delegate that keeps the picture must copy
    // the CapturedFrame, which shares its pixels.
    call.frame = &frame;
    call.timestampNs = timestampNs;
    return m_slot(call);
}

void DelegateHandle::deliverPictureSize(int width, int height)
{
    Call call;
    call.kind = Call::Kind::pictureSize;
    call.width = width;
    call.height = height;
    m_slot(call);
}

void DelegateHandle::deliverStop()
{
    Call call;
    call.kind = Call::Kind::stop;
    m_slot(call);
}

} // namespace vornix::capture
