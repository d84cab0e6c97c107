#pragma once
// The owner's settings of a capture: what to keep out of the picture, the owner's callbacks and
// the event sink. Written by the owner on the main thread, read by the capture's queues; each
// read is a consistent copy.
#include "VornixCore/capture/ScreenCaptureManager.h"

#include <mutex>

namespace vornix::capture {

struct CaptureSettingValues {
    std::set<uint32_t> protectedWindowIDs;
    std::set<QString> excludedBundleIDs;
    std::set<QString> startMaskedBundleIDs; // the part of excludedBundleIDs a start took from the mask
    QString ownBundleID;
    std::function<void(const std::set<uint32_t>&)> onFilterInstalled;
    std::function<void(const QString&)> onFilterFailed;
    std::function<void(bool)> onMotionStateChanged;
    std::shared_ptr<events::SessionEventSink> eventSink;
};

class CaptureSettings {
public:
    CaptureSettingValues get() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_values;
    }
    template <class F>
    void update(F&& change)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        change(m_values);
    }

private:
    mutable std::mutex m_lock; // a leaf lock: guards m_values; never held while a callback runs
    CaptureSettingValues m_values;
};

} // namespace vornix::capture
