#include "VornixCore/capture/mask/ShareMasking.h"

#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/capture/mask/ShareFrameMasker.h"
#include "VornixCore/events/VUru.h"

namespace vornix::capture {

ShareMasking::ShareMasking(AppMask& mask, ScreenCaptureManager& capture, ShareFrameMasker& masker,
                           platform::NotificationCenter& notifications)
    : m_mask(mask)
    , m_capture(capture)
    , m_masker(masker)
    , m_notifications(notifications)
{
}

ShareMasking::~ShareMasking()
{
    shareStopped();
}

void ShareMasking::syncCaptureFilter()
{
    const std::set<QString> hidden = m_mask.hiddenBundleIDs();
    m_capture.setExcludedBundleIDs(hidden);
    m_capture.applyFilter();
    VUru::log(QStringLiteral("[E2E] maskSyncRequested count=%1").arg(hidden.size()));
}

void ShareMasking::shareStarted()
{
    m_masker.beginShare();
    m_mask.startObserving();
    if (!m_observer) {
        m_observer = m_notifications.addObserver(kMaskChangedNotification, [this](const platform::Notification&) {
            syncCaptureFilter();
            m_mask.evaluateFrontmostMaskedWindow();
        });
    }
    syncCaptureFilter();
    if (const auto display = m_capture.capturedDisplay()) {
        m_mask.setCapturedDisplay(display->displayID, display->rootFrame);
    }
}

void ShareMasking::shareStopped()
{
    if (m_observer) {
        m_notifications.removeObserver(*m_observer);
        m_observer.reset();
    }
    m_mask.stopObserving();
}

std::optional<CapturedFrame> ShareMasking::frameToSend(const CapturedFrame& frame,
                                                       const std::function<void(CapturedFrame&)>& paintBeforeMask)
{
    return m_masker.prepare(frame, m_mask.hiddenBundleIDs(), m_capture.capturedDisplay(), paintBeforeMask);
}

} // namespace vornix::capture
