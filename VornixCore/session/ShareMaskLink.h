#pragma once
// The app mask joined to the host's share: the frame path's masking step for the running capture.
// From the start of a real capture until its masking is in place, frames are dropped (never sent
// with a hidden application showing); the synthetic source has no windows to hide and passes.
// Between shares nothing is captured, so the step has nothing to do.
//
// captureStarted() and captureStopped() on the main thread; frameToSend() is called on the capture queue.
#include "VornixCore/session/HostShare.h"

#include <memory>
#include <mutex>

namespace vornix::capture {
class AppMask;
class ScreenCaptureManager;
class ShareFrameMasker;
class ShareMasking;
} // namespace vornix::capture

namespace vornix::session {

class ShareMaskLink {
public:
    ShareMaskLink(capture::AppMask& mask, std::unique_ptr<capture::ShareFrameMasker> masker);
    ~ShareMaskLink();
    ShareMaskLink(const ShareMaskLink&) = delete;
    ShareMaskLink& operator=(const ShareMaskLink&) = delete;

    // What the masking step sends for `frame` (capture queue); nothing to drop it.
    std::optional<capture::CapturedFrame> frameToSend(const capture::CapturedFrame& frame,
                                                      const std::function<void(capture::CapturedFrame&)>& paint);

    // A capture of the share started (`manager` none: the synthetic source).
    void captureStarted(capture::ScreenCaptureManager* manager);
    // Its frames no longer arrive; call before the capture is destroyed.
    void captureStopped();

    capture::AppMask& mask() { return m_mask; }

private:
    enum class Mode { drop, pass, mask };

    capture::AppMask& m_mask;
    std::unique_ptr<capture::ShareFrameMasker> m_masker;
    mutable std::mutex m_lock; // guards m_mode and m_masking only
    Mode m_mode = Mode::drop;
    std::shared_ptr<capture::ShareMasking> m_masking;
};

} // namespace vornix::session
