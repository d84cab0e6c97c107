#include "VornixAppCore/viewer/ViewerWindowController.h"

#include "VornixAppCore/transfer/TossletWindowViews.h"
#include "VornixAppCore/ui/ToastManager.h"
#include "VornixAppCore/viewer/CallControlsView.h"
#include "VornixAppCore/viewer/ViewerStage.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/UserDefaults.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/WebRTCTypes.h"

#include <QApplication>
#include <QVBoxLayout>

namespace vornix::viewer {

using platform::Log;

namespace {

platform::Clock& clockOf(const ViewerSettings& settings)
{
    return settings.clock ? *settings.clock : platform::Clock::system();
}

} // namespace

ViewerWindowController::ViewerWindowController(roles::ViewerCalls& calls, avatars::AvatarSource& avatars,
                                               ViewerSettings settings)
    : m_calls(calls)
    , m_avatars(avatars)
    , m_settings(std::move(settings))
    , m_clock(clockOf(m_settings))
    , m_ink(m_clock, m_calls, m_settings, m_peerId, m_widgets, *this, m_alive, *this)
    , m_input(
          m_clock, m_calls, m_peerId, m_widgets, m_ink, [this] { return client(); }, m_alive)
    , m_fit(m_widgets, m_settings, m_settings.defaults ? *m_settings.defaults : platform::UserDefaults::standard())
    , m_diagnostics(
          m_clock, m_settings, m_widgets, [this] { return client(); }, *this, m_alive,
          [this](const QString& text, double seconds) { showToast(text, seconds); })
    , m_toolbar(m_calls, m_settings, m_peerId, m_widgets, m_ink, m_alive, *this)
{
}

ViewerWindowController::~ViewerWindowController()
{
    m_alive.reset();
    tearDown();
    m_ink.detach();
}

void ViewerWindowController::setIdentity(const QString& peerId, const std::optional<QString>& peerName)
{
    m_peerId = peerId;
    m_announcedName = peerName;
}

void ViewerWindowController::setOnWindowClosed(std::function<void(const QString&)> callback)
{
    m_onWindowClosed = std::move(callback);
}

media::WebRTCClientPtr ViewerWindowController::client() const
{
    if (auto c = m_calls.sessionClient(m_peerId))
        return c;
    return m_client.lock();
}

bool ViewerWindowController::controlling() const
{
    const auto phase = m_calls.controlPhase(m_peerId);
    return phase && forwardsInput(*phase);
}

void ViewerWindowController::sendCursor(double x, double y, uint8_t flags)
{
    m_input.sendCursor(x, y, flags);
}

// ---- building ----

void ViewerWindowController::showWindow(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client,
                                        std::shared_ptr<stats::LatencyMeasurement> latency)
{
    m_client = client;
    m_diagnostics.setLatency(std::move(latency));
    buildWindow();
    m_track = track;
    // The track holds its renderers weakly: the window keeps this one for as long as it shows it.
    m_renderer = m_widgets.stage->video()->peerRenderer();
    if (client && track)
        client->addRenderer(m_renderer, track);
    wireFrames();
    m_diagnostics.start();
    m_fit.logDisplayInfo();
    m_widgets.stage->input()->registerForFileDrop();
}

bool ViewerWindowController::moveToConnection(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client)
{
    if (m_closed || m_sharingEndedClose || !m_widgets.window || !m_widgets.stage)
        return false;
    Log::print(QStringLiteral("[Viewer] window of %1 moves to the re-made connection").arg(m_peerId));
    attachTo(track, client, true);
    return true;
}

void ViewerWindowController::attachTo(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client,
                                      bool newChannel)
{
    // The old track stops feeding the view; until the new one's first picture the last one stays.
    if (auto old = std::dynamic_pointer_cast<media::FrameVideoTrack>(m_track))
        old->removeRenderer(m_renderer);
    m_client = client;
    m_track = track;
    if (client && track)
        client->addRenderer(m_renderer, track);
    wireFrames(); // the new track records its own first frame
    if (!newChannel)
        return;
    // Transfers ran on the old connection's channel, which is gone: they fail as on a closed
    // channel, and new ones go over the new connection.
    if (m_transfer)
        m_transfer->manager().engine().handleChannelClosed();
    m_transfer.reset();
    wireTransfer();
}

bool ViewerWindowController::resumeShare(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client)
{
    if (!m_parked || m_closed || !m_widgets.window || !m_widgets.stage)
        return false;
    m_parked = false;
    m_sharingEndedClose = false;
    m_endedTimer.cancel();
    const bool sameConnection = client && m_client.lock() == client;
    m_firstFrame->store(false); // one that raced the end was not shown
    attachTo(track, client, !sameConnection);
    m_diagnostics.start();
    return true;
}

void ViewerWindowController::buildWindow()
{
    auto* window = new ViewerWindow;
    window->setObjectName(QStringLiteral("viewerWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QApplication::applicationDisplayName());
    window->setGeometry(ViewerFit::initialGeometry());
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_widgets.controls = new CallControlsView(window);
    column->addWidget(m_widgets.controls);
    m_widgets.stage = new ViewerStage(m_ink.manager(), m_clock, window);
    column->addWidget(m_widgets.stage, 1);
    m_widgets.window = window;

    const std::weak_ptr<int> alive = m_alive;
    // The connection panel covers the video until its first frame; Retry ends the call.
    auto* panel = m_widgets.stage->connectionOverlay();
    panel->onRetry = [this, alive] {
        if (!alive.expired())
            m_calls.endSession(QStringLiteral("user_retry_connection"));
    };
    // The video stays opaque under the panel: a fade of a GL view costs more than it shows.
    m_connection = std::make_unique<overlays::ConnectionStatusOverlayController>(*panel, m_widgets.stage->video(),
                                                                                 m_clock, [](double) {});
    panel->startSlowPathTimers();
    if (m_calls.isCallConnected())
        panel->setPhase(stats::ConnectionStatusOverlayPhase::of(stats::ConnectionStatusOverlayPhase::Kind::connected));
    wireWindow();

    // The arrow stands for the host's pointer until the host sends its own.
    m_widgets.stage->video()->setEventSink(m_settings.eventSink);

    m_input.wire();
    m_ink.wire();
    m_toolbar.wire(m_announcedName);
    // The host's own pointer is not in its picture: the view draws it from the host's packets.
    m_widgets.stage->video()->cursorInterpolator = m_hostCursor;
    m_widgets.stage->video()->filterMode = media::VideoFilterMode::crispText;
    m_widgets.stage->video()->sharpenOverride = 1.5f;
    m_toasts = std::make_unique<ui::ToastManager>(m_widgets.window, m_clock);
    wireTransfer();

    // Built but not shown: the first fit at the video's size reveals it. A window that never gets
    // a picture stays hidden.
    m_widgets.stage->input()->setFocus();
    m_noFrameTimer = m_clock.singleShot(platform::fromSeconds(noFrameTimeout), [this, alive] {
        if (alive.expired() || m_fit.isRevealed() || !m_widgets.window)
            return;
        Log::print(QStringLiteral("[Viewer] No frame received after 30s — hiding invisible window"));
        m_widgets.window->hide();
    });
}

// The window's own events, and the input surface's keys and drags that the window keeps.
void ViewerWindowController::wireWindow()
{
    const std::weak_ptr<int> alive = m_alive;
    ViewerWindow* window = m_widgets.window;
    window->onClose = [this, alive] {
        if (!alive.expired())
            windowClosedByUser();
    };
    window->onResize = [this, alive] {
        if (alive.expired())
            return;
        m_fit.frameMayHaveChanged();
        syncVideoRect();
        rememberFrame();
    };
    window->onMove = [this, alive] {
        if (alive.expired())
            return;
        m_fit.frameMayHaveChanged();
        rememberFrame();
    };
    window->onFocus = [this, alive](bool focused) {
        if (alive.expired())
            return;
        if (focused)
            m_widgets.stage->input()->reapplyCursorForCurrentState();
        else
            m_widgets.stage->input()->restoreSystemCursor();
        if (m_settings.eventSink)
            m_settings.eventSink->log(events::kinds::WindowFocusChange{focused});
    };

    auto* input = m_widgets.stage->input();
    input->setInputDelegate(this);
    input->onLocalShortcut = [this, alive](uint16_t key, uint64_t flags) {
        return !alive.expired() && handleLocalShortcut(key, flags);
    };
    input->onFlagsChanged = [this, alive](uint64_t flags) {
        if (!alive.expired())
            handleFlagsChanged(flags);
    };
    input->onInkDrag = [this, alive](int phase, QPointF point) {
        if (!alive.expired())
            handleInkDrag(phase, point);
    };
}

// File transfer with the peer: the picker, and files dropped on the video.
void ViewerWindowController::wireTransfer()
{
    const std::weak_ptr<int> alive = m_alive;
    if (auto c = m_client.lock()) {
        transfer::TossletWindowViews::Options options;
        options.clock = &m_clock;
        m_transfer =
            std::make_unique<transfer::TossletWindowViews>(m_widgets.window, m_widgets.stage, c, m_avatars, options);
        const QString user = m_calls.currentUserName().value_or(QStringLiteral("Unknown"));
        m_transfer->manager().localUserName = user.isEmpty() ? QStringLiteral("Unknown") : user;
    }
    auto* input = m_widgets.stage->input();
    input->onFileDragEntered = [this, alive] {
        if (!alive.expired() && m_transfer && m_transfer->dropZone())
            m_transfer->dropZone()->show();
    };
    input->onFileDragExited = [this, alive] {
        if (!alive.expired() && m_transfer && m_transfer->dropZone())
            m_transfer->dropZone()->hide();
    };
    input->onFileDropped = [this, alive](const QStringList& paths) {
        if (alive.expired() || !m_transfer)
            return;
        if (m_transfer->dropZone())
            m_transfer->dropZone()->hide();
        m_transfer->manager().handleDrop(std::vector<QString>(paths.begin(), paths.end()));
    };
}

void ViewerWindowController::wireFrames()
{
    auto* video = m_widgets.stage->video();
    const std::weak_ptr<int> alive = m_alive;
    // Streaming thread: shared state only; the rest hops to this object's thread.
    // The window's first picture reveals it; each connection it shows records its own first one.
    const auto firstFrame = m_firstFrame;
    const auto connectionFirstFrame = std::make_shared<std::atomic<bool>>(false);
    const std::weak_ptr<media::WebRTCClientProtocol> weakClient = m_client;
    video->setOnFrameReceived([this, alive, firstFrame, connectionFirstFrame, weakClient,
                               checkLatency = m_diagnostics.frameCheck()](const media::VideoFramePtr& frame) {
        if (!connectionFirstFrame->exchange(true)) {
            if (auto c = weakClient.lock())
                c->recordFirstFrame();
        }
        if (!firstFrame->exchange(true)) {
            // `this` is only touched there, after the handle was checked on the main thread.
            platform::MainQueue::postWhileAlive(alive, [this] {
                if (m_parked)
                    return; // came in as the share ended; a resumed share's first picture counts
                if (m_connection) {
                    m_connection->hasReceivedFirstFrame = true;
                    m_connection->dismissConnectionStatusOverlay();
                }
                m_fit.firstFrameIn();
            });
        }
        checkLatency(frame);
    });
    video->onVideoSizeChanged = [this, alive](const QSizeF&) {
        if (!alive.expired())
            m_fit.videoSizeKnown();
    };
}

// ---- fitting ----

void ViewerWindowController::fitToSource()
{
    m_fit.fitToSource();
}

void ViewerWindowController::rememberFrame()
{
    m_fit.rememberFrame();
}

void ViewerWindowController::syncVideoRect()
{
    m_fit.syncVideoRect();
}

// ---- closing ----

void ViewerWindowController::tearDown()
{
    if (m_closed)
        return;
    m_closed = true;
    m_toolbar.stop();
    m_input.cancel();
    m_diagnostics.stop();
    m_noFrameTimer.cancel();
    m_endedTimer.cancel();
    m_connection.reset();
    if (auto* stage = m_widgets.stage) {
        stage->stopTimers();
        stage->input()->restoreSystemCursor();
        stage->input()->setInputDelegate(nullptr);
        stage->video()->setOnFrameReceived({});
        stage->video()->onVideoSizeChanged = {};
    }
    m_track.reset();
    m_renderer.reset();
    m_transfer.reset();
    if (m_toasts)
        m_toasts->tearDown();
    m_toasts.reset();
    if (ViewerWindow* window = m_widgets.window) {
        window->onClose = {};
        window->onResize = {};
        window->onFocus = {};
        window->close();
        window->deleteLater();
    }
    m_widgets = {};
}

void ViewerWindowController::close()
{
    tearDown();
}

void ViewerWindowController::windowClosedByUser()
{
    // The same clean-up as close(); the manager hears of it once.
    const bool tell = !m_sharingEndedClose;
    m_sharingEndedClose = true;
    const QString peer = m_peerId;
    auto callback = m_onWindowClosed;
    if (m_widgets.window) {
        m_widgets.window->onClose = {};
    }
    tearDown();
    if (tell && callback)
        callback(peer); // may release this controller: nothing after it
}

void ViewerWindowController::showSharingEnded(const QString& peerName)
{
    m_sharingEndedClose = true;
    if (!m_widgets.window || !m_widgets.stage) {
        close();
        return;
    }
    const std::weak_ptr<int> alive = m_alive;
    if (!m_fit.isRevealed() && !hasSeenFirstFrame()) {
        // Nobody saw this window: there is no end to show. It stays hidden a while, cut off from
        // the video so a late picture cannot reveal it, and a share that starts again in the
        // meantime takes it over: a peer flipping its status costs a flag, not a window.
        m_parked = true;
        if (auto track = std::dynamic_pointer_cast<media::FrameVideoTrack>(m_track))
            track->removeRenderer(m_renderer);
        m_widgets.stage->video()->setOnFrameReceived({});
        m_diagnostics.stop();
        m_endedTimer = m_clock.singleShot(platform::fromSeconds(parkedDelay), [this, alive] {
            if (!alive.expired())
                close();
        });
        return;
    }
    m_widgets.controls->disableAll();
    m_widgets.stage->showSharingEnded(peerName);
    m_endedTimer = m_clock.singleShot(platform::fromSeconds(sharingEndedDelay), [this, alive] {
        if (!alive.expired())
            close();
    });
}

// ---- hooks ----

void ViewerWindowController::showHostOverlaysInPicture(bool inPicture)
{
    m_ink.setPictureShowsInk(inPicture);
    VUru::log(QStringLiteral("[E2E] viewerOverlaysInPicture=%1 peer=%2")
                  .arg(inPicture ? QStringLiteral("true") : QStringLiteral("false"), m_peerId));
}

void ViewerWindowController::applyControlPhase(callflow::ViewerControlPhase phase)
{
    m_toolbar.applyControlPhase(phase);
}

void ViewerWindowController::updateRemoteMute(bool muted)
{
    m_toolbar.updateRemoteMute(muted);
}

void ViewerWindowController::showToast(const QString& text, double seconds)
{
    if (m_toasts)
        m_toasts->show(text, std::nullopt, seconds);
}

void ViewerWindowController::showFilePicker()
{
    if (m_transfer)
        m_transfer->showFilePicker();
}

// ---- input ----

void ViewerWindowController::inputCapture(appcore::InputCaptureView&, const collaboration::InputEvent& event)
{
    m_input.inputCapture(event);
}

void ViewerWindowController::handleFlagsChanged(uint64_t wireFlags)
{
    m_ink.handleFlagsChanged(wireFlags);
}

void ViewerWindowController::handleInkDrag(int phase, const QPointF& viewPoint)
{
    m_ink.handleInkDrag(phase, viewPoint);
}

bool ViewerWindowController::handleLocalShortcut(uint16_t wireKey, uint64_t wireFlags)
{
    const auto action = windowActionFor(wireKey, wireFlags);
    if (!action)
        return false;
    switch (*action) {
    case WindowAction::toggleFilter: toggleFilterMode(); return true;
    case WindowAction::toggleStats: toggleDebugOverlay(); return true;
    case WindowAction::undo: return m_ink.undo();
    case WindowAction::fit:
        fitToSource();
        showToast(QStringLiteral("Fit to Source"), 1.5);
        return true;
    case WindowAction::sendFile: showFilePicker(); return true;
    case WindowAction::toggleHistory:
        if (m_transfer && m_transfer->history())
            m_transfer->history()->setVisible(!m_transfer->history()->isVisible());
        return true;
    case WindowAction::toggleWebcam: m_calls.toggleWebcam(); return true;
    case WindowAction::toggleBlur: {
        // With the camera off the key is not the window's: it goes on to the host.
        const auto blur = m_calls.toggleBlur();
        if (!blur)
            return false;
        if (m_settings.eventSink)
            m_settings.eventSink->log(events::kinds::WebcamChange{true, *blur});
        showToast(*blur ? QStringLiteral("Blur On") : QStringLiteral("Blur Off"), 1.5);
        return true;
    }
    case WindowAction::escape:
        if (m_widgets.window && m_widgets.window->isFullScreen())
            m_widgets.window->showNormal();
        else
            m_ink.clearAll();
        return true;
    }
    return false;
}

// ---- statistics ----

void ViewerWindowController::toggleFilterMode()
{
    m_diagnostics.toggleFilterMode();
}

void ViewerWindowController::toggleDebugOverlay()
{
    m_diagnostics.toggleDebugOverlay();
}

} // namespace vornix::viewer
