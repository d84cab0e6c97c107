#pragma once
// The capture of one display for one share: frames grabbed from the X server on the capture
// queue "com.vornix.capture" and handed to the delegate, with the windows that must stay out of
// the picture left out, a still screen repeated, the motion signal, restart at the viewer's size
// and a synthetic source.
//
// Operations are called from the main thread (or any thread other than the capture queue) and
// return when done; they are safe to call concurrently. A stop makes every start, restart and
// filter install that began before it count as superseded.
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/CapturePacing.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/events/SessionEventSink.h"

#include <QSize>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace vornix::platform {
class SerialQueue;
}
namespace vornix::platform::x11 {
class X11ScreenGrabber;
}

namespace vornix::capture {

class ScreenCaptureManager {
public:
    struct StreamConfig {
        int width = 0;
        int height = 0;
        int fps = 0;
        bool operator==(const StreamConfig&) const = default;
    };

    // `displayName` is the X display to capture (empty: $DISPLAY).
    explicit ScreenCaptureManager(const QString& displayName = {});
    ~ScreenCaptureManager();
    ScreenCaptureManager(const ScreenCaptureManager&) = delete;
    ScreenCaptureManager& operator=(const ScreenCaptureManager&) = delete;

    // --- owner's settings -----------------------------------------------------------------
    ScreenCaptureDelegate* delegate() const;
    void setDelegate(ScreenCaptureDelegate* delegate);
    // Drops the delegate; once this returns no frame reaches the former delegate.
    void detachDelegate();

    // This application's own panels that must never be in the picture (X window ids). Setting
    // them installs nothing: call applyFilter().
    std::set<uint32_t> protectedWindowIDs() const;
    void setProtectedWindowIDs(const std::set<uint32_t>& ids);
    std::set<QString> excludedBundleIDs() const;
    void setExcludedBundleIDs(const std::set<QString>& ids);
    QString ownBundleID() const;
    void setOwnBundleID(const QString& id);

    // Called on the main thread.
    void setOnFilterInstalled(std::function<void(const std::set<uint32_t>& keptOut)> fn);
    void setOnFilterFailed(std::function<void(const QString& reason)> fn);
    void setOnMotionStateChanged(std::function<void(bool inMotion)> fn);
    // Where "captureConfig" (each start) and "captureError" (the system ended the capture) are
    // recorded, without a peer id: the process-wide session event logger.
    void setEventSink(std::shared_ptr<events::SessionEventSink> sink);
    void setInstallDeadline(double seconds);

    // --- state ----------------------------------------------------------------------------
    std::optional<CapturedDisplayInfo> capturedDisplay() const;
    bool isInMotion() const { return m_isInMotion.load(); }
    bool isCapturing() const;
    std::optional<StreamConfig> activeConfig() const;

    // --- operations -----------------------------------------------------------------------
    // The shareable displays; empty with `error` set when the X display cannot be reached.
    static std::vector<DisplayInfo> availableDisplays(const QString& displayName = {},
                                                      std::optional<CaptureError>* error = nullptr);
    // Starts capturing a display (nothing: the first one). `maxWidth` below 1 means no cap.
    CaptureStatus startCapture(std::optional<uint32_t> displayID, int maxFps, int maxWidth);
    // Stops the real capture and the synthetic source.
    CaptureStatus stopCapture();
    // Restarts at a size that fits the viewer's box; does nothing without a captured display or
    // when the box is no usable screen size.
    CaptureStatus restartCapture(int width, int height);
    void updateCaptureFps(int fps);
    std::optional<CapturedDisplayInfo> refreshDisplayInfo();
    // Returns at the next real frame or after `seconds`, whichever comes first.
    void nextFrame(double seconds);
    // Installs a fresh filter on the live capture; installs run one after another and each
    // answers within the install deadline (5 s).
    CaptureFilterInstall applyFilter();
    // Generated frames at a fixed rate, handed over like real ones on "com.vornix.synthetic".
    void startSyntheticCapture(int width, int height, int fps, std::function<CapturedFrame()> frameProvider = {});
    static CapturedFrame renderSyntheticWallpaper(int width, int height);

private:
    struct Stream;
    struct Content;
    struct Built;

    void onCaptureQueue(const std::function<void()>& fn);
    std::optional<CaptureError> readContent(Content& out);
    std::optional<Built> makeFilter(const Content& content, std::optional<CaptureError>* error);
    std::shared_ptr<Stream> launchStream(const Content& content, uint32_t monitorId, QSize output, int fps,
                                         const CaptureFilter& filter);
    void haltStream(const std::shared_ptr<Stream>& stream);
    bool finishStart(uint64_t generation);
    void failRestart(uint64_t generation);
    void stopPacingTimers();
    void stopSynthetic();
    void noteInstalled(const std::set<uint32_t>& keptOut);
    void noteFilterFailed(const QString& reason);
    CaptureFilterInstall installCurrentFilter();
    std::optional<CaptureFilterInstall> supersededInstall(const std::shared_ptr<Stream>& stream, uint64_t generation);
    void postStopToDelegate();
    void recordConfig(QSize native, QSize output, int fps);
    void recordEvent(events::SessionEventKind event);
    void postMotionState(bool inMotion);

    // capture queue only
    void streamTick(const std::shared_ptr<Stream>& stream);
    void scheduleStreamTicks(const std::shared_ptr<Stream>& stream);
    void systemStop(const std::shared_ptr<Stream>& stream, const QString& message);
    void deliverRealFrame(CapturedFrame frame);
    void repeatTick();
    void calmTick();
    void checkMotion(double frameTime);
    void releaseCaptureQueueState();
    int64_t nextTimestamp();

    const QString m_displayName;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // lets queued work see the manager is gone
    std::atomic<bool> m_destroying{false};

    mutable std::mutex m_delegateLock; // also held while a real or repeated frame is handed over
    ScreenCaptureDelegate* m_delegate = nullptr; // guarded by m_delegateLock

    std::atomic<uint64_t> m_captureGeneration{0};
    std::atomic<bool> m_pendingExcludedAppsRefresh{false};

    mutable std::mutex m_stateLock; // guards the fields below; never held while calling out or waiting
    std::shared_ptr<Stream> m_stream;
    std::optional<DisplayInfo> m_scDisplay; // the display being captured (set early in a start)
    std::optional<StreamConfig> m_activeConfig;
    double m_displayScaleFactor = 1.0;
    int m_currentMaxFps = 60;
    std::optional<CapturedDisplayInfo> m_capturedDisplay;
    std::shared_ptr<void> m_frameRepeatTimer;
    std::shared_ptr<void> m_calmCheckTimer;
    std::shared_ptr<void> m_syntheticTimer;

    mutable std::mutex m_settingsLock; // guards the owner's settings below
    std::set<uint32_t> m_protectedWindowIDs;
    std::set<QString> m_excludedBundleIDs;
    QString m_ownBundleID;
    std::function<void(const std::set<uint32_t>&)> m_onFilterInstalled;
    std::function<void(const QString&)> m_onFilterFailed;
    std::function<void(bool)> m_onMotionStateChanged;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    double m_installDeadline = 5.0;

    std::mutex m_frameWaitLock; // guards m_realFrameSerial
    std::condition_variable m_frameWait;
    uint64_t m_realFrameSerial = 0;

    std::atomic<bool> m_isInMotion{false};

    // capture queue only
    std::unique_ptr<platform::x11::X11ScreenGrabber> m_grabber;
    CapturedFrame m_lastPixelBuffer;
    int64_t m_lastFrameTime = 0;
    uint64_t m_lastMotionFingerprint = 0;
    int m_scStreamFrameCount = 0;
    int64_t m_lastTimestampNs = 0;
    int64_t m_pacingStartNs = 0;
    MotionTracker m_motion;

    // Declared last so they are torn down first, while everything their work touches still exists.
    std::unique_ptr<platform::SerialQueue> m_syntheticQueue;
    std::unique_ptr<platform::SerialQueue> m_filterQueue;
    std::unique_ptr<platform::SerialQueue> m_captureQueue;
};

} // namespace vornix::capture
