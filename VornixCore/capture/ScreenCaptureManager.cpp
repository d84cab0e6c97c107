#include "VornixCore/capture/ScreenCaptureManager.h"

#include "Platform/MainQueue.h"
#include "Platform/SerialQueue.h"
#include "Platform/x11/X11ScreenGrabber.h"
#include "VornixCore/capture/CaptureGeometry.h"
#include "VornixCore/events/VUru.h"

#include <chrono>
#include <cstdio>

namespace vornix::capture {

using platform::MainQueue;
using platform::SerialQueue;
namespace x11 = platform::x11;

namespace {

const QString kPixelFormat = QStringLiteral("BGRA");
// X11 root pixels carry no colour tag; they are the display's own (sRGB-like) values.
const QString kColorSpace = QStringLiteral("sRGB");

int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double mediaTime() { return static_cast<double>(monotonicNs()) / 1e9; }

void writeStdout(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

QString sizeText(QSize s) { return QString::number(s.width()) + QStringLiteral("x") + QString::number(s.height()); }

CaptureWindow toCaptureWindow(const x11::TopLevelWindow& w)
{
    return CaptureWindow{w.id, w.frameId, w.wmClass, w.wmInstance, w.notification};
}

DisplayInfo toDisplayInfo(const x11::MonitorInfo& m)
{
    return DisplayInfo{m.id, QRect(m.x, m.y, m.width, m.height), m.width, m.height, m.primary};
}

int intervalMs(int fps) { return std::max(1, static_cast<int>(1000.0 / fps + 0.5)); }

} // namespace

QString CaptureError::errorDescription() const
{
    switch (code) {
    case Code::noDisplay:
        return QStringLiteral("No displays available for capture");
    case Code::requestedDisplayGone:
        return QStringLiteral(
            "The display you chose is no longer available — it may have gone to sleep, been unplugged, or closed");
    case Code::filterRefused:
    case Code::platform:
        return detail;
    }
    return detail;
}

// One running grab loop on the capture queue (what a stream is elsewhere). Its fields belong to
// the capture queue.
struct ScreenCaptureManager::Stream {
    uint32_t monitorId = 0;
    QRect rect;
    QSize output;
    int fps = 30;
    CaptureFilter filter;
    bool filterDirty = true;
    bool forceNext = true;
    bool running = false;
    int ticks = 0;
    std::shared_ptr<SerialQueue::Timer> timer;
};

struct ScreenCaptureManager::Content {
    std::vector<DisplayInfo> displays;
    std::vector<CaptureWindow> windows;
};

struct ScreenCaptureManager::Built {
    CaptureFilter filter;
    std::set<uint32_t> keptOut;
};

ScreenCaptureManager::ScreenCaptureManager(const QString& displayName)
    : m_displayName(displayName),
      m_filterQueue(std::make_unique<SerialQueue>(QStringLiteral("com.vornix.capture.filter"))),
      m_captureQueue(std::make_unique<SerialQueue>(QStringLiteral("com.vornix.capture")))
{
}

ScreenCaptureManager::~ScreenCaptureManager()
{
    m_destroying = true;
    m_alive.reset();
    stopSynthetic();
    stopPacingTimers();
    m_filterQueue.reset(); // pending installs see m_destroying and return at once
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        stream = std::move(m_stream);
    }
    m_captureQueue->sync([this, stream] {
        if (stream) {
            stream->running = false;
            stream->timer.reset();
        }
        m_lastPixelBuffer = {};
        m_grabber.reset();
    });
    m_syntheticQueue.reset();
    m_captureQueue.reset();
}

// --- settings ---------------------------------------------------------------------------------

ScreenCaptureDelegate* ScreenCaptureManager::delegate() const
{
    std::lock_guard<std::mutex> guard(m_delegateLock);
    return m_delegate;
}

void ScreenCaptureManager::setDelegate(ScreenCaptureDelegate* d)
{
    std::lock_guard<std::mutex> guard(m_delegateLock);
    m_delegate = d;
}

void ScreenCaptureManager::detachDelegate()
{
    {
        std::lock_guard<std::mutex> guard(m_delegateLock);
        m_delegate = nullptr;
    }
    VUru::log(QStringLiteral("[E2E] captureDelegateDetached"));
}

std::set<uint32_t> ScreenCaptureManager::protectedWindowIDs() const
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_protectedWindowIDs;
}

void ScreenCaptureManager::setProtectedWindowIDs(const std::set<uint32_t>& ids)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_protectedWindowIDs = ids;
}

std::set<QString> ScreenCaptureManager::excludedBundleIDs() const
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_excludedBundleIDs;
}

void ScreenCaptureManager::setExcludedBundleIDs(const std::set<QString>& ids)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_excludedBundleIDs = ids;
}

QString ScreenCaptureManager::ownBundleID() const
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_ownBundleID;
}

void ScreenCaptureManager::setOwnBundleID(const QString& id)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_ownBundleID = id;
}

void ScreenCaptureManager::setOnFilterInstalled(std::function<void(const std::set<uint32_t>&)> fn)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_onFilterInstalled = std::move(fn);
}

void ScreenCaptureManager::setOnFilterFailed(std::function<void(const QString&)> fn)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_onFilterFailed = std::move(fn);
}

void ScreenCaptureManager::setOnMotionStateChanged(std::function<void(bool)> fn)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_onMotionStateChanged = std::move(fn);
}

void ScreenCaptureManager::setEventSink(std::shared_ptr<events::SessionEventSink> sink)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_eventSink = std::move(sink);
}

void ScreenCaptureManager::setInstallDeadline(double seconds)
{
    std::lock_guard<std::mutex> guard(m_settingsLock);
    m_installDeadline = seconds;
}

std::optional<CapturedDisplayInfo> ScreenCaptureManager::capturedDisplay() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_capturedDisplay;
}

bool ScreenCaptureManager::isCapturing() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_stream != nullptr;
}

std::optional<ScreenCaptureManager::StreamConfig> ScreenCaptureManager::activeConfig() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_activeConfig;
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

std::optional<CaptureError> ScreenCaptureManager::readContent(Content& out)
{
    QString error;
    onCaptureQueue([&] {
        if (m_grabber && m_grabber->isLost()) {
            m_grabber.reset();
        }
        if (!m_grabber) {
            m_grabber = x11::X11ScreenGrabber::open(m_displayName, &error);
            if (!m_grabber) {
                return;
            }
        }
        for (const x11::MonitorInfo& m : m_grabber->monitors()) {
            out.displays.push_back(toDisplayInfo(m));
        }
        for (const x11::TopLevelWindow& w : m_grabber->windows()) {
            out.windows.push_back(toCaptureWindow(w));
        }
        if (m_grabber->isLost()) {
            error = QStringLiteral("the connection to the X server was lost");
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
    std::set<uint32_t> protectedIDs;
    std::set<QString> excluded;
    QString own;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        protectedIDs = m_protectedWindowIDs;
        excluded = m_excludedBundleIDs;
        own = m_ownBundleID;
    }
    std::optional<CaptureFilterRefused> refused;
    const auto built = buildCaptureFilter(content.windows, excluded, protectedIDs, own, &refused);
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

std::shared_ptr<ScreenCaptureManager::Stream> ScreenCaptureManager::launchStream(const Content& content,
                                                                                uint32_t monitorId, QSize output,
                                                                                int fps, const CaptureFilter& filter)
{
    auto stream = std::make_shared<Stream>();
    stream->monitorId = monitorId;
    for (const DisplayInfo& d : content.displays) {
        if (d.id == monitorId) {
            stream->rect = d.frame;
        }
    }
    stream->output = output;
    stream->fps = fps;
    stream->filter = filter;
    onCaptureQueue([this, stream] {
        stream->running = true;
        scheduleStreamTicks(stream);
        std::weak_ptr<Stream> weak = stream;
        m_captureQueue->async([this, weak] { // the first picture at once
            if (auto s = weak.lock()) {
                streamTick(s);
            }
        });
    });
    return stream;
}

void ScreenCaptureManager::scheduleStreamTicks(const std::shared_ptr<Stream>& stream)
{
    std::weak_ptr<Stream> weak = stream;
    stream->timer = m_captureQueue->scheduleRepeating(intervalMs(stream->fps), [this, weak] {
        if (auto s = weak.lock()) {
            streamTick(s);
        }
    });
}

void ScreenCaptureManager::haltStream(const std::shared_ptr<Stream>& stream)
{
    if (!stream) {
        return;
    }
    onCaptureQueue([stream] {
        stream->running = false;
        if (stream->timer) {
            stream->timer->cancel();
            stream->timer.reset();
        }
    });
}

void ScreenCaptureManager::stopPacingTimers()
{
    std::shared_ptr<void> repeat, calm;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        repeat = std::move(m_frameRepeatTimer);
        calm = std::move(m_calmCheckTimer);
    }
    if (repeat) {
        std::static_pointer_cast<SerialQueue::Timer>(repeat)->cancel();
    }
    if (calm) {
        std::static_pointer_cast<SerialQueue::Timer>(calm)->cancel();
    }
}

void ScreenCaptureManager::stopSynthetic()
{
    std::shared_ptr<void> timer;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        timer = std::move(m_syntheticTimer);
    }
    if (timer) {
        std::static_pointer_cast<SerialQueue::Timer>(timer)->cancel();
    }
}

void ScreenCaptureManager::recordEvent(events::SessionEventKind event)
{
    std::shared_ptr<events::SessionEventSink> sink;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        sink = m_eventSink;
    }
    if (sink) {
        sink->log(std::move(event), std::nullopt);
    }
}

void ScreenCaptureManager::recordConfig(QSize native, QSize output, int fps)
{
    recordEvent(events::kinds::CaptureConfig{sizeText(native), sizeText(output), kPixelFormat, kColorSpace, fps});
}

void ScreenCaptureManager::postStopToDelegate()
{
    std::weak_ptr<int> alive = m_alive;
    MainQueue::async([this, alive] {
        if (!alive.lock()) {
            return;
        }
        ScreenCaptureDelegate* d = delegate();
        if (d != nullptr) {
            d->screenCaptureDidStop(*this);
        }
    });
}

// --- displays and start -------------------------------------------------------------------------

std::vector<DisplayInfo> ScreenCaptureManager::availableDisplays(const QString& displayName,
                                                                 std::optional<CaptureError>* error)
{
    QString why;
    const auto monitors = x11::listMonitors(displayName, &why);
    if (!monitors) {
        if (error != nullptr) {
            *error = CaptureError::platform(why);
        }
        return {};
    }
    std::vector<DisplayInfo> out;
    for (const x11::MonitorInfo& m : *monitors) {
        out.push_back(toDisplayInfo(m));
    }
    return out;
}

CaptureStatus ScreenCaptureManager::startCapture(std::optional<uint32_t> displayID, int maxFps, int maxWidth)
{
    if (maxFps <= 0) {
        return CaptureError::platform(QStringLiteral("the frame rate must be positive"));
    }
    const uint64_t g = m_captureGeneration.load();
    Content content;
    if (auto err = readContent(content)) {
        return err;
    }
    if (m_captureGeneration.load() != g) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=shareableContent"));
        return std::nullopt;
    }
    bool done = false;
    auto cleanUp = [&] {
        if (done) {
            return;
        }
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_captureGeneration.load() == g && !m_stream) {
            m_scDisplay.reset();
        }
    };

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
            VUru::log(QStringLiteral("[E2E] captureRequestedDisplayGone id=") + QString::number(*displayID) +
                      QStringLiteral(" available=") + formatIdList(ids));
            cleanUp();
            return CaptureError::requestedDisplayGone();
        }
    } else if (content.displays.empty()) {
        cleanUp();
        return CaptureError::noDisplay();
    } else {
        display = content.displays.front();
    }

    const double scale = 1.0;
    const QSize native = nativePixelSize(display->width, display->height, scale);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_capturedDisplay = CapturedDisplayInfo{display->id, display->frame, display->frame, native.width(),
                                                native.height()};
        m_scDisplay = display;
        m_displayScaleFactor = scale;
        m_currentMaxFps = maxFps;
    }

    std::optional<CaptureError> filterError;
    const auto built = makeFilter(content, &filterError);
    if (!built) {
        cleanUp();
        return filterError;
    }

    bool capped = false;
    const QSize wanted = cappedOutputSize(native, maxWidth, &capped);
    if (capped) {
        VUru::log(QStringLiteral("[Capture] Resolution capped: ") + sizeText(native) + QStringLiteral(" → ") +
                  sizeText(wanted));
    }
    const QSize output = clampedDimensions(wanted.width(), wanted.height());
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_activeConfig = StreamConfig{output.width(), output.height(), maxFps};
    }
    writeStdout(QStringLiteral("[Capture] Starting capture: display %1 %2 (native %3, %4x%5pt @%6x) origin=(%7,%8) @ "
                               "%9fps BGRA sRGB")
                    .arg(display->id)
                    .arg(sizeText(output), sizeText(native))
                    .arg(display->width)
                    .arg(display->height)
                    .arg(QString::number(scale, 'f', 1))
                    .arg(display->frame.x())
                    .arg(display->frame.y())
                    .arg(maxFps));
    recordConfig(native, output, maxFps);

    auto stream = launchStream(content, display->id, output, maxFps, built->filter);
    if (m_captureGeneration.load() != g) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=started"));
        haltStream(stream);
        cleanUp();
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_stream = stream;
    }
    done = true;
    noteInstalled(built->keptOut);
    if (finishStart(g)) {
        VUru::log(QStringLiteral("[E2E] realCaptureStarted ") + sizeText(output));
    }
    return std::nullopt;
}

bool ScreenCaptureManager::finishStart(uint64_t g)
{
    if (m_pendingExcludedAppsRefresh.exchange(false)) {
        VUru::log(QStringLiteral("[E2E] maskFilterRetried"));
        (void)applyFilter();
    }
    if (m_captureGeneration.load() != g) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=refresh"));
        return false;
    }
    stopPacingTimers();
    const double now = mediaTime();
    std::shared_ptr<SerialQueue::Timer> repeat, calm;
    onCaptureQueue([&] {
        m_pacingStartNs = monotonicNs();
        m_motion.begin(now);
        m_motion.resetCalmCounter();
        repeat = m_captureQueue->scheduleRepeating(kFrameRepeatProbeMs, [this] { repeatTick(); });
        calm = m_captureQueue->scheduleRepeating(kCalmCheckIntervalMs, [this] { calmTick(); });
    });
    writeStdout(QStringLiteral("[Capture] Frame repeat timer started (10fps probe, threshold: %1ms)")
                    .arg(QString::number(kFrameRepeatThresholdMs, 'f', 0)));
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_frameRepeatTimer = repeat;
    m_calmCheckTimer = calm;
    return true;
}

CaptureStatus ScreenCaptureManager::stopCapture()
{
    m_captureGeneration.fetch_add(1);
    stopPacingTimers();
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        stream = m_stream;
    }
    haltStream(stream);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_stream.reset();
        m_scDisplay.reset();
    }
    onCaptureQueue([this] { releaseCaptureQueueState(); });
    // The synthetic source ends with the capture too: nothing should keep feeding a share that
    // was stopped.
    stopSynthetic();
    VUru::log(QStringLiteral("[E2E] captureStopped"));
    return std::nullopt;
}

// --- restart and adjustments ------------------------------------------------------------------

CaptureStatus ScreenCaptureManager::restartCapture(int width, int height)
{
    std::optional<DisplayInfo> display;
    double scale = 1.0;
    int fps = 30;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        display = m_scDisplay;
        scale = m_displayScaleFactor;
        fps = m_currentMaxFps;
    }
    if (!display) {
        return std::nullopt;
    }
    const uint64_t g = m_captureGeneration.load();
    const QSize native = nativePixelSize(display->width, display->height, scale);
    const auto even = restartOutputSize(native, width, height);
    if (!even) {
        // The box comes from a peer; a size that is no screen keeps the running capture as it is.
        VUru::log(QStringLiteral("[Capture] Ignoring restart to %1x%2: not a usable viewer size").arg(width).arg(height));
        return std::nullopt;
    }
    auto fail = [&](const CaptureError& e) -> CaptureStatus {
        if (m_captureGeneration.load() == g) {
            failRestart(g);
        }
        return e;
    };

    std::shared_ptr<Stream> old;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        old = m_stream;
    }
    if (old) {
        haltStream(old);
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_stream == old) {
            m_stream.reset();
        }
    }
    Content content;
    if (auto err = readContent(content)) {
        return fail(*err);
    }
    bool present = false;
    for (const DisplayInfo& d : content.displays) {
        present = present || d.id == display->id;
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
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_activeConfig = StreamConfig{even->width(), even->height(), fps};
    }
    auto stream = launchStream(content, display->id, *even, fps, built->filter);
    if (m_captureGeneration.load() != g) {
        VUru::log(QStringLiteral("[E2E] captureStartSuperseded stage=restart"));
        haltStream(stream);
        return std::nullopt;
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_stream = stream;
    }
    noteInstalled(built->keptOut);
    if (m_pendingExcludedAppsRefresh.exchange(false)) {
        VUru::log(QStringLiteral("[E2E] maskFilterRetried"));
        (void)applyFilter();
    }
    writeStdout(QStringLiteral("[Capture] Restarted capture at ") + sizeText(*even) + QStringLiteral("px (viewer-adaptive)"));
    return std::nullopt;
}

void ScreenCaptureManager::failRestart(uint64_t)
{
    VUru::log(QStringLiteral("[E2E] captureRestartFailed — reporting stop rather than freezing"));
    stopPacingTimers();
    onCaptureQueue([this] { releaseCaptureQueueState(); });
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_scDisplay.reset();
    }
    postStopToDelegate();
}

void ScreenCaptureManager::updateCaptureFps(int fps)
{
    if (fps <= 0) {
        return;
    }
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (!m_stream || !m_activeConfig) {
            return;
        }
        stream = m_stream;
        m_activeConfig->fps = fps;
    }
    onCaptureQueue([this, stream, fps] {
        if (!stream->running) {
            return;
        }
        stream->fps = fps;
        scheduleStreamTicks(stream);
    });
    writeStdout(QStringLiteral("[Capture] Updated capture FPS to ") + QString::number(fps));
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
        writeStdout(QStringLiteral("[Capture] Display %1 is no longer online").arg(current->displayID));
        return std::nullopt;
    }
    double scale = 1.0;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        scale = m_displayScaleFactor;
    }
    const QSize native = nativePixelSize(found->width, found->height, scale);
    CapturedDisplayInfo info{found->id, found->frame, found->frame, native.width(), native.height()};
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_capturedDisplay = info;
    }
    writeStdout(QStringLiteral("[Capture] Display info refreshed: %1x%2pt origin=(%3,%4)")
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
    m_frameWait.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)),
                         [&] { return m_realFrameSerial != start; });
}

// --- filter installs --------------------------------------------------------------------------

void ScreenCaptureManager::noteInstalled(const std::set<uint32_t>& keptOut)
{
    VUru::log(QStringLiteral("[E2E] captureFilterInstalled protected=%1 generation=%2")
                  .arg(keptOut.size())
                  .arg(m_captureGeneration.load()));
    std::function<void(const std::set<uint32_t>&)> callback;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        callback = m_onFilterInstalled;
    }
    if (callback) {
        MainQueue::async([callback, keptOut] { callback(keptOut); });
    }
}

void ScreenCaptureManager::noteFilterFailed(const QString& reason)
{
    std::function<void(const QString&)> callback;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        callback = m_onFilterFailed;
    }
    if (callback) {
        MainQueue::async([callback, reason] { callback(reason); });
    }
}

CaptureFilterInstall ScreenCaptureManager::applyFilter()
{
    struct Outcome {
        std::mutex lock;
        std::condition_variable ready;
        std::optional<CaptureFilterInstall> value; // guarded by lock
    };
    auto outcome = std::make_shared<Outcome>();
    double deadline = 5.0;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        deadline = m_installDeadline;
    }
    // The filter queue runs installs one after another; one that outlives its caller's patience
    // keeps running and the next waits for it.
    m_filterQueue->async([this, outcome] {
        const CaptureFilterInstall r = m_destroying ? CaptureFilterInstall::noCapture() : installCurrentFilter();
        std::lock_guard<std::mutex> guard(outcome->lock);
        outcome->value = r;
        outcome->ready.notify_all();
    });
    std::optional<CaptureFilterInstall> r;
    {
        std::unique_lock<std::mutex> lock(outcome->lock);
        outcome->ready.wait_for(lock, std::chrono::duration<double>(deadline), [&] { return outcome->value.has_value(); });
        r = outcome->value;
    }
    QString reason;
    if (!r) {
        reason = QStringLiteral("the filter update did not finish within ") + QString::number(deadline) +
                 QStringLiteral(" s");
    } else if (r->kind == CaptureFilterInstall::Kind::failed) {
        reason = r->reason;
    } else {
        return *r;
    }
    VUru::log(QStringLiteral("[Capture] filter update failed (") + reason + QStringLiteral(") — the share must stop"));
    noteFilterFailed(reason);
    return CaptureFilterInstall::failed(reason);
}

std::optional<CaptureFilterInstall> ScreenCaptureManager::supersededInstall(const std::shared_ptr<Stream>& stream,
                                                                            uint64_t g)
{
    std::shared_ptr<Stream> live;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        live = m_stream;
    }
    if (m_captureGeneration.load() == g) {
        if (live == stream) {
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
    std::shared_ptr<Stream> stream;
    bool hasDisplay = false;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        stream = m_stream;
        hasDisplay = m_scDisplay.has_value();
    }
    if (!stream || !hasDisplay) {
        VUru::log(QStringLiteral("[E2E] maskFilterSkipped stream=%1 display=%2")
                      .arg(stream ? QStringLiteral("live") : QStringLiteral("nil"),
                           hasDisplay ? QStringLiteral("set") : QStringLiteral("nil")));
        m_pendingExcludedAppsRefresh = true;
        if (stream) {
            return CaptureFilterInstall::failed(QStringLiteral("no display for the live stream"));
        }
        return hasDisplay ? CaptureFilterInstall::startInProgress() : CaptureFilterInstall::noCapture();
    }
    const uint64_t g = m_captureGeneration.load();
    auto failure = [&](const QString& description, const QString& reason) {
        writeStdout(QStringLiteral("[Capture] Failed to update content filter: ") + description);
        VUru::log(QStringLiteral("[E2E] maskFilterFailed ") + description);
        if (auto r = supersededInstall(stream, g)) {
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
    onCaptureQueue([&] {
        stream->filter = built->filter;
        stream->filterDirty = true;
        stream->forceNext = true;
    });
    nextFrame(0.1);
    if (auto r = supersededInstall(stream, g)) {
        return *r;
    }
    VUru::log(QStringLiteral("[E2E] maskFilterApplied count=") + QString::number(excludedBundleIDs().size()));
    noteInstalled(built->keptOut);
    return CaptureFilterInstall::installed(g);
}

// --- capture queue ----------------------------------------------------------------------------

int64_t ScreenCaptureManager::nextTimestamp()
{
    m_lastTimestampNs = std::max(monotonicNs(), m_lastTimestampNs + 1);
    return m_lastTimestampNs;
}

void ScreenCaptureManager::streamTick(const std::shared_ptr<Stream>& stream)
{
    if (!stream->running) {
        return;
    }
    if (!m_grabber || m_grabber->isLost()) {
        systemStop(stream, QStringLiteral("the connection to the X server was lost"));
        return;
    }
    const QRect r = stream->rect;
    bool changed = m_grabber->takeChanges(r.x(), r.y(), r.width(), r.height());
    stream->ticks += 1;
    if (m_grabber->takeMonitorsChanged() || (stream->ticks - 1) % std::max(1, stream->fps) == 0) {
        std::optional<x11::MonitorInfo> monitor;
        for (const x11::MonitorInfo& m : m_grabber->monitors()) {
            if (m.id == stream->monitorId) {
                monitor = m;
            }
        }
        if (!monitor || m_grabber->isLost()) {
            systemStop(stream, QStringLiteral("The display %1 was disconnected").arg(stream->monitorId));
            return;
        }
        const QRect now(monitor->x, monitor->y, monitor->width, monitor->height);
        if (now != stream->rect) {
            // Moved or resized: grab where it is now; the output size stays until a restart.
            stream->rect = now;
            changed = true;
        }
    }
    if (m_grabber->takeWindowsChanged() && !stream->filter.isEmpty()) {
        stream->filterDirty = true;
    }
    if (stream->filterDirty) {
        stream->filterDirty = false;
        std::set<uint32_t> excluded;
        if (!stream->filter.isEmpty()) {
            std::vector<CaptureWindow> windows;
            for (const x11::TopLevelWindow& w : m_grabber->windows()) {
                windows.push_back(toCaptureWindow(w));
            }
            excluded = stream->filter.excludedWindows(windows);
        }
        m_grabber->setExcludedWindows(excluded);
        changed = true;
    }
    if (!changed && !stream->forceNext) {
        return;
    }
    stream->forceNext = false;
    const QRect g = stream->rect;
    auto image = m_grabber->grab(g.x(), g.y(), g.width(), g.height());
    if (!image) {
        stream->forceNext = true; // try again at the next tick
        return;
    }
    CapturedFrame frame = CapturedFrame::wrap(image->data, image->width, image->height, image->stride, image->owner);
    if (frame.width() != stream->output.width() || frame.height() != stream->output.height()) {
        frame = frame.scaled(stream->output.width(), stream->output.height());
    }
    deliverRealFrame(std::move(frame));
}

void ScreenCaptureManager::deliverRealFrame(CapturedFrame frame)
{
    m_scStreamFrameCount += 1;
    if (m_scStreamFrameCount % 30 == 0) {
        writeStdout(QStringLiteral("[Capture] SCStream frame #%1 fp=%2 %3x%4")
                        .arg(m_scStreamFrameCount)
                        .arg(pixelFingerprint(frame))
                        .arg(frame.width())
                        .arg(frame.height()));
    }
    m_lastPixelBuffer = frame;
    m_lastFrameTime = monotonicNs();
    const uint64_t q = quickFingerprint(frame);
    if (q != m_lastMotionFingerprint) {
        m_lastMotionFingerprint = q;
        checkMotion(mediaTime());
    }
    const int64_t ts = nextTimestamp();
    frame.setTimestampNs(ts);
    {
        std::lock_guard<std::mutex> guard(m_delegateLock);
        if (m_delegate != nullptr) {
            m_delegate->screenCaptureDidCaptureFrame(*this, frame, ts);
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_frameWaitLock);
        m_realFrameSerial += 1;
    }
    m_frameWait.notify_all();
}

void ScreenCaptureManager::repeatTick()
{
    const int64_t now = monotonicNs();
    if (now - m_pacingStartNs < static_cast<int64_t>(kPacingTimerFirstMs) * 1000000 || m_lastPixelBuffer.isNull()) {
        return;
    }
    if (!shouldRepeatFrame(m_lastFrameTime, now)) {
        return;
    }
    CapturedFrame frame = m_lastPixelBuffer;
    const int64_t ts = nextTimestamp();
    frame.setTimestampNs(ts);
    std::lock_guard<std::mutex> guard(m_delegateLock);
    if (m_delegate != nullptr) {
        m_delegate->screenCaptureDidCaptureFrame(*this, frame, ts);
    }
}

void ScreenCaptureManager::checkMotion(double frameTime)
{
    const auto n = m_motion.noteChangedFrame(frameTime);
    if (!n) {
        return;
    }
    m_isInMotion = true;
    VUru::log(QStringLiteral("[Adaptive] fullRes → motionRes (%1 frames in 1s)").arg(*n));
    postMotionState(true);
}

void ScreenCaptureManager::postMotionState(bool inMotion)
{
    // The callback current when the main queue gets to it.
    std::weak_ptr<int> alive = m_alive;
    MainQueue::async([this, alive, inMotion] {
        if (!alive.lock()) {
            return;
        }
        std::function<void(bool)> callback;
        {
            std::lock_guard<std::mutex> guard(m_settingsLock);
            callback = m_onMotionStateChanged;
        }
        if (callback) {
            callback(inMotion);
        }
    });
}

void ScreenCaptureManager::calmTick()
{
    const MotionTracker::CalmCheck check = m_motion.checkCalm(mediaTime());
    if (!check.ran) {
        return;
    }
    VUru::log(QStringLiteral("[Adaptive] calmCheck: %1 frames in 0.5s, counter=%2").arg(check.frames).arg(check.counter));
    if (!check.toCalm) {
        return;
    }
    m_isInMotion = false;
    VUru::log(QStringLiteral("[Adaptive] motionRes → fullRes (calm)"));
    postMotionState(false);
}

void ScreenCaptureManager::releaseCaptureQueueState()
{
    std::function<void(bool)> callback;
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        callback = std::move(m_onMotionStateChanged);
        m_onMotionStateChanged = nullptr; // the owner sets it again for the next share
    }
    if (m_motion.reset()) {
        m_isInMotion = false;
        if (callback) {
            MainQueue::async([callback] { callback(false); });
        }
    }
    m_lastPixelBuffer = {};
    m_lastFrameTime = 0;
    m_lastMotionFingerprint = 0;
    m_scStreamFrameCount = 0;
}

void ScreenCaptureManager::systemStop(const std::shared_ptr<Stream>& stream, const QString& message)
{
    stream->running = false;
    if (stream->timer) {
        stream->timer->cancel();
        stream->timer.reset();
    }
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_stream != stream) {
            return; // already stopped or replaced
        }
    }
    writeStdout(QStringLiteral("[Capture] Stream stopped by system: ") + message);
    recordEvent(events::kinds::CaptureError{message});
    m_captureGeneration.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_stream.reset();
        m_scDisplay.reset();
    }
    stopPacingTimers();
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
    CapturedFrame frame = CapturedFrame::allocate(width, height);
    if (frame.isNull()) {
        writeStdout(QStringLiteral("[Capture] Failed to create synthetic pixel buffer — skipping frame"));
        return {};
    }
    // sRGB (0.93, 0.91, 0.89), opaque.
    const uint32_t pixel = 0xFF000000u | (237u << 16) | (232u << 8) | 227u;
    for (int row = 0; row < height; ++row) {
        auto* p = reinterpret_cast<uint32_t*>(frame.data() + static_cast<size_t>(row) * frame.stride());
        std::fill(p, p + width, pixel);
    }
    return frame;
}

void ScreenCaptureManager::startSyntheticCapture(int width, int height, int fps,
                                                 std::function<CapturedFrame()> frameProvider)
{
    writeStdout(QStringLiteral("[Capture] Starting synthetic capture: %1x%2 @ %3fps (provider: %4)")
                    .arg(width)
                    .arg(height)
                    .arg(fps)
                    .arg(frameProvider ? QStringLiteral("yes") : QStringLiteral("no")));
    if (fps <= 0) {
        return;
    }
    CapturedFrame wallpaper;
    if (!frameProvider) {
        wallpaper = renderSyntheticWallpaper(width, height);
    }
    stopSynthetic();
    SerialQueue* queue = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (!m_syntheticQueue) {
            m_syntheticQueue = std::make_unique<SerialQueue>(QStringLiteral("com.vornix.synthetic"));
        }
        queue = m_syntheticQueue.get();
    }
    struct Source {
        std::function<CapturedFrame()> provider;
        CapturedFrame wallpaper;
        uint64_t counter = 0;
        int64_t lastTs = 0;
    };
    auto source = std::make_shared<Source>();
    source->provider = std::move(frameProvider);
    source->wallpaper = wallpaper;
    auto tick = [this, source] {
        if (delegate() == nullptr) {
            return;
        }
        CapturedFrame frame = source->provider ? source->provider() : source->wallpaper;
        if (frame.isNull()) {
            return;
        }
        source->lastTs = std::max(monotonicNs(), source->lastTs + 1);
        frame.setTimestampNs(source->lastTs);
        {
            // Held during the hand-over, as for real frames, so that a detached delegate never
            // receives one more frame.
            std::lock_guard<std::mutex> guard(m_delegateLock);
            if (m_delegate == nullptr) {
                return;
            }
            m_delegate->screenCaptureDidCaptureFrame(*this, frame, source->lastTs);
        }
        source->counter += 1;
        if (source->counter <= 3 || source->counter % 300 == 0) {
            writeStdout(QStringLiteral("[Capture] Synthetic frame #") + QString::number(source->counter));
        }
    };
    auto timer = queue->scheduleRepeating(intervalMs(fps), tick);
    std::weak_ptr<SerialQueue::Timer> weakTimer = timer;
    queue->async([weakTimer, tick] {
        // The first frame at once, unless the source was stopped already.
        if (auto t = weakTimer.lock(); t && !t->isCancelled()) {
            tick();
        }
    });
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        m_syntheticTimer = timer;
    }
    writeStdout(QStringLiteral("[Capture] Synthetic timer started"));
}

} // namespace vornix::capture
