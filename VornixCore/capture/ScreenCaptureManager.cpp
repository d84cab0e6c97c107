#include "VornixCore/capture/ScreenCaptureManager.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/capture/CaptureGeometry.h"
#include "VornixCore/capture/CaptureSettings.h"
#include "VornixCore/capture/CaptureState.h"
#include "VornixCore/capture/DelegateHandle.h"
#include "VornixCore/capture/FilterInstallChain.h"
#include "VornixCore/capture/FramePacer.h"
#include "VornixCore/capture/GrabLoop.h"
#include "VornixCore/capture/SyntheticSource.h"
#include "VornixCore/events/VUru.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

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

DisplayInfo toDisplayInfo(const platform::MonitorInfo& m)
{
    return DisplayInfo{m.id, QRect(m.x, m.y, m.width, m.height), m.width, m.height, m.primary};
}

CaptureWindow toCaptureWindow(const platform::TopLevelWindow& w)
{
    return CaptureWindow{w.id, w.frameId, w.wmClass, w.wmInstance, w.notification, w.applicationId};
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

struct ScreenCaptureManager::Content {
    std::vector<DisplayInfo> displays;
    std::vector<CaptureWindow> windows;
};

struct ScreenCaptureManager::Built {
    CaptureFilter filter;
    std::set<uint32_t> keptOut;
};

ScreenCaptureManager::ScreenCaptureManager(const QString& displayName)
    : ScreenCaptureManager(platform::systemScreenGrabber(displayName))
{
}

ScreenCaptureManager::ScreenCaptureManager(platform::ScreenGrabberFactory grabberFactory, platform::Clock& clock)
    : m_grabberFactory(std::move(grabberFactory))
    , m_clock(clock)
    , m_delegate(std::make_shared<DelegateHandle>(*this))
    , m_state(std::make_unique<CaptureState>())
    , m_settings(std::make_unique<CaptureSettings>())
    , m_synthetic(std::make_unique<SyntheticSource>(clock, m_delegate))
    , m_captureQueue(std::make_unique<SerialQueue>(QStringLiteral("com.vornix.capture")))
    , m_filterChain(std::make_unique<FilterInstallChain>(clock))
{
    m_pacer = std::make_unique<FramePacer>(
        m_clock, *m_captureQueue,
        FramePacer::Sink{[this](const CapturedFrame& frame, int64_t ts) { m_delegate->deliverFrame(frame, ts); },
                         [this](bool inMotion) { postMotionState(inMotion); }});
    // Our own windows carry the application id; without it no panel of ours could be kept out and
    // every filter with a protected panel would be refused.
    setOwnBundleID(platform::Bundle::identifier());
}

ScreenCaptureManager::~ScreenCaptureManager()
{
    m_destroying = true;
    m_alive.reset();
    {
        std::lock_guard<std::mutex> guard(m_frameWaitLock); // an install waiting for a frame ends now
    }
    m_frameWait.notify_all();
    m_filterChain.reset(); // a running install sees m_destroying and ends soon; queued ones return at once
    m_synthetic.reset();
    m_pacer->stopTimers();
    std::shared_ptr<GrabLoop> loop = m_state->stop();
    m_captureQueue->sync([this, loop] {
        if (loop) {
            loop->halt();
        }
        m_pacer->release();
        m_grabber.reset();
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

QString ScreenCaptureManager::ownBundleID() const
{
    return m_settings->get().ownBundleID;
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

void ScreenCaptureManager::setInstallDeadline(double seconds)
{
    m_settings->update([&](CaptureSettingValues& v) { v.installDeadline = seconds; });
}

void ScreenCaptureManager::setStartHook(std::function<void(StartStage)> hook)
{
    m_settings->update([&](CaptureSettingValues& v) { v.startHook = std::move(hook); });
}

std::optional<CapturedDisplayInfo> ScreenCaptureManager::capturedDisplay() const
{
    return m_state->capturedDisplay();
}

bool ScreenCaptureManager::isInMotion() const
{
    return m_pacer->isInMotion();
}

bool ScreenCaptureManager::isCapturing() const
{
    return m_state->isCapturing();
}

std::optional<ScreenCaptureManager::StreamConfig> ScreenCaptureManager::activeConfig() const
{
    return m_state->activeConfig();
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

void ScreenCaptureManager::runHook(StartStage stage)
{
    const auto hook = m_settings->get().startHook;
    if (hook) {
        hook(stage);
    }
}

std::optional<CaptureError> ScreenCaptureManager::readContent(Content& out)
{
    QString error;
    onCaptureQueue([&] {
        if (m_grabber && m_grabber->isLost()) {
            m_grabber.reset();
        }
        if (!m_grabber) {
            m_grabber = m_grabberFactory ? std::shared_ptr<platform::ScreenGrabber>(m_grabberFactory(&error)) : nullptr;
            if (!m_grabber) {
                if (error.isEmpty()) {
                    error = QStringLiteral("cannot open the display");
                }
                return;
            }
        }
        for (const platform::MonitorInfo& m : m_grabber->monitors()) {
            out.displays.push_back(toDisplayInfo(m));
        }
        const auto windows = m_grabber->windows();
        if (!windows) {
            error = QStringLiteral("the window list could not be read");
            return;
        }
        for (const platform::TopLevelWindow& w : *windows) {
            out.windows.push_back(toCaptureWindow(w));
        }
        if (m_grabber->isLost()) {
            error = QStringLiteral("the connection to the display server was lost");
        }
    });
    if (!error.isEmpty()) {
        return CaptureError::platform(error);
    }
    return std::nullopt;
}

std::optional<ScreenCaptureManager::Built> ScreenCaptureManager::makeFilter(const Content& content,
                                                                            std::optional<CaptureError>* error)
{
    const CaptureSettingValues settings = m_settings->get();
    std::optional<CaptureFilterRefused> refused;
    const auto built = buildCaptureFilter(content.windows, settings.excludedBundleIDs, settings.protectedWindowIDs,
                                          settings.ownBundleID, &refused);
    if (!built) {
        VUru::log(QStringLiteral("[Capture] filter refused: ") + refused->reason);
        if (error != nullptr) {
            *error = CaptureError::filterRefused(refused->reason);
        }
        return std::nullopt;
    }
    VUru::log(QStringLiteral("[Capture] filter built: protected=%1 excludedApps=%2 exceptedWindows=%3")
                  .arg(built->keptOut.size())
                  .arg(built->excludedApps)
                  .arg(built->exceptedWindows));
    return Built{built->filter, built->keptOut};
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
        loop = std::make_shared<GrabLoop>(m_clock, *m_captureQueue, m_grabber, display.id, display.frame, output, fps,
                                          filter, std::move(sink));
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
    QString why;
    const auto monitors = platform::systemMonitors(displayName, &why);
    if (!monitors) {
        if (error != nullptr) {
            *error = CaptureError::platform(why);
        }
        return {};
    }
    std::vector<DisplayInfo> out;
    for (const platform::MonitorInfo& m : *monitors) {
        out.push_back(toDisplayInfo(m));
    }
    return out;
}

CaptureResult ScreenCaptureManager::startCapture(std::optional<uint32_t> displayID, int maxFps, int maxWidth)
{
    if (maxFps <= 0) {
        return CaptureResult::failed(CaptureError::platform(QStringLiteral("the frame rate must be positive")));
    }
    const uint64_t g = m_state->generation();
    Content content;
    if (auto err = readContent(content)) {
        return CaptureResult::failed(*err);
    }
    runHook(StartStage::contentRead);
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

    std::optional<CaptureError> filterError;
    const auto built = makeFilter(content, &filterError);
    if (!built) {
        cleanUp();
        return CaptureResult::failed(*filterError);
    }

    bool capped = false;
    const QSize wanted = cappedOutputSize(native, maxWidth, &capped);
    if (capped) {
        VUru::log(QStringLiteral("[Capture] Resolution capped: ") + sizeText(native) + QStringLiteral(" → ")
                  + sizeText(wanted));
    }
    const QSize output = clampedDimensions(wanted.width(), wanted.height());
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
    auto loop = launchLoop(*display, output, maxFps, built->filter);
    runHook(StartStage::streamLaunched);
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
    noteInstalled(built->keptOut);
    if (!finishStart(g)) {
        return CaptureResult::superseded();
    }
    VUru::log(QStringLiteral("[E2E] realCaptureStarted ") + sizeText(output));
    return CaptureResult::done();
}

void ScreenCaptureManager::runOwedInstall()
{
    if (m_pendingExcludedAppsRefresh.exchange(false)) {
        VUru::log(QStringLiteral("[E2E] maskFilterRetried"));
        // Queued behind any install still running; nobody waits for its outcome.
        applyFilter();
    }
}

bool ScreenCaptureManager::finishStart(uint64_t g)
{
    runOwedInstall();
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
    const int fps = state.maxFps;
    const uint64_t g = state.generation;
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
    auto fail = [&](const CaptureError& e) {
        if (m_state->generation() == g) {
            failRestart();
        }
        return CaptureResult::failed(e);
    };

    haltLoop(m_state->takeLoopIfCurrent(g));
    Content content;
    if (auto err = readContent(content)) {
        return fail(*err);
    }
    std::optional<DisplayInfo> present;
    for (const DisplayInfo& d : content.displays) {
        if (d.id == display->id) {
            present = d;
        }
    }
    if (!present) {
        return fail(CaptureError::platform(QStringLiteral("the display is no longer available")));
    }
    std::optional<CaptureError> filterError;
    const auto built = makeFilter(content, &filterError);
    if (!built) {
        noteFilterFailed(filterError->detail);
        return fail(*filterError);
    }
    m_state->setActiveConfig(StreamConfig{even->width(), even->height(), fps});
    auto loop = launchLoop(*present, *even, fps, built->filter);
    runHook(StartStage::streamLaunched);
    if (!m_state->storeLoopIfCurrent(g, loop)) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=restart"));
        haltLoop(loop);
        return CaptureResult::superseded();
    }
    noteInstalled(built->keptOut);
    runOwedInstall();
    platform::Log::print(QStringLiteral("[Capture] Restarted capture at ") + sizeText(*even)
                         + QStringLiteral("px (viewer-adaptive)"));
    return CaptureResult::done();
}

void ScreenCaptureManager::failRestart()
{
    VUru::log(QStringLiteral("[E2E] captureRestartFailed — reporting stop rather than freezing"));
    m_pacer->stopTimers();
    onCaptureQueue([this] { releaseCaptureQueueState(); });
    m_state->forgetMonitor();
    postStopToDelegate();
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
    Content content;
    std::optional<DisplayInfo> found;
    if (!readContent(content)) {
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
    std::unique_lock<std::mutex> lock(m_frameWaitLock);
    const uint64_t start = m_realFrameSerial;
    auto woken = [&] { return m_realFrameSerial != start || m_destroying.load(); };
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || app->thread() == QThread::currentThread()) {
        m_frameWait.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), woken);
        return;
    }
    // The time-out is a timer of the clock on the main thread, so a test's clock decides it.
    auto timedOut = std::make_shared<bool>(false); // guarded by m_frameWaitLock
    std::weak_ptr<int> alive = m_alive;
    m_clock.post(
        platform::fromSeconds(seconds),
        [this, alive, timedOut] {
            if (!alive.lock()) {
                return;
            }
            {
                std::lock_guard<std::mutex> guard(m_frameWaitLock);
                *timedOut = true;
            }
            m_frameWait.notify_all();
        },
        app);
    m_frameWait.wait(lock, [&] { return woken() || *timedOut; });
}

// --- filter installs --------------------------------------------------------------------------

void ScreenCaptureManager::noteInstalled(const std::set<uint32_t>& keptOut)
{
    VUru::log(QStringLiteral("[E2E] captureFilterInstalled protected=%1 generation=%2")
                  .arg(keptOut.size())
                  .arg(m_state->generation()));
    const auto callback = m_settings->get().onFilterInstalled;
    if (callback) {
        MainQueue::async([callback, keptOut] { callback(keptOut); });
    }
}

void ScreenCaptureManager::noteFilterFailed(const QString& reason)
{
    const auto callback = m_settings->get().onFilterFailed;
    if (callback) {
        MainQueue::async([callback, reason] { callback(reason); });
    }
}

void ScreenCaptureManager::applyFilter(std::function<void(const CaptureFilterInstall&)> done)
{
    const double deadline = m_settings->get().installDeadline;
    std::weak_ptr<int> alive = m_alive;
    m_filterChain->enqueue([this] { return m_destroying ? CaptureFilterInstall::noCapture() : installCurrentFilter(); },
                           deadline,
                           [this, alive, deadline, done = std::move(done)](std::optional<CaptureFilterInstall> r) {
                               QString reason;
                               if (!r) {
                                   reason = QStringLiteral("the filter update did not finish within ")
                                            + QString::number(deadline) + QStringLiteral(" s");
                               } else if (r->kind == CaptureFilterInstall::Kind::failed) {
                                   reason = r->reason;
                               }
                               CaptureFilterInstall result = r.value_or(CaptureFilterInstall::noCapture());
                               if (!reason.isEmpty()) {
                                   VUru::log(QStringLiteral("[Capture] filter update failed (") + reason
                                             + QStringLiteral(") — the share must stop"));
                                   result = CaptureFilterInstall::failed(reason);
                                   if (alive.lock()) {
                                       noteFilterFailed(reason);
                                   }
                               }
                               if (done) {
                                   done(result);
                               }
                           });
}

std::optional<CaptureFilterInstall> ScreenCaptureManager::supersededInstall(const std::shared_ptr<GrabLoop>& loop,
                                                                            uint64_t g)
{
    const CaptureState::Snapshot now = m_state->snapshot();
    if (now.generation == g) {
        if (now.loop == loop) {
            return std::nullopt;
        }
        VUru::log(QStringLiteral("[Capture] filter installed on a stream that was replaced — owed to the new one"));
        m_pendingExcludedAppsRefresh = true;
        return CaptureFilterInstall::startInProgress();
    }
    VUru::log(QStringLiteral("[Capture] filter install raced a stop — nothing is captured any more"));
    return CaptureFilterInstall::noCapture();
}

CaptureFilterInstall ScreenCaptureManager::installCurrentFilter()
{
    const CaptureState::Snapshot state = m_state->snapshot();
    const std::shared_ptr<GrabLoop>& loop = state.loop;
    const bool hasDisplay = state.monitor.has_value();
    const uint64_t g = state.generation;
    if (!loop || !hasDisplay) {
        VUru::log(QStringLiteral("[E2E] maskFilterSkipped stream=%1 display=%2")
                      .arg(loop ? QStringLiteral("live") : QStringLiteral("nil"),
                           hasDisplay ? QStringLiteral("set") : QStringLiteral("nil")));
        m_pendingExcludedAppsRefresh = true;
        if (loop) {
            return CaptureFilterInstall::failed(QStringLiteral("no display for the live stream"));
        }
        return hasDisplay ? CaptureFilterInstall::startInProgress() : CaptureFilterInstall::noCapture();
    }
    auto failure = [&](const QString& description, const QString& reason) {
        platform::Log::print(QStringLiteral("[Capture] Failed to update content filter: ") + description);
        VUru::log(QStringLiteral("[E2E] maskFilterFailed ") + description);
        if (auto r = supersededInstall(loop, g)) {
            return *r;
        }
        return CaptureFilterInstall::failed(reason);
    };
    Content content;
    if (auto err = readContent(content)) {
        return failure(err->errorDescription(), err->errorDescription());
    }
    std::optional<CaptureError> filterError;
    const auto built = makeFilter(content, &filterError);
    if (!built) {
        return failure(filterError->errorDescription(), filterError->detail);
    }
    onCaptureQueue([&] { loop->setFilter(built->filter); });
    nextFrame(0.1);
    if (auto r = supersededInstall(loop, g)) {
        return *r;
    }
    VUru::log(QStringLiteral("[E2E] maskFilterApplied count=") + QString::number(excludedBundleIDs().size()));
    noteInstalled(built->keptOut);
    return CaptureFilterInstall::installed(g);
}

// --- capture queue ----------------------------------------------------------------------------

void ScreenCaptureManager::deliverRealFrame(CapturedFrame frame)
{
    const int64_t ts = m_pacer->noteRealFrame(frame);
    frame.setTimestampNs(ts);
    m_delegate->deliverFrame(frame, ts);
    {
        std::lock_guard<std::mutex> guard(m_frameWaitLock);
        m_realFrameSerial += 1;
    }
    m_frameWait.notify_all();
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

CapturedFrame ScreenCaptureManager::renderSyntheticWallpaper(int width, int height)
{
    return SyntheticSource::renderWallpaper(width, height);
}

void ScreenCaptureManager::startSyntheticCapture(int width, int height, int fps,
                                                 std::function<CapturedFrame()> frameProvider)
{
    m_synthetic->start(width, height, fps, std::move(frameProvider));
}

} // namespace vornix::capture
