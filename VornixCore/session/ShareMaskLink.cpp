/*
 * Decides for each captured frame whether it is dropped, passed unchanged or handed to the
 * masking, according to a mode that the main thread switches as captures start and stop. The mode
 * and the masking change together under one lock, so the capture queue sees a matching pair.
 */
#include "VornixCore/session/ShareMaskLink.h"

#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/capture/mask/ShareMasking.h"
#include "VornixCore/events/VUru.h"

namespace vornix::session {

ShareMaskLink::ShareMaskLink(capture::AppMask& mask, std::unique_ptr<capture::ShareFrameMasker> masker)
    : m_mask(mask)
    , m_masker(std::move(masker))
{
}

ShareMaskLink::~ShareMaskLink()
{
    captureStopped();
}

std::optional<capture::CapturedFrame>
ShareMaskLink::frameToSend(const capture::CapturedFrame& frame,
                           const std::function<void(capture::CapturedFrame&)>& paint)
{
    std::shared_ptr<capture::ShareMasking> masking;
    {
        // Held only to read the mode and copy the pointer. The copy keeps the masking alive while
        // this frame is worked on, even if captureStopped() lets go of it meanwhile.
        std::lock_guard guard(m_lock);
        if (m_mode == Mode::pass) {
            return frame;
        }
        masking = m_masking;
    }
    if (!masking) {
        return std::nullopt; // a real capture whose masking is not in place yet
    }
    return masking->frameToSend(frame, paint);
}

void ShareMaskLink::captureStarted(capture::ScreenCaptureManager* manager)
{
    captureStopped();
    if (!manager) {
        VUru::log(QStringLiteral("[E2E] maskSyncSkipped reason=noCaptureManager"));
        std::lock_guard guard(m_lock);
        m_mode = Mode::pass;
        return;
    }
    auto masking = std::make_shared<capture::ShareMasking>(m_mask, *manager, *m_masker, m_mask.notifications());
    // Started before it is published below: until then the mode is still drop, so no frame reaches
    // a masking that has not started.
    masking->shareStarted();
    std::lock_guard guard(m_lock);
    m_masking = std::move(masking);
    m_mode = Mode::mask;
}

void ShareMaskLink::captureStopped()
{
    std::shared_ptr<capture::ShareMasking> masking;
    {
        std::lock_guard guard(m_lock);
        masking = std::move(m_masking);
        m_masking.reset();
        m_mode = Mode::drop;
    }
    if (masking) {
        // Called outside the lock, so a frame asking for the mode does not wait for it.
        masking->shareStopped();
    }
}

} // namespace vornix::session
