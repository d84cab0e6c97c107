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

bool ShareMasking::syncCaptureFilter()
{
    // The capture's set also holds what others left out (notification banners by the privacy
    // setting): the mask's ids join it, and only the ids the mask added earlier leave it.
    std::set<QString> ids = m_capture.excludedBundleIDs();
    const std::set<QString> current = ids;
    for (const QString& id : m_joined) {
        ids.erase(id);
    }
    m_joined.clear();
    for (const QString& id : m_mask.hiddenBundleIDs()) {
        if (ids.insert(id).second) {
            m_joined.insert(id);
        }
    }
    if (ids == current) {
        // The live filter was built for this set: installing it again would only hold frames.
        VUru::log(QStringLiteral("[E2E] maskSyncUnchanged count=%1").arg(ids.size()));
        return false;
    }
    m_capture.setExcludedBundleIDs(ids);
    m_capture.applyFilter();
    VUru::log(QStringLiteral("[E2E] maskSyncRequested count=%1").arg(ids.size()));
    return true;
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
    m_joined = m_capture.startMaskedBundleIDs();
    if (!syncCaptureFilter()) {
        // Frames that came before the masking was in place were dropped; with no install to
        // bring a fresh one, the first picture would wait for the screen to change.
        m_capture.pictureWanted();
    }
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
