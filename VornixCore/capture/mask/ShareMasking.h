#pragma once
// Ties the app mask to one share: while the share runs the mask observes, the capture leaves the
// hidden applications out of the picture, and every frame goes out through the masking step with
// the mask's current hidden set. A change of the mask reinstalls the capture's filter and looks
// for the frontmost masked window again.
//
// shareStarted() and shareStopped() on the main thread; frameToSend() on the queue delivering frames.
#include "VornixCore/capture/CapturedFrame.h"

#include "Platform/NotificationCenter.h"

#include <functional>
#include <optional>
#include <set>

namespace vornix::capture {

class AppMask;
class ScreenCaptureManager;
class ShareFrameMasker;

class ShareMasking {
public:
    ShareMasking(AppMask& mask, ScreenCaptureManager& capture, ShareFrameMasker& masker,
                 platform::NotificationCenter& notifications = platform::NotificationCenter::defaultCenter());
    ~ShareMasking();
    ShareMasking(const ShareMasking&) = delete;
    ShareMasking& operator=(const ShareMasking&) = delete;

    // After the capture started: observe, keep hidden applications out of the picture, and tell
    // the mask which display is shared. What the capture's start already left out for the mask
    // (ScreenCaptureManager::startMaskedBundleIDs) is the mask's own: when the mask hides nothing
    // else, no new filter is installed, and the capture sends a picture at once instead.
    void shareStarted();
    void shareStopped();

    // What to send for a captured frame; nothing when it must be dropped.
    std::optional<CapturedFrame> frameToSend(const CapturedFrame& frame,
                                             const std::function<void(CapturedFrame&)>& paintBeforeMask = {});

private:
    // False when the capture's set was already the one wanted: nothing was installed.
    bool syncCaptureFilter();

    AppMask& m_mask;
    ScreenCaptureManager& m_capture;
    ShareFrameMasker& m_masker;
    platform::NotificationCenter& m_notifications;
    std::optional<platform::NotificationCenter::Token> m_observer; // main thread only
    std::set<QString> m_joined; // main thread only: the ids this mask added to the capture's set
};

} // namespace vornix::capture
