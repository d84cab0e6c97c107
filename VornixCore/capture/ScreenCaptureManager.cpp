#include "VornixCore/capture/ScreenCaptureManager.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/capture/CaptureGeometry.h"
#include "VornixCore/capture/CaptureSettings.h"
#include "VornixCore/capture/CaptureState.h"
#include "VornixCore/capture/DelegateHandle.h"
#include "VornixCore/capture/FramePacer.h"
#include "VornixCore/capture/GrabLoop.h"
#include "VornixCore/capture/SyntheticSource.h"
#include "VornixCore/events/VUru.h"

namespace vornix::capture {

using platform::MainQueue;
using platform::SerialQueue;

namespace {

const QString kPixelFormat = QStringLiteral("BGRA");
// X11 root pixels carry no colour tag; they are the display's own (sRGB-like) values.
const QString kColorSpace = QStringLiteral("sRGB");

QString sizeText(QSize s)
{
    return QString::number(s.width()) + QStringLiteral("x") + QString::number(s.height());
}

} // namespace

QString CaptureError::errorDescription() const
{
    switch (code) {
    case Code::noDisplay: return QStringLiteral("No displays available for capture");
    case Code::requestedDisplayGone:
        return QStringLiteral(
            "The display you chose is no longer available — it may have gone to sleep, been unplugged, or closed");
    case Code::filterRefused:
    case Code::platform: return detail;
    }
    return detail;
}

CaptureStartObserver& CaptureStartObserver::none()
{
    struct Nobody final : CaptureStartObserver {
        void startStageReached(CaptureStartStage) override {}
    };
    static Nobody nobody;
    return nobody;
}

ScreenCaptureManager::ScreenCaptureManager(const QString& displayName, StartObserver& startObserver)
    : ScreenCaptureManager(platform::systemScreenGrabber(displayName), platform::Clock::system(), startObserver)
{
}

ScreenCaptureManager::ScreenCaptureManager(platform::ScreenGrabberFactory grabberFactory, platform::Clock& clock,
                                           StartObserver& startObserver, double installDeadline)
    : m_clock(clock)
    , m_startObserver(startObserver)
    , m_delegate(std::make_shared<DelegateHandle>(*this))
    , m_state(std::make_unique<CaptureState>())
    , m_settings(std::make_unique<CaptureSettings>())
    , m_frames(clock)
    , m_display(std::move(grabberFactory))
    , m_synthetic(std::make_unique<SyntheticSource>(clock, m_delegate))
    , m_captureQueue(std::make_unique<SerialQueue>(QStringLiteral("com.vornix.capture")))
    , m_filters(std::make_unique<CaptureFilterInstaller>(static_cast<CaptureFilterInstaller::Capture&>(*this), *m_state,
                                                         *m_settings, clock, installDeadline))
{
    m_pacer = std::make_unique<FramePacer>(m_clock, *m_captureQueue,
                                           FramePacer::Sink{[this](const CapturedFrame& frame, int64_t ts) {
                                                                if (!holdForInstall() && repeatStillTrue()) {
                                                                    m_delegate->deliverFrame(frame, ts);
                                                                }
                                                            },
                                                            [this](bool inMotion) { postMotionState(inMotion); }});
    // Our own windows carry the application id; without it no panel of ours could be kept out and
    // every filter with a protected panel would be refused.
    setOwnBundleID(platform::Bundle::identifier());
}

ScreenCaptureManager::~ScreenCaptureManager()
{
    m_alive.reset();
    // A start posted to the capture queue sees itself superseded, and has ended once the queue
    // comes round: nothing of it touches the parts below as they go.
    std::shared_ptr<GrabLoop> loop = m_state->stop();
    m_captureQueue->sync([] {});
    m_frames.close();      // an install waiting for a frame ends now
    m_filters->shutDown(); // a running install ends soon; queued ones return at once
    m_synthetic.reset();
    m_pacer->stopTimers();
    m_captureQueue->sync([this, loop] {
        if (loop) {
            loop->halt();
        }
        m_pacer->release();
        m_display.close();
    });
    m_captureQueue.reset(); // nothing of the pacer or a loop runs after this
    m_pacer.reset();
}

// --- settings ---------------------------------------------------------------------------------

ScreenCaptureDelegate* ScreenCaptureManager::delegate() const
{
    return m_delegate->get();
}

void ScreenCaptureManager::setDelegate(ScreenCaptureDelegate* d)
{
    m_delegate->set(d);
}

void ScreenCaptureManager::detachDelegate()
{
    m_delegate->set(nullptr);
    VUru::log(QStringLiteral("[E2E] captureDelegateDetached"));
}

std::set<uint32_t> ScreenCaptureManager::protectedWindowIDs() const
{
    return m_settings->get().protectedWindowIDs;
}

void ScreenCaptureManager::setProtectedWindowIDs(const std::set<uint32_t>& ids)
{
    m_settings->update([&](CaptureSettingValues& v) { v.protectedWindowIDs = ids; });
}

std::set<QString> ScreenCaptureManager::excludedBundleIDs() const
{
    return m_settings->get().excludedBundleIDs;
}

void ScreenCaptureManager::setExcludedBundleIDs(const std::set<QString>& ids)
{
    m_settings->update([&](CaptureSettingValues& v) { v.excludedBundleIDs = ids; });
}

void ScreenCaptureManager::setStartMaskedBundleIDs(const std::set<QString>& ids)
{
    m_settings->update([&](CaptureSettingValues& v) {
        v.startMaskedBundleIDs.clear();
        for (const QString& id : ids) {
            if (v.excludedBundleIDs.insert(id).second) {
                v.startMaskedBundleIDs.insert(id);
            }
        }
    });
}

std::set<QString> ScreenCaptureManager::startMaskedBundleIDs() const
{
    return m_settings->get().startMaskedBundleIDs;
}

void ScreenCaptureManager::setOwnBundleID(const QString& id)
{
    m_settings->update([&](CaptureSettingValues& v) { v.ownBundleID = id; });
}

void ScreenCaptureManager::setOnFilterInstalled(std::function<void(const std::set<uint32_t>&)> fn)
{
    m_settings->update([&](CaptureSettingValues& v) { v.onFilterInstalled = std::move(fn); });
}

void ScreenCaptureManager::setOnFilterFailed(std::function<void(const QString&)> fn)
{
    m_settings->update([&](CaptureSettingValues& v) { v.onFilterFailed = std::move(fn); });
}

void ScreenCaptureManager::setOnMotionStateChanged(std::function<void(bool)> fn)
{
    m_settings->update([&](CaptureSettingValues& v) { v.onMotionStateChanged = std::move(fn); });
}

void ScreenCaptureManager::setEventSink(std::shared_ptr<events::SessionEventSink> sink)
{
    m_settings->update([&](CaptureSettingValues& v) { v.eventSink = std::move(sink); });
}

std::optional<CapturedDisplayInfo> ScreenCaptureManager::capturedDisplay() const
{
    return m_state->capturedDisplay();
}

bool ScreenCaptureManager::isInMotion() const
{
    return m_pacer->isInMotion();
}

// --- helpers ----------------------------------------------------------------------------------

void ScreenCaptureManager::onCaptureQueue(const std::function<void()>& fn)
{
    if (m_captureQueue->isCurrent()) {
        fn();
    } else {
        m_captureQueue->sync(fn);
    }
}

std::optional<CaptureError> ScreenCaptureManager::readDisplayContent(DisplayContent& out)
{
    std::optional<CaptureError> error;
    onCaptureQueue([&] { error = m_display.read(out); });
    return error;
}

void ScreenCaptureManager::filterLoop(const std::shared_ptr<GrabLoop>& loop, const CaptureFilter& filter,
                                      bool awaitFrame)
{
    onCaptureQueue([&] { loop->setFilter(filter); });
    if (awaitFrame) {
        nextFrame(0.1);
    }
}

std::optional<CaptureFilter> ScreenCaptureManager::liveFilter(const std::shared_ptr<GrabLoop>& loop)
{
    std::optional<CaptureFilter> filter;
    onCaptureQueue([&] { filter = loop->filter(); });
    return filter;
}

std::shared_ptr<GrabLoop> ScreenCaptureManager::launchLoop(const DisplayInfo& display, QSize output, int fps,
                                                           const CaptureFilter& filter)
{
    std::shared_ptr<GrabLoop> loop;
    onCaptureQueue([&] {
        auto weakLoop = std::make_shared<std::weak_ptr<GrabLoop>>();
        GrabLoop::Sink sink{
            [this](CapturedFrame frame) { deliverRealFrame(std::move(frame)); },
            [this](const QString& why) { exclusionFailed(why); },
            [this, weakLoop](const QString& message) {
                if (auto l = weakLoop->lock()) {
                    systemStop(l, message);
                }
            },
        };
        loop = std::make_shared<GrabLoop>(m_clock, *m_captureQueue, m_display.grabber(), display.id, display.frame,
                                          output, fps, filter, std::move(sink), m_leftOutWindows);
        *weakLoop = loop;
        loop->start();
    });
    return loop;
}

void ScreenCaptureManager::haltLoop(const std::shared_ptr<GrabLoop>& loop)
{
    if (loop) {
        onCaptureQueue([loop] { loop->halt(); });
    }
}

void ScreenCaptureManager::recordEvent(events::SessionEventKind event)
{
    const auto sink = m_settings->get().eventSink;
    if (sink) {
        sink->log(std::move(event), std::nullopt);
    }
}

void ScreenCaptureManager::postStopToDelegate()
{
    std::weak_ptr<int> alive = m_alive;
    std::shared_ptr<DelegateHandle> delegate = m_delegate;
    MainQueue::async([alive, delegate] {
        if (alive.lock()) {
            delegate->deliverStop();
        }
    });
}

void ScreenCaptureManager::postMotionState(bool inMotion)
{
    // The callback current when the main queue gets to it.
    std::weak_ptr<int> alive = m_alive;
    MainQueue::async([this, alive, inMotion] {
        if (!alive.lock()) {
            return;
        }
        const auto callback = m_settings->get().onMotionStateChanged;
        if (callback) {
            callback(inMotion);
        }
    });
}

// --- displays, start and stop -------------------------------------------------------------------

std::vector<DisplayInfo> ScreenCaptureManager::availableDisplays(const QString& displayName,
                                                                 std::optional<CaptureError>* error)
{
    return DisplayConnection::systemDisplays(displayName, error);
}

std::optional<QSize> ScreenCaptureManager::firstDisplayOutputSize(int maxWidth)
{
    const auto displays = availableDisplays();
    if (displays.empty()) {
        return std::nullopt;
    }
    // As a start without a display named takes it: the first, at scale 1.
    return startOutputSize(nativePixelSize(displays.front().width, displays.front().height, 1.0), maxWidth);
}

CaptureResult ScreenCaptureManager::startCapture(std::optional<uint32_t> displayID, int maxFps, int maxWidth)
{
    if (maxFps <= 0) {
        return CaptureResult::failed(CaptureError::platform(QStringLiteral("the frame rate must be positive")));
    }
    const uint64_t g = m_state->generation();
    DisplayContent content;
    if (auto err = readDisplayContent(content)) {
        return CaptureResult::failed(*err);
    }
    m_startObserver.startStageReached(StartStage::contentRead);
    if (m_state->generation() != g) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=shareableContent"));
        return CaptureResult::superseded();
    }
    auto cleanUp = [&] { m_state->abandonStart(g); };

    // The display asked for, or the first one.
    std::vector<uint32_t> ids;
    for (const DisplayInfo& d : content.displays) {
        ids.push_back(d.id);
    }
    std::optional<DisplayInfo> display;
    if (displayID) {
        for (const DisplayInfo& d : content.displays) {
            if (d.id == *displayID) {
                display = d;
            }
        }
        if (!display) {
            VUru::log(QStringLiteral("[E2E] captureRequestedDisplayGone id=") + QString::number(*displayID)
                      + QStringLiteral(" available=") + formatIdList(ids));
            cleanUp();
            return CaptureResult::failed(CaptureError::requestedDisplayGone());
        }
    } else if (content.displays.empty()) {
        cleanUp();
        return CaptureResult::failed(CaptureError::noDisplay());
    } else {
        display = content.displays.front();
    }

    const double scale = 1.0;
    const QSize native = nativePixelSize(display->width, display->height, scale);
    m_state->beginStart(
        *display, CapturedDisplayInfo{display->id, display->frame, display->frame, native.width(), native.height()},
        scale, maxFps);

    bool capped = false;
    const QSize wanted = cappedOutputSize(native, maxWidth, &capped);
    const QSize output = startOutputSize(native, maxWidth);
    // The encoder the pictures go to gets ready for their size while the filter is built (on the
    // main thread, where it lives).
    if (MainQueue::isMainThread()) {
        m_delegate->deliverPictureSize(output.width(), output.height());
    } else {
        MainQueue::postWhileAlive(std::weak_ptr<int>(m_alive), [delegate = m_delegate, output] {
            delegate->deliverPictureSize(output.width(), output.height());
        });
    }

    std::optional<CaptureError> filterError;
    const auto built = m_filters->build(content, &filterError);
    if (!built) {
        cleanUp();
        return CaptureResult::failed(*filterError);
    }

    if (capped) {
        VUru::log(QStringLiteral("[Capture] Resolution capped: ") + sizeText(native) + QStringLiteral(" → ")
                  + sizeText(wanted));
    }
    m_state->setActiveConfig(StreamConfig{output.width(), output.height(), maxFps});
    platform::Log::print(
        QStringLiteral("[Capture] Starting capture: display %1 %2 (native %3, %4x%5pt @%6x) origin=(%7,%8) @ "
                       "%9fps BGRA sRGB")
            .arg(display->id)
            .arg(sizeText(output), sizeText(native))
            .arg(display->width)
            .arg(display->height)
            .arg(QString::number(scale, 'f', 1))
            .arg(display->frame.x())
            .arg(display->frame.y())
            .arg(maxFps));
    recordEvent(events::kinds::CaptureConfig{sizeText(native), sizeText(output), kPixelFormat, kColorSpace, maxFps});

    m_exclusionDropReported = false; // a new share: its loop may drop from its first picture on
    m_installHoldReported = false;
    auto loop = launchLoop(*display, output, maxFps, built->filter);
    m_startObserver.startStageReached(StartStage::streamLaunched);
    // "Still current?" and "store the loop" are one step against a stop, which changes the
    // generation and takes the loop in one step too: either the stop sees this loop and halts
    // it, or this start sees the stop and halts it itself.
    std::shared_ptr<GrabLoop> replaced;
    if (!m_state->storeLoopIfCurrent(g, loop, &replaced)) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=started"));
        haltLoop(loop);
        cleanUp();
        return CaptureResult::superseded();
    }
    haltLoop(replaced);
    m_filters->reportInstalled(built->keptOut);
    if (!finishStart(g)) {
        return CaptureResult::superseded();
    }
    VUru::log(QStringLiteral("[E2E] realCaptureStarted ") + sizeText(output));
    return CaptureResult::done();
}

void ScreenCaptureManager::startCaptureInBackground(std::optional<uint32_t> displayID, int maxFps, int maxWidth,
                                                    std::function<void(const CaptureResult&)> done)
{
    const std::weak_ptr<int> alive = m_alive;
    // A stop between this and the queue's turn counts from here, as it would for a start waited for.
    const uint64_t g = m_state->generation();
    m_captureQueue->async([this, alive, g, displayID, maxFps, maxWidth, done = std::move(done)] {
        if (alive.expired()) {
            return; // going: the destructor waits for this queue before it takes anything apart
        }
        CaptureResult result;
        if (m_state->generation() != g) {
            VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=posted"));
            result = CaptureResult::superseded();
        } else {
            result = startCapture(displayID, maxFps, maxWidth);
        }
        if (done) {
            MainQueue::postWhileAlive(alive, [done, result] { done(result); });
        }
    });
}

bool ScreenCaptureManager::finishStart(uint64_t g)
{
    m_filters->runOwed();
    if (m_state->generation() != g) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=refresh"));
        return false;
    }
    onCaptureQueue([this] { m_pacer->startTimers(); });
    return true;
}

void ScreenCaptureManager::stopCapture()
{
    std::shared_ptr<GrabLoop> loop = m_state->stop();
    m_pacer->stopTimers();
    onCaptureQueue([this, loop] {
        if (loop) {
            loop->halt();
        }
        releaseCaptureQueueState();
    });
    // The synthetic source ends with the capture too: nothing should keep feeding a share that
    // was stopped.
    m_synthetic->stop();
    VUru::log(QStringLiteral("[E2E] captureStopped"));
}

// --- restart and adjustments ------------------------------------------------------------------

CaptureResult ScreenCaptureManager::restartCapture(int width, int height)
{
    const CaptureState::Snapshot state = m_state->snapshot();
    const std::optional<DisplayInfo>& display = state.monitor;
    if (!display) {
        return CaptureResult::done();
    }
    const QSize native = nativePixelSize(display->width, display->height, state.scaleFactor);
    const auto even = restartOutputSize(native, width, height);
    if (!even) {
        // The box comes from a peer; a size that is no screen keeps the running capture as it is.
        VUru::log(
            QStringLiteral("[Capture] Ignoring restart to %1x%2: not a usable viewer size").arg(width).arg(height));
        return CaptureResult::done();
    }
    // Only the scaling changes: the running loop keeps its display, filter and pace, and takes the
    // size on the capture queue without the caller waiting for a grab in progress there. A viewer
    // can send sizes as fast as it likes, so this must stay cheap for the main thread.
    bool unchanged = false;
    const std::shared_ptr<GrabLoop> loop = m_state->setLiveOutput(state.generation, *even, &unchanged);
    if (unchanged) {
        platform::Log::print(QStringLiteral("[Capture] Viewer box %1x%2: capture is at %3px already — no resize needed")
                                 .arg(width)
                                 .arg(height)
                                 .arg(sizeText(*even)));
        return CaptureResult::done();
    }
    if (!loop) {
        return CaptureResult::done(); // stopped meanwhile, or a start still under way sets its own size
    }
    m_captureQueue->async([loop, size = *even] { loop->setOutput(size); });
    platform::Log::print(QStringLiteral("[Capture] Restarted capture at ") + sizeText(*even)
                         + QStringLiteral("px (viewer-adaptive)"));
    return CaptureResult::done();
}

void ScreenCaptureManager::updateCaptureFps(int fps)
{
    if (fps <= 0) {
        return;
    }
    const std::shared_ptr<GrabLoop> loop = m_state->setLiveFps(fps);
    if (!loop) {
        return;
    }
    onCaptureQueue([loop, fps] { loop->setFps(fps); });
    platform::Log::print(QStringLiteral("[Capture] Updated capture FPS to ") + QString::number(fps));
}

std::optional<CapturedDisplayInfo> ScreenCaptureManager::refreshDisplayInfo()
{
    std::optional<CapturedDisplayInfo> current = capturedDisplay();
    if (!current) {
        return std::nullopt;
    }
    DisplayContent content;
    std::optional<DisplayInfo> found;
    if (!readDisplayContent(content)) {
        for (const DisplayInfo& d : content.displays) {
            if (d.id == current->displayID) {
                found = d;
            }
        }
    }
    if (!found) {
        platform::Log::print(QStringLiteral("[Capture] Display %1 is no longer online").arg(current->displayID));
        return std::nullopt;
    }
    const QSize native = nativePixelSize(found->width, found->height, m_state->snapshot().scaleFactor);
    CapturedDisplayInfo info{found->id, found->frame, found->frame, native.width(), native.height()};
    m_state->setCapturedDisplay(info);
    platform::Log::print(QStringLiteral("[Capture] Display info refreshed: %1x%2pt origin=(%3,%4)")
                             .arg(found->frame.width())
                             .arg(found->frame.height())
                             .arg(found->frame.x())
                             .arg(found->frame.y()));
    return info;
}

void ScreenCaptureManager::nextFrame(double seconds)
{
    m_frames.wait(seconds, m_alive);
}

void ScreenCaptureManager::applyFilter(std::function<void(const CaptureFilterInstall&)> done)
{
    m_filters->apply(std::move(done));
}

// --- capture queue ----------------------------------------------------------------------------

void ScreenCaptureManager::deliverRealFrame(CapturedFrame frame)
{
    // Kept for repeats even when held: the repeat after an install is of a picture it filtered.
    const int64_t ts = m_pacer->noteRealFrame(frame);
    frame.setTimestampNs(ts);
    m_frameHeld = holdForInstall();
    if (!m_frameHeld) {
        m_delegate->deliverFrame(frame, ts);
    }
    m_frames.noteFrame();
}

bool ScreenCaptureManager::repeatStillTrue()
{
    // A window that moved, closed or got its never-captured mark since the last picture may show
    // in it where it must not now: no repeat until the loop has taken the next one.
    const std::shared_ptr<GrabLoop> loop = m_state->liveLoop();
    return !loop || loop->lastPictureCurrent();
}

bool ScreenCaptureManager::holdForInstall()
{
    if (!m_filters->installPending()) {
        return false;
    }
    if (!m_installHoldReported.exchange(true)) {
        VUru::log(QStringLiteral("[Capture] Holding frames while the capture's filter is updated"));
    }
    return true;
}

void ScreenCaptureManager::installsSettled()
{
    // Without this the held picture would wait for the still screen's repeat (600 ms) or for the
    // screen to change: a share's first picture comes right after its last install.
    std::weak_ptr<int> alive = m_alive;
    m_captureQueue->async([this, alive] {
        if (alive.lock()) {
            releaseHeldFrame();
        }
    });
}

void ScreenCaptureManager::pictureWanted()
{
    std::weak_ptr<int> alive = m_alive;
    m_captureQueue->async([this, alive] {
        if (!alive.lock() || holdForInstall()) {
            return; // an install under way sends a fresh picture as it ends
        }
        if (repeatStillTrue()) {
            m_pacer->repeatNow();
        } else if (const std::shared_ptr<GrabLoop> loop = m_state->liveLoop()) {
            loop->requestPicture();
        }
    });
}

void ScreenCaptureManager::releaseHeldFrame()
{
    if (!m_frameHeld || holdForInstall()) {
        return; // nothing held, or another install came meanwhile: its end releases it
    }
    m_frameHeld = false;
    if (repeatStillTrue()) {
        m_pacer->repeatNow();
        return;
    }
    // Something changed since the held picture was taken (a window moved, or news the round may
    // find was nothing to grab): a fresh one, taken now that nothing holds it.
    if (const std::shared_ptr<GrabLoop> loop = m_state->liveLoop()) {
        loop->requestPicture();
    }
}

void ScreenCaptureManager::exclusionFailed(const QString& why)
{
    // Ruling: a picture that still shows what must stay out is never sent. The loop has already
    // dropped it; say so once per share, not at every frame.
    if (!m_exclusionDropReported.exchange(true)) {
        VUru::log(QStringLiteral("[Capture] Dropping frames: what must stay out of the picture could not be left out (")
                  + why + QStringLiteral(")"));
    }
}

void ScreenCaptureManager::releaseCaptureQueueState()
{
    m_frameHeld = false;
    std::function<void(bool)> callback;
    m_settings->update([&](CaptureSettingValues& v) {
        callback = std::exchange(v.onMotionStateChanged, nullptr); // the owner sets it again for the next share
    });
    if (m_pacer->release() && callback) {
        MainQueue::async([callback] { callback(false); });
    }
}

void ScreenCaptureManager::systemStop(const std::shared_ptr<GrabLoop>& loop, const QString& message)
{
    loop->halt();
    if (!m_state->stopIfLive(loop)) {
        return; // already stopped or replaced
    }
    platform::Log::print(QStringLiteral("[Capture] Stream stopped by system: ") + message);
    recordEvent(events::kinds::CaptureError{message});
    m_pacer->stopTimers();
    std::weak_ptr<int> alive = m_alive;
    m_captureQueue->async([this, alive] {
        if (alive.lock()) {
            releaseCaptureQueueState();
        }
    });
    postStopToDelegate();
}

// --- synthetic source ---------------------------------------------------------------------------

void ScreenCaptureManager::startSyntheticCapture(int width, int height, int fps,
                                                 std::function<CapturedFrame()> frameProvider)
{
    m_delegate->deliverPictureSize(width, height);
    m_synthetic->start(width, height, fps, std::move(frameProvider));
}

} // namespace vornix::capture
