#include "VornixAppCore/viewer/ViewerWindowController.h"
#include "Platform/OverlayWindows.h"

#include "VornixAppCore/transfer/TossletWindowViews.h"
#include "VornixAppCore/ui/ToastManager.h"
#include "VornixAppCore/viewer/CallControlsView.h"
#include "VornixAppCore/viewer/ViewerGeometry.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/audio/AudioManager.h"
#include "VornixCore/stats/LiveStats.h"

#include "Platform/KeyPositions.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMoveEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace vornix::viewer {

using platform::Log;
namespace wf = platform::wireflag;

// ---- ViewerWindow ----

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    // A copy: the handler may clear or replace the window's own.
    if (auto handler = onClose)
        handler();
    QWidget::closeEvent(event);
}

void ViewerWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (onResize)
        onResize();
}

void ViewerWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (onMove)
        onMove();
}

void ViewerWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && onFocus)
        onFocus(isActiveWindow());
}

// ---- ViewerWindowController ----

namespace {

platform::Clock& clockOf(const ViewerSession& session)
{
    return session.clock ? *session.clock : platform::Clock::system();
}

std::optional<ScreenGeometry> geometryOf(const QScreen* screen)
{
    if (!screen)
        return std::nullopt;
    return ScreenGeometry{QRectF(screen->geometry()), QRectF(screen->availableGeometry()), screen->devicePixelRatio()};
}

QString yesNo(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

ViewerWindowController::ViewerWindowController(ViewerSession session)
    : m_session(std::move(session))
    , m_clock(clockOf(m_session))
    , m_ink(m_clock)
    , m_sender([this] { return client(); }, m_clock)
    , m_pacer([this](double x, double y, uint8_t flags) { m_sender.sendCursorPacket(x, y, flags); }, m_clock)
    , m_frames(m_session.defaults ? *m_session.defaults : platform::UserDefaults::standard())
{
}

ViewerWindowController::~ViewerWindowController()
{
    m_alive.reset();
    tearDown();
    m_ink.setOnSend({});
    m_ink.setOnStrokesChanged({});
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
    if (m_session.sessionClient) {
        if (auto c = m_session.sessionClient(m_peerId))
            return c;
    }
    return m_client.lock();
}

bool ViewerWindowController::controlling() const
{
    if (!m_session.controlPhase)
        return false;
    const auto phase = m_session.controlPhase(m_peerId);
    return phase && forwardsInput(*phase);
}

// ---- building ----

void ViewerWindowController::showWindow(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client,
                                        std::shared_ptr<stats::LatencyMeasurement> latency)
{
    m_client = client;
    m_latency = std::move(latency);
    buildWindow();
    m_track = track;
    // The track holds its renderers weakly: the window keeps this one for as long as it shows it.
    m_renderer = m_stage->video()->peerRenderer();
    if (client && track)
        client->addRenderer(m_renderer, track);
    wireFrames();
    startLatencyMeasurement();
    sendViewerScreenInfo();
    logViewerDisplayInfo();
    m_stage->input()->registerForFileDrop();
}

void ViewerWindowController::buildWindow()
{
    auto* window = new ViewerWindow;
    window->setObjectName(QStringLiteral("viewerWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(QApplication::applicationDisplayName());
    const QRectF content = initialContentRect(geometryOf(QGuiApplication::primaryScreen()), viewerFraction);
    window->setGeometry(content.toRect());
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_controls = new CallControlsView(window);
    column->addWidget(m_controls);
    m_stage = new ViewerStage(m_ink, m_clock, window);
    column->addWidget(m_stage, 1);
    m_window = window;

    const std::weak_ptr<int> alive = m_alive;
    // The connection panel covers the video until its first frame; Retry ends the call.
    auto* panel = m_stage->connectionOverlay();
    panel->onRetry = [this, alive] {
        if (!alive.expired() && m_session.endSession)
            m_session.endSession(QStringLiteral("user_retry_connection"));
    };
    // The video stays opaque under the panel: a fade of a GL view costs more than it shows.
    m_connection =
        std::make_unique<overlays::ConnectionStatusOverlayController>(*panel, m_stage->video(), m_clock, [](double) {});
    panel->startSlowPathTimers();
    if (m_session.isCallConnected && m_session.isCallConnected())
        panel->setPhase(stats::ConnectionStatusOverlayPhase::of(stats::ConnectionStatusOverlayPhase::Kind::connected));
    window->onClose = [this, alive] {
        if (!alive.expired())
            windowClosedByUser();
    };
    window->onResize = [this, alive] {
        if (alive.expired())
            return;
        syncVideoRect();
        rememberFrame();
    };
    window->onMove = [this, alive] {
        if (!alive.expired())
            rememberFrame();
    };
    window->onFocus = [this, alive](bool focused) {
        if (alive.expired())
            return;
        if (focused)
            m_stage->input()->reapplyCursorForCurrentState();
        else
            m_stage->input()->restoreSystemCursor();
        if (m_session.eventSink)
            m_session.eventSink->log(events::kinds::WindowFocusChange{focused});
    };

    // The arrow stands for the host's pointer until the host sends its own.
    m_stage->video()->setEventSink(m_session.eventSink);

    // Input surface.
    auto* input = m_stage->input();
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
    input->onClickHighlight = [this, alive](double x, double y, bool isRight) {
        if (alive.expired() || !m_session.sendClick)
            return;
        const auto kind = isRight ? collaboration::ClickMessage::Kind::right : collaboration::ClickMessage::Kind::left;
        const auto click = collaboration::ClickMessage::make(kind, x, y, std::nullopt, m_clock);
        if (m_stage)
            m_stage->clickOverlay()->addRipple(click);
        m_session.sendClick(click, m_peerId);
    };
    input->onPasteRequested = [this, alive] {
        if (!alive.expired() && m_session.sendViewerClipboardToHost)
            m_session.sendViewerClipboardToHost(m_peerId);
    };
    input->onCopyPerformed = [this, alive] {
        if (!alive.expired() && m_session.requestHostClipboard)
            m_session.requestHostClipboard(m_peerId);
    };
    m_sender.onDiagnostic = [this, alive](const QString& text) {
        if (!alive.expired() && m_stage)
            m_stage->showBanner(text, m_clock);
    };

    wireInk();
    setupControls();

    // Built but not shown: the first fit at the video's size reveals it. A window that never gets
    // a picture stays hidden.
    input->setFocus();
    m_noFrameTimer = m_clock.singleShot(platform::fromSeconds(noFrameTimeout), [this, alive] {
        if (alive.expired() || m_revealed || !m_window)
            return;
        Log::print(QStringLiteral("[Viewer] No frame received after 30s — hiding invisible window"));
        m_window->hide();
    });
}

void ViewerWindowController::setupControls()
{
    const std::weak_ptr<int> alive = m_alive;
    auto* controls = m_controls;
    controls->onMuteToggle = [this, alive] {
        if (!alive.expired() && m_session.toggleMute)
            m_session.toggleMute();
    };
    controls->onDrawToggle = [this, alive] {
        if (!alive.expired())
            toggleDrawingMode();
    };
    controls->onControlToggle = [this, alive] {
        if (alive.expired())
            return;
        const auto phase = m_session.controlPhase ? m_session.controlPhase(m_peerId) : std::nullopt;
        if (phase && m_session.applyViewerControl)
            m_session.applyViewerControl(controlToggleEvent(*phase), m_peerId);
        if (m_session.isMuted)
            m_controls->setMuted(m_session.isMuted());
        const bool forwards = controlling();
        m_stage->input()->setRemoteControlEnabled(forwards);
        VUru::log(QStringLiteral("[E2E] controlToggled control=") + yesNo(forwards) + QStringLiteral(" scribble=")
                  + yesNo(m_modes.isLocked()));
    };
    controls->onEndCall = [this, alive] {
        if (!alive.expired() && m_session.endSession)
            m_session.endSession(QStringLiteral("user_button_viewer"));
    };
    controls->onSendFile = [this, alive] {
        if (!alive.expired() && m_transfer)
            m_transfer->showFilePicker();
    };
    controls->onFitToWindow = [this, alive] {
        if (!alive.expired())
            fitToSource();
    };
    controls->currentInkColor = [this, alive] {
        return alive.expired() ? collaboration::InkColor::blue() : m_ink.drawColor();
    };
    controls->onColorSelected = [this, alive](const collaboration::InkColor& color) {
        if (alive.expired())
            return;
        m_ink.setDrawColor(color);
        showToast(QStringLiteral("Color changed"), 1.5);
    };

    QString name = m_announcedName.value_or(QString());
    if (name.isEmpty() && m_session.contactName)
        name = m_session.contactName(m_peerId).value_or(QString());
    controls->setPeerName(name);
    VUru::log(QStringLiteral("[E2E] viewerLabelled peerId=") + m_peerId + QStringLiteral(" name=") + name);

    auto& center = m_session.center ? *m_session.center : platform::NotificationCenter::defaultCenter();
    m_muteObserver = platform::ScopedObserver(
        QString::fromLatin1(media::kMuteStateChangedNotification),
        [this, alive](const platform::Notification&) {
            if (!alive.expired() && m_controls && m_session.isMuted)
                m_controls->setMuted(m_session.isMuted());
        },
        center);
    if (m_session.isMuted)
        controls->setMuted(m_session.isMuted());

    m_stage->video()->filterMode = media::VideoFilterMode::crispText;
    m_stage->video()->sharpenOverride = 1.5f;
    m_toasts = std::make_unique<ui::ToastManager>(m_window, m_clock);

    if (auto c = m_client.lock()) {
        transfer::TossletWindowViews::Options options;
        options.clock = &m_clock;
        m_transfer = std::make_unique<transfer::TossletWindowViews>(m_window, m_stage, c, options);
        const QString user =
            m_session.currentUserName ? m_session.currentUserName().value_or(QStringLiteral("Unknown")) : QString();
        m_transfer->manager().localUserName = user.isEmpty() ? QStringLiteral("Unknown") : user;
    }
    auto* input = m_stage->input();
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

void ViewerWindowController::wireInk()
{
    const std::weak_ptr<int> alive = m_alive;
    // On the ink queue: hop to the main thread, where the peer's session is looked up.
    m_ink.setOnSend([this, alive](const collaboration::InkMessage& message) {
        const auto data = message.withScreen(m_peerId).toJSON();
        if (!data)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, alive, bytes = *data] {
                if (alive.expired() || !m_session.sessionClient)
                    return;
                const auto c = m_session.sessionClient(m_peerId);
                if (!c)
                    return; // no session for this peer: dropped
                c->sendInkData(bytes);
                if (m_session.markFeature)
                    m_session.markFeature(inkFeature);
                if (m_session.eventSink)
                    m_session.eventSink->log(events::kinds::FeatureUsed{QStringLiteral("ink")});
            },
            Qt::QueuedConnection);
    });
    m_ink.setOnStrokesChanged([this, alive] {
        if (alive.expired())
            return;
        if (m_session.sessionClient) {
            if (const auto c = m_session.sessionClient(m_peerId))
                m_ink.setChannelBufferedAmount(c->inkBufferedAmount());
        }
        if (m_stage)
            m_stage->inkLayer()->update();
    });
}

void ViewerWindowController::wireFrames()
{
    auto* video = m_stage->video();
    const std::weak_ptr<int> alive = m_alive;
    // Streaming thread: shared state only; the rest hops to this object's thread.
    const auto firstFrame = m_firstFrame;
    const std::weak_ptr<media::WebRTCClientProtocol> weakClient = m_client;
    const std::weak_ptr<stats::LatencyMeasurement> weakLatency = m_latency;
    QPointer<ViewerWindowController> self(this);
    video->setOnFrameReceived([firstFrame, weakClient, weakLatency, self](const media::VideoFramePtr& frame) {
        if (!firstFrame->exchange(true)) {
            if (auto c = weakClient.lock())
                c->recordFirstFrame();
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (!self)
                        return;
                    if (self->m_connection) {
                        self->m_connection->hasReceivedFirstFrame = true;
                        self->m_connection->dismissConnectionStatusOverlay();
                    }
                    self->m_firstFrameIn = true;
                    self->revealWhenReady();
                },
                Qt::QueuedConnection);
        }
        const auto latency = weakLatency.lock();
        if (!latency || !frame || frame->planeCount() == 0)
            return;
        stats::FrameView view;
        switch (frame->format()) {
        case media::VideoPixelFormat::nv12: view.layout = stats::PixelLayout::nv12; break;
        case media::VideoPixelFormat::i420: view.layout = stats::PixelLayout::i420; break;
        case media::VideoPixelFormat::bgra: view.layout = stats::PixelLayout::bgra; break;
        default: return;
        }
        view.data = const_cast<std::uint8_t*>(frame->plane(0)); // read only
        view.stride = frame->stride(0);
        view.width = frame->width();
        view.height = frame->height();
        if (!latency->checkFrame(view))
            return;
        const auto average = latency->averageRTT();
        const QString text = (average ? QString::number(*average, 'f', 0) : QStringLiteral("?")) + QStringLiteral("ms");
        QMetaObject::invokeMethod(
            self,
            [self, text] {
                if (self && self->m_stage)
                    self->m_stage->statsCard()->updateScreenLatency(text);
            },
            Qt::QueuedConnection);
    });
    video->onVideoSizeChanged = [this, alive](const QSizeF&) {
        if (alive.expired())
            return;
        m_sizeKnown = true;
        revealWhenReady();
    };
}

void ViewerWindowController::revealWhenReady()
{
    // The first fit shows the window, once the video's size is known and its first picture is in:
    // by then the connection panel has let go of the pointer, so the window takes ink and input
    // from the moment it shows.
    if (m_didAutoFit || !m_sizeKnown || !m_firstFrameIn)
        return;
    m_didAutoFit = true; // later size changes keep the window's size; fit refits
    fitToSource();
}

// ---- fitting ----

void ViewerWindowController::fitToSource()
{
    if (!m_window || !m_stage)
        return;
    auto* video = m_stage->video();
    const QSizeF pixels = video->videoSize();
    if (!(pixels.width() > 0) || !(pixels.height() > 0))
        return;
    const QScreen* screen = m_window->isVisible() ? m_window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    const auto geometry = geometryOf(screen);
    if (!geometry)
        return;
    // The toolbar sits in the window above the picture; the window manager's frame around it.
    QMargins decorations(0, m_controls->sizeHint().height(), 0, 0);
    if (m_window->isVisible()) {
        const QRect frame = m_window->frameGeometry();
        const QRect inner = m_window->geometry();
        decorations += QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                                frame.bottom() - inner.bottom());
    }
    const auto fit = viewer::fitToSource(pixels, *geometry, decorations);
    if (!fit)
        return;
    QRect window = fit->contentRect.adjusted(0, -m_controls->sizeHint().height(), 0, 0).toRect();
    // The first reveal opens where the last viewer was left, while that is still on a screen.
    std::optional<QRect> remembered;
    if (!m_revealed) {
        QList<QRect> areas;
        for (const QScreen* s : QGuiApplication::screens())
            areas.append(s->availableGeometry());
        remembered = m_frames.restore(areas, QSize(320, 240));
        if (remembered)
            window = *remembered;
    }
    // The user may not make it smaller than 640 × 480, nor than the fit when that is smaller.
    m_window->setMinimumSize(std::min(minimumWidth, window.width()), std::min(minimumHeight, window.height()));
    m_window->setGeometry(window);
    if (!m_revealed) {
        m_revealed = true;
        m_window->setAttribute(Qt::WA_ShowWithoutActivating, m_session.automated);
        platform::markNeverCaptured(m_window->winId()); // a viewer inside a shared picture repeats itself
        m_window->show();
        m_window->raise();
        if (!m_session.automated)
            m_window->activateWindow();
        m_stage->input()->setFocus();
        if (!remembered && m_window->frameGeometry() != m_window->geometry()) {
            fitToSource(); // the frame is known once shown: keep all of it on the screen
            return;
        }
    }
    syncVideoRect();
    Log::print(fitLogLine(pixels, fit->content, video->isNearIntegerScale()));
    logViewerDisplayInfo();
}

void ViewerWindowController::rememberFrame()
{
    // Only a shown window's place counts: the hidden one waiting for its first frame is not the
    // user's choice.
    if (m_window && m_revealed && m_window->isVisible() && !m_window->isFullScreen() && !m_window->isMaximized())
        m_frames.remember(m_window->geometry());
}

void ViewerWindowController::syncVideoRect()
{
    if (m_stage)
        m_stage->syncVideoRect();
}

void ViewerWindowController::bringToFront()
{
    if (!m_window || !m_revealed)
        return;
    m_window->show();
    m_window->raise();
    if (!m_session.automated)
        m_window->activateWindow();
}

// ---- closing ----

void ViewerWindowController::tearDown()
{
    if (m_closed)
        return;
    m_closed = true;
    m_muteObserver = {};
    m_pacer.cancel();
    m_latencyTimer.cancel();
    m_statsTimer.cancel();
    m_noFrameTimer.cancel();
    m_screenInfoTimer.cancel();
    m_endedTimer.cancel();
    m_connection.reset();
    if (m_stage) {
        m_stage->stopTimers();
        m_stage->input()->restoreSystemCursor();
        m_stage->input()->setInputDelegate(nullptr);
        m_stage->video()->setOnFrameReceived({});
        m_stage->video()->onVideoSizeChanged = {};
    }
    m_track.reset();
    m_renderer.reset();
    m_transfer.reset();
    if (m_toasts)
        m_toasts->tearDown();
    m_toasts.reset();
    if (m_window) {
        m_window->onClose = {};
        m_window->onResize = {};
        m_window->onFocus = {};
        m_window->close();
        m_window->deleteLater();
    }
    m_window = nullptr;
    m_stage = nullptr;
    m_controls = nullptr;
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
    if (m_window) {
        m_window->onClose = {};
    }
    tearDown();
    if (tell && callback)
        callback(peer); // may release this controller: nothing after it
}

void ViewerWindowController::showSharingEnded(const QString& peerName)
{
    m_sharingEndedClose = true;
    if (!m_window || !m_stage) {
        close();
        return;
    }
    m_controls->disableAll();
    m_stage->showSharingEnded(peerName);
    const std::weak_ptr<int> alive = m_alive;
    m_endedTimer = m_clock.singleShot(platform::fromSeconds(sharingEndedDelay), [this, alive] {
        if (!alive.expired())
            close();
    });
}

// ---- hooks ----

void ViewerWindowController::applyControlPhase(callflow::ViewerControlPhase phase)
{
    const auto look = lookForPhase(phase);
    if (m_controls) {
        m_controls->controlButtonMode = look.button;
        m_controls->updateControlButtonImage();
    }
    if (m_stage)
        m_stage->input()->setRemoteControlEnabled(look.forwardsInput);
}

void ViewerWindowController::updateRemoteMute(bool muted)
{
    if (m_controls)
        m_controls->setRemoteMuted(muted);
}

void ViewerWindowController::showToast(const QString& text, double seconds)
{
    if (m_toasts)
        m_toasts->show(text, std::nullopt, seconds);
}

void ViewerWindowController::handleTossletChannelClosed()
{
    if (m_transfer)
        m_transfer->manager().engine().handleChannelClosed();
}

// ---- input toward the host ----

void ViewerWindowController::inputCapture(appcore::InputCaptureView&, const collaboration::InputEvent& event)
{
    const auto position = event.normalizedPosition();
    if (!m_stage || !m_stage->input()->isRemoteControlEnabled()) {
        // Not controlling: the host sees where the viewer points, nothing more.
        if (position && client())
            m_pacer.send(position->first, position->second, 0);
        return;
    }
    if (InkUndoTarget::isHostAction(event))
        m_inkUndo.lastHostActionAt = collaboration::absoluteTime(m_clock);
    m_sender.send(event);
    // A pointer event went out after its cursor packet: the rest packet follows the burst.
    if (position && client())
        m_pacer.restAfter(position->first, position->second, 0);
}

void ViewerWindowController::sendCursor(double x, double y, uint8_t flags)
{
    m_pacer.send(x, y, flags);
}

void ViewerWindowController::toggleDrawingMode()
{
    const uint64_t flags = (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) ? wf::option : uint64_t{0};
    const bool inStroke = m_strokeStart.has_value();
    const auto change = m_modes.toggleLocked(flags, inStroke);
    if (m_stage)
        m_stage->input()->setInkModeLocked(m_modes.isLocked());
    if (m_controls) {
        m_controls->isDrawing = m_modes.isLocked();
        m_controls->isMomentaryDrawing = change.momentary;
        m_controls->updateDrawButtonImage();
    }
    if (change.endStroke) {
        m_ink.endStroke();
        m_strokeStart.reset();
    }
    VUru::log(QStringLiteral("[E2E] scribbleToggled on=") + yesNo(m_modes.isLocked()) + QStringLiteral(" control=")
              + yesNo(controlling()));
}

void ViewerWindowController::handleFlagsChanged(uint64_t wireFlags)
{
    const auto change = m_modes.flagsChanged(wireFlags);
    if (!change)
        return;
    if (m_controls) {
        m_controls->isMomentaryDrawing = change->momentary;
        m_controls->updateDrawButtonImage();
    }
    if (change->showLaserToast)
        showToast(QStringLiteral("Laser"), 1.5);
}

void ViewerWindowController::handleInkDrag(int phase, const QPointF& viewPoint)
{
    if (!m_stage)
        return;
    auto* input = m_stage->input();
    const QRectF videoRect = input->videoRect();
    const QRectF bounds = input->rect();
    const double now = collaboration::absoluteTime(m_clock);
    const auto point = [&](const QPointF& f) {
        collaboration::InkPoint p;
        p.x = f.x();
        p.y = f.y();
        p.t = m_strokeStart ? now - *m_strokeStart : 0;
        return p;
    };
    const uint64_t mods = [] {
        const auto q = QGuiApplication::queryKeyboardModifiers();
        uint64_t f = 0;
        // Super is the Command key, as on the wire.
        if (q & Qt::MetaModifier)
            f |= wf::command;
        if (q & Qt::ControlModifier)
            f |= wf::control;
        if (q & Qt::ShiftModifier)
            f |= wf::shift;
        return f;
    }();
    if (phase == 0) {
        const auto at = videoFraction(viewPoint, videoRect, bounds);
        if (!at)
            return; // outside the picture: no stroke, no packet
        m_strokeStart = now;
        m_ink.beginStroke(point(*at), mods & wf::command, mods & wf::control, mods & wf::shift);
        sendCursor(at->x(), at->y(), collaboration::ViewerCursorPacket::flagDrawing);
        return;
    }
    const QPointF at =
        videoFraction(viewPoint, videoRect, bounds).value_or(clampedFraction(viewPoint, videoRect, bounds));
    if (phase == 2) {
        m_ink.endStroke();
        m_strokeStart.reset();
        sendCursor(at.x(), at.y(), 0);
        return;
    }
    if (!m_strokeStart)
        return;
    m_ink.continueStroke(point(at));
    sendCursor(at.x(), at.y(), collaboration::ViewerCursorPacket::flagDrawing);
}

bool ViewerWindowController::handleLocalShortcut(uint16_t wireKey, uint64_t wireFlags)
{
    const auto action = windowActionFor(wireKey, wireFlags);
    if (!action)
        return false;
    switch (*action) {
    case WindowAction::toggleFilter: toggleFilterMode(); return true;
    case WindowAction::toggleStats: toggleDebugOverlay(); return true;
    case WindowAction::undo: {
        const bool ink = undoGoesToInk(controlling(), m_modes.isDrawing(), m_ink.snapshot(), m_inkUndo,
                                       [this](const collaboration::StrokeSnapshot& s) { return m_ink.fadeOpacity(s); });
        VUru::log(QStringLiteral("[Input] ⌘Z → ") + (ink ? QStringLiteral("ink") : QStringLiteral("host")));
        if (ink)
            m_ink.undoLast();
        return ink;
    }
    case WindowAction::fit:
        fitToSource();
        showToast(QStringLiteral("Fit to Source"), 1.5);
        return true;
    case WindowAction::sendFile:
        if (m_transfer)
            m_transfer->showFilePicker();
        return true;
    case WindowAction::toggleHistory:
        if (m_transfer && m_transfer->history())
            m_transfer->history()->setVisible(!m_transfer->history()->isVisible());
        return true;
    case WindowAction::toggleWebcam:
        if (m_session.toggleWebcam)
            m_session.toggleWebcam();
        return true;
    case WindowAction::toggleBlur: {
        // With the camera off the key is not the window's: it goes on to the host.
        const auto blur = m_session.toggleBlur ? m_session.toggleBlur() : std::nullopt;
        if (!blur)
            return false;
        if (m_session.eventSink)
            m_session.eventSink->log(events::kinds::WebcamChange{true, *blur});
        showToast(*blur ? QStringLiteral("Blur On") : QStringLiteral("Blur Off"), 1.5);
        return true;
    }
    case WindowAction::escape:
        if (m_window && m_window->isFullScreen())
            m_window->showNormal();
        else
            m_ink.clearAll();
        return true;
    }
    return false;
}

// ---- statistics, latency, screen ----

void ViewerWindowController::startLatencyMeasurement()
{
    const std::weak_ptr<int> alive = m_alive;
    m_latencyTimer =
        m_clock.repeating(platform::fromSeconds(latencyFirst), platform::fromSeconds(latencyInterval), [this, alive] {
            if (alive.expired() || !m_latency)
                return;
            const auto c = client();
            if (const auto tick = m_latency->createTick(); tick && c)
                c->sendLatencyData(*tick);
            if (const auto ping = m_latency->createControlPing(); ping && c)
                c->sendLatencyData(*ping);
        });
}

void ViewerWindowController::sendViewerScreenInfo()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const auto info = collaboration::ViewerScreenInfo::forScreen(screen->geometry().size(), screen->devicePixelRatio());
    const QByteArray json = info.toJSON();
    const std::weak_ptr<int> alive = m_alive;
    m_screenInfoTimer = m_clock.singleShot(platform::fromSeconds(screenInfoDelay), [this, alive, info, json] {
        if (!alive.expired()) {
            if (const auto c = client())
                c->sendLatencyData(json);
        }
        Log::print(QStringLiteral("[Viewer] Sent screen info: %1x%2px").arg(info.width).arg(info.height));
    });
}

void ViewerWindowController::logViewerDisplayInfo()
{
    if (!m_window || !m_stage || !m_session.eventSink)
        return;
    const QScreen* screen = m_window->isVisible() ? m_window->screen() : QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 1.0;
    auto* video = m_stage->video();
    m_session.eventSink->log(displayInfo(scale, video->filterMode, m_stage->width(), video->videoSize().width()));
}

void ViewerWindowController::toggleFilterMode()
{
    if (!m_stage)
        return;
    const auto mode = m_stage->video()->toggleFilterMode();
    if (m_session.eventSink)
        m_session.eventSink->log(events::kinds::FilterModeChange{filterModeName(mode)});
    showToast(mode == media::VideoFilterMode::crispText ? QStringLiteral("Crisp Text") : QStringLiteral("Natural"),
              1.5);
}

void ViewerWindowController::toggleDebugOverlay()
{
    if (!m_stage)
        return;
    auto* card = m_stage->statsCard();
    if (card->isVisible()) {
        m_statsTimer.cancel();
        card->hide();
        return;
    }
    card->show();
    card->raise();
    const std::weak_ptr<int> alive = m_alive;
    m_statsTimer = m_clock.repeating(platform::fromSeconds(1.0), [this, alive] {
        if (!alive.expired())
            pollDebugStats();
    });
    pollDebugStats();
}

void ViewerWindowController::pollDebugStats()
{
    const auto c = client();
    if (!c)
        return;
    QPointer<ViewerWindowController> self(this);
    c->fetchLiveStats([self](const stats::LiveStats& figures) {
        QMetaObject::invokeMethod(
            self,
            [self, figures] {
                if (!self || !self->m_stage)
                    return;
                stats::LiveStats shown = figures;
                if (self->m_latency) {
                    if (const auto rtt = self->m_latency->averageControlRTT())
                        shown.controlRtt = QString::number(*rtt, 'f', 0) + QStringLiteral("ms");
                }
                auto* card = self->m_stage->statsCard();
                card->update(shown);
                card->adjustSize();
                card->move(self->m_stage->width() - card->width() - 12, 8);
            },
            Qt::QueuedConnection);
    });
}

} // namespace vornix::viewer
