#pragma once
// The capture of one display for one share: frames grabbed on the capture queue
// "com.vornix.capture" and handed to the delegate, with the windows that must stay out of the
// picture left out, a still screen repeated, the motion signal, restart at the viewer's size
// and a synthetic source.
//
// A facade over collaborating parts, one job each: the connection to the display server
// (DisplayConnection), the grab loop (GrabLoop), the pacing of real frames (FramePacer), the wait
// for the next real frame (FrameArrivals), the filter and its installs (CaptureFilterInstaller),
// the synthetic source (SyntheticSource), the hand-over to the delegate (DelegateHandle), the
// capture's state with its generation (CaptureState) and the owner's settings (CaptureSettings).
// The manager runs the operations' steps across them.
//
// Operations are called from the main thread (or any thread other than the capture queue) and
// return when done (a restart at the viewer's size once the capture queue has it); they are safe
// to call concurrently. A share's start is posted instead (startCaptureInBackground): it runs on
// the capture queue and its outcome comes back to the main thread, which never waits for the
// display server meanwhile. A stop makes every start and filter install that began before it count
// as superseded.
#include "VornixCore/capture/CaptureFilter.h"
#include "VornixCore/capture/CaptureFilterInstaller.h"
#include "VornixCore/capture/CaptureStartObserver.h"
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/capture/DisplayConnection.h"
#include "VornixCore/capture/FrameArrivals.h"
#include "VornixCore/capture/LeftOutWindows.h"
#include "VornixCore/events/SessionEventSink.h"

#include "Platform/Clock.h"
#include "Platform/ScreenGrabber.h"

#include <QSize>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::capture {

class CaptureSettings;
class CaptureState;
class DelegateHandle;
class FramePacer;
class GrabLoop;
class SyntheticSource;

class ScreenCaptureManager : private CaptureFilterInstaller::Capture {
public:
    using StreamConfig = capture::StreamConfig;

    // The stages a start reaches, and who hears of them.
    using StartStage = CaptureStartStage;
    using StartObserver = CaptureStartObserver;
    // How long a filter install may take, from its start, before it counts as failed.
    static constexpr double kDefaultInstallDeadline = 5.0;

    // Captures the system display `displayName` (empty: the session's own).
    explicit ScreenCaptureManager(const QString& displayName = {},
                                  StartObserver& startObserver = StartObserver::none());
    // Captures through grabbers made by `grabberFactory`; every timer of the capture (frame rate,
    // repeat and calm checks, synthetic source, install time limit) runs on `clock`. A filter
    // install not done within `installDeadline` seconds fails.
    explicit ScreenCaptureManager(platform::ScreenGrabberFactory grabberFactory,
                                  platform::Clock& clock = platform::Clock::system(),
                                  StartObserver& startObserver = StartObserver::none(),
                                  double installDeadline = kDefaultInstallDeadline);
    ~ScreenCaptureManager() override;
    ScreenCaptureManager(const ScreenCaptureManager&) = delete;
    ScreenCaptureManager& operator=(const ScreenCaptureManager&) = delete;

    // --- owner's settings -----------------------------------------------------------------
    ScreenCaptureDelegate* delegate() const;
    // Replaces the delegate; once this returns the former one receives no frame.
    void setDelegate(ScreenCaptureDelegate* delegate);
    // Drops the delegate; once this returns no frame reaches the former delegate. May be called
    // from the delegate's own frame callback.
    void detachDelegate();

    // This application's own panels that must never be in the picture (X window ids). Setting
    // them installs nothing: call applyFilter().
    std::set<uint32_t> protectedWindowIDs() const;
    void setProtectedWindowIDs(const std::set<uint32_t>& ids);
    std::set<QString> excludedBundleIDs() const;
    void setExcludedBundleIDs(const std::set<QString>& ids);
    // The applications the share's masking hides, known before the start: its first filter leaves
    // them out already, and the masking takes them as its own (startMaskedBundleIDs, the ones that
    // were not left out anyway), so that its first refresh finds nothing to install.
    void setStartMaskedBundleIDs(const std::set<QString>& ids);
    std::set<QString> startMaskedBundleIDs() const;
    void setOwnBundleID(const QString& id);

    // Called on the main thread.
    void setOnFilterInstalled(std::function<void(const std::set<uint32_t>& keptOut)> fn);
    void setOnFilterFailed(std::function<void(const QString& reason)> fn);
    void setOnMotionStateChanged(std::function<void(bool inMotion)> fn);
    // Where "captureConfig" (each start) and "captureError" (the system ended the capture) are
    // recorded, without a peer id: the process-wide session event logger.
    void setEventSink(std::shared_ptr<events::SessionEventSink> sink);

    // --- state ----------------------------------------------------------------------------
    std::optional<CapturedDisplayInfo> capturedDisplay() const;
    bool isInMotion() const;
    // Whether the latest picture left the window (client or top-level id) out. Any thread.
    bool leavesOutWindow(uint32_t windowId) const { return m_leftOutWindows->contains(windowId); }

    // --- operations -----------------------------------------------------------------------
    // The shareable displays; empty with `error` set when the display cannot be reached.
    static std::vector<DisplayInfo> availableDisplays(const QString& displayName = {},
                                                      std::optional<CaptureError>* error = nullptr);
    // The size of the pictures a start of the first display would deliver, read from the display
    // server now (blocks on it: call it off the main thread); nothing when no display is reachable.
    static std::optional<QSize> firstDisplayOutputSize(int maxWidth);
    // Starts capturing a display (nothing: the first one). `maxWidth` below 1 means no cap. Waits
    // for the capture queue (reading the displays and windows, launching the grab loop).
    CaptureResult startCapture(std::optional<uint32_t> displayID, int maxFps, int maxWidth);
    // The same start run on the capture queue: returns at once, and `done` gets the outcome on the
    // main thread while this manager lives (a stop meanwhile makes it `superseded`). The size of
    // the pictures reaches the delegate on the main thread before the outcome does.
    void startCaptureInBackground(std::optional<uint32_t> displayID, int maxFps, int maxWidth,
                                  std::function<void(const CaptureResult&)> done);
    // Stops the real capture and the synthetic source.
    void stopCapture();
    // Restarts the pictures at a size that fits the viewer's box: the running capture scales to it
    // from its next picture on, which it takes at once. Returns without waiting for the capture
    // queue; does nothing without a running capture or when the box is no usable screen size.
    CaptureResult restartCapture(int width, int height);
    void updateCaptureFps(int fps);
    std::optional<CapturedDisplayInfo> refreshDisplayInfo();
    // Returns at the next real frame or after `seconds` of the clock, whichever comes first (on the
    // main thread, where no timer can fire meanwhile, after `seconds` of real time).
    void nextFrame(double seconds);
    // Queues an install of a fresh filter on the live capture and returns at once. `done` (may
    // be empty) gets the outcome on the main thread within the install deadline (5 s from the
    // install's start); installs run one after another, and no frame is handed over while one is
    // queued or running.
    void applyFilter(std::function<void(const CaptureFilterInstall&)> done = {});
    // The delegate gets a picture now: the last one again when it still shows the screen as the
    // filter wants it, else a fresh one (what a share's masking asks once it is in place, as the
    // frames before it were dropped). Returns at once.
    void pictureWanted();
    // Generated frames at a fixed rate, handed over like real ones on "com.vornix.synthetic".
    void startSyntheticCapture(int width, int height, int fps, std::function<CapturedFrame()> frameProvider = {});

private:
    // CaptureFilterInstaller::Capture
    std::optional<CaptureError> readDisplayContent(DisplayContent& out) override;
    void filterLoop(const std::shared_ptr<GrabLoop>& loop, const CaptureFilter& filter, bool awaitFrame) override;
    std::optional<CaptureFilter> liveFilter(const std::shared_ptr<GrabLoop>& loop) override;
    void installsSettled() override;

    void onCaptureQueue(const std::function<void()>& fn);
    std::shared_ptr<GrabLoop> launchLoop(const DisplayInfo& display, QSize output, int fps,
                                         const CaptureFilter& filter);
    void haltLoop(const std::shared_ptr<GrabLoop>& loop);
    bool finishStart(uint64_t generation);
    void postStopToDelegate();
    void recordEvent(events::SessionEventKind event);
    void postMotionState(bool inMotion);

    // capture queue only
    void deliverRealFrame(CapturedFrame frame);
    // An install is pending: the frame is held (not handed over), said once per share.
    bool holdForInstall();
    // The installs are done: the picture held last goes out now if it still shows the screen,
    // else a fresh one is taken at once.
    void releaseHeldFrame();
    // The last picture may be repeated: nothing changed since the live loop took it.
    bool repeatStillTrue();
    void exclusionFailed(const QString& why);
    void systemStop(const std::shared_ptr<GrabLoop>& loop, const QString& message);
    void releaseCaptureQueueState();

    platform::Clock& m_clock;
    StartObserver& m_startObserver;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // lets queued work see the manager is gone
    const std::shared_ptr<DelegateHandle> m_delegate;

    // Locks. Each is a leaf: held only around its own fields, never while another lock is taken,
    // never while the delegate or an owner's callback runs, never while waiting for a queue. That
    // holds for the locks here and inside CaptureState, CaptureSettings, DelegateHandle,
    // FramePacer, FrameArrivals, SyntheticSource and FilterInstallChain. Waiting goes one way only: the caller's
    // thread may wait for the capture queue and the filter queue; neither queue ever waits for
    // the caller's thread, and the filter queue waits for the capture queue only through frames.
    const std::unique_ptr<CaptureState> m_state;
    const std::unique_ptr<CaptureSettings> m_settings;
    std::atomic<bool> m_exclusionDropReported{false}; // once per share
    std::atomic<bool> m_installHoldReported{false};   // once per share

    FrameArrivals m_frames;

    // capture queue only
    DisplayConnection m_display;
    // What the running loop's latest picture left out; shared with each loop it starts.
    const std::shared_ptr<LeftOutWindows> m_leftOutWindows = std::make_shared<LeftOutWindows>();
    bool m_frameHeld = false; // the last real frame was held for an install

    // Declared last so they are torn down first, while everything their work touches still exists.
    std::unique_ptr<SyntheticSource> m_synthetic;
    std::unique_ptr<platform::SerialQueue> m_captureQueue;
    std::unique_ptr<FramePacer> m_pacer; // its timers run on m_captureQueue
    std::unique_ptr<CaptureFilterInstaller> m_filters;
};

} // namespace vornix::capture
