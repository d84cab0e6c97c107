/*
 * Covers the video with a status panel while a connection is being made, is slow or is lost. The
 * view turns each phase into text, spinner, Retry button and background through setPhase(), and
 * its one-shot timers move it to a later phase if the current one still allows that. The
 * controller decides when the panel comes and goes: ICE loss after the first frame brings it back,
 * ICE recovery shows a brief back-online message, and dismissal fades the panel out while the
 * video fades in. Fades that share a ClockFade replace each other, so the latest call wins.
 */
#include "VornixAppCore/overlays/ConnectionStatusOverlay.h"

#include "VornixAppCore/ui/Spinner.h"
#include "VornixAppCore/ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace vornix::overlays {

namespace theme = ui::theme;
using Kind = stats::ConnectionStatusOverlayPhase::Kind;

namespace {
// A text change uses this twice, out and then in, so it takes 0.15 s; the Retry sequence takes 2 *
// 0.15 = 0.3 s.
constexpr double labelFadeSeconds = 0.075;
constexpr double retryFadeSeconds = 0.15;
} // namespace

ConnectionStatusOverlayView::ConnectionStatusOverlayView(QWidget* parent, platform::Clock& clock)
    : QWidget(parent)
    , m_clock(clock)
    , m_labelFade(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("connectionStatusOverlay"));
    m_spinner = new ui::Spinner(theme::size::smallSpinner, this, clock);
    m_spinner->setObjectName(QStringLiteral("connectionSpinner"));
    m_spinner->setColor(Qt::white);
    m_spinner->startAnimation();

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("connectionTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setFont(theme::font(16, QFont::Medium));
    m_title->setStyleSheet(QStringLiteral("color: white;"));
    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setFont(theme::font(13));
    m_subtitle->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 128);"));
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_retry->setObjectName(QStringLiteral("connectionRetry"));
    m_retry->setFont(theme::font(13, QFont::Medium));
    m_retry->setMinimumWidth(80);
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, [this] { retryTapped(); });

    // Spinner 12 above the title, the title's centre 14 above the panel's, the subtitle 6 below
    // the title and Retry 16 below the subtitle, all centred.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(m_title);
    column->addSpacing(6);
    column->addWidget(m_subtitle);
    column->addSpacing(16);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Sitting below two equal stretches, this lifts the stack by half of itself, 28 / 2 = 14.
    column->addSpacing(28);

    // There is no earlier text to fade out, so the first phase is set directly.
    applyMicrocopy(m_phase, false);
}

ConnectionStatusOverlayView::~ConnectionStatusOverlayView() = default; // the slow timers stop with their handles;
                                                                       // a pending back-online still completes

void ConnectionStatusOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::white(0.08, m_backgroundAlpha));
}

void ConnectionStatusOverlayView::setTexts(const Phase& phase)
{
    const auto copy = phase.microcopy();
    m_title->setText(copy.title);
    m_subtitle->setText(copy.subtitle);
    // A hidden button takes no room in the layout, so the column is centred again without it.
    m_retry->setHidden(!copy.showRetry);
}

void ConnectionStatusOverlayView::setLabelsAlpha(double alpha)
{
    setWidgetAlpha(m_title, alpha);
    setWidgetAlpha(m_subtitle, alpha);
}

void ConnectionStatusOverlayView::applyMicrocopy(const Phase& phase, bool animated)
{
    // The spinner switches at once, while an animated text change waits for the labels to fade
    // out.
    if (phase.hidesSpinner()) {
        m_spinner->stopAnimation();
        m_spinner->hide();
    } else {
        m_spinner->show();
        m_spinner->startAnimation();
    }
    if (!animated) {
        setTexts(phase);
        return;
    }
    QPointer<ConnectionStatusOverlayView> self(this);
    // Starts from the alpha the title has now, so a change that interrupts a fade does not jump.
    // The text is swapped at alpha 0, where the change cannot be seen; an interrupted fade-out
    // skips its swap, so the newer phase's text is the one that appears.
    m_labelFade.run(
        widgetAlpha(m_title), 0.0, labelFadeSeconds, FadeCurve::easeIn, [this](double a) { setLabelsAlpha(a); },
        [self, phase] {
            if (!self) {
                return;
            }
            self->setTexts(phase);
            self->m_labelFade.run(
                0.0, 1.0, labelFadeSeconds, FadeCurve::easeOut,
                [view = self.data()](double a) { view->setLabelsAlpha(a); }, {}, self.data());
        },
        this);
}

void ConnectionStatusOverlayView::setPhase(const Phase& phase)
{
    // A repeated phase would otherwise restart the text fade and make the labels flicker.
    if (phase == m_phase) {
        return;
    }
    m_phase = phase;
    // Once dismissed the panel only fades out: the pointer already belongs to the picture under
    // it, so a stroke or click made while it fades reaches the input layer, not the panel.
    setAttribute(Qt::WA_TransparentForMouseEvents, phase.kind == Kind::dismissed);
    // Text and background are left alone, so the panel fades out with its last look. Cancelling
    // the back-online wait drops its completion too.
    if (phase.kind == Kind::dismissed) {
        cancelSlowTimers();
        cancelBackOnlineTimer();
        return;
    }
    const bool translucent = phase.kind == Kind::reconnecting || phase.kind == Kind::backOnline;
    m_backgroundAlpha = translucent ? translucentAlpha : opaqueAlpha;
    QWidget::update();
    applyMicrocopy(phase, true);
}

void ConnectionStatusOverlayView::cancelSlowTimers()
{
    m_slowTimer.cancel();
    m_verySlowTimer.cancel();
    m_postICETimer.cancel();
}

// Both delays count from this call, not one from the other. Each timer looks at the phase again
// when it fires, since the connection may have moved on meanwhile. Calling this again restarts the
// count and also drops a waiting post-ICE timer.
void ConnectionStatusOverlayView::startSlowPathTimers()
{
    cancelSlowTimers();
    m_slowTimer = m_clock.singleShot(
        platform::fromSeconds(slowDelay),
        [this] {
            if (m_phase.allowsSlowEscalation()) {
                setPhase(Phase::of(Kind::slow));
            }
        },
        this);
    m_verySlowTimer = m_clock.singleShot(
        platform::fromSeconds(verySlowDelay),
        [this] {
            if (m_phase.allowsVerySlowEscalation()) {
                setPhase(Phase::of(Kind::verySlow));
            }
        },
        this);
}

// Runs beside the slow timers without cancelling them; the phase check on firing decides whether
// the change still applies.
void ConnectionStatusOverlayView::startPostICETimer()
{
    m_postICETimer = m_clock.singleShot(
        platform::fromSeconds(postICEDelay),
        [this] {
            if (m_phase.allowsStartingVideoEscalation()) {
                setPhase(Phase::of(Kind::startingVideo));
            }
        },
        this);
}

void ConnectionStatusOverlayView::showBackOnline(std::function<void()> completion)
{
    setPhase(Phase::of(Kind::backOnline));
    // Held by the clock rather than by this panel, so that the completion runs even once the
    // panel is gone; the work on the panel checks for it.
    cancelBackOnlineTimer();
    QPointer<ConnectionStatusOverlayView> self(this);
    // No handle to the posted call is kept, so this shared flag is how it is cancelled:
    // cancelBackOnlineTimer() sets it to false, and the call then does nothing, its completion
    // included.
    auto pending = std::make_shared<bool>(true);
    m_backOnlinePending = pending;
    m_clock.post(platform::fromSeconds(backOnlineDelay), [self, pending, completion = std::move(completion)] {
        if (!*pending) {
            return;
        }
        *pending = false;
        if (self) {
            // Released first, so that the cancelBackOnlineTimer() inside setPhase() finds nothing
            // to cancel.
            self->m_backOnlinePending.reset();
            self->setPhase(Phase::of(Kind::dismissed));
        }
        if (completion) {
            completion();
        }
    });
}

void ConnectionStatusOverlayView::cancelBackOnlineTimer()
{
    if (m_backOnlinePending) {
        *m_backOnlinePending = false;
        m_backOnlinePending.reset();
    }
}

void ConnectionStatusOverlayView::retryTapped()
{
    QPointer<ConnectionStatusOverlayView> self(this);
    m_labelFade.run(
        1.0, 0.0, retryFadeSeconds, FadeCurve::easeIn,
        [this](double a) {
            setLabelsAlpha(a);
            setWidgetAlpha(m_retry, a);
        },
        [self] {
            if (!self) {
                return;
            }
            // Straight to connecting: no timer is touched and no text animation runs.
            self->m_phase = Phase::of(Kind::connecting);
            const auto copy = self->m_phase.microcopy();
            self->m_title->setText(copy.title);
            self->m_subtitle->setText(copy.subtitle);
            self->m_retry->hide();
            // setTexts() only shows or hides the button, so without this it would come back at
            // alpha 0.
            setWidgetAlpha(self->m_retry, 1.0);
            self->m_backgroundAlpha = opaqueAlpha;
            self->QWidget::update();
            self->m_labelFade.run(
                0.0, 1.0, retryFadeSeconds, FadeCurve::easeOut,
                [view = self.data()](double a) { view->setLabelsAlpha(a); },
                [self] {
                    if (!self) {
                        return;
                    }
                    // After a retry the slow delays count from the moment the new text is fully
                    // shown. They start before onRetry(), so whatever it does to the timers or the
                    // phase has the last word.
                    self->startSlowPathTimers();
                    if (self->onRetry) {
                        self->onRetry();
                    }
                },
                self.data());
        },
        this);
}

// MARK: controller

ConnectionStatusOverlayController::ConnectionStatusOverlayController(ConnectionStatusOverlayView& overlay,
                                                                     QWidget* video, platform::Clock& clock,
                                                                     std::function<void(double)> videoAlpha)
    : m_overlay(&overlay)
    , m_video(video)
    , m_clock(clock)
    , m_videoAlpha(std::move(videoAlpha))
    , m_panelFade(clock)
    , m_videoFade(clock)
{
    // Without a setter from the caller the fade goes through setWidgetAlpha(), which ignores a
    // null widget.
    if (!m_videoAlpha) {
        m_videoAlpha = [video = m_video](double a) { setWidgetAlpha(video, a); };
    }
}

void ConnectionStatusOverlayController::fadeVideoIn(double seconds)
{
    if (!m_video) {
        return;
    }
    m_videoFade.run(widgetAlpha(m_video), 1.0, seconds, FadeCurve::easeOut, m_videoAlpha, {}, m_video);
}

void ConnectionStatusOverlayController::dismissConnectionStatusOverlay()
{
    if (!m_overlay) {
        return;
    }
    using Kind = stats::ConnectionStatusOverlayPhase::Kind;
    // The panel is already dismissed, so only the video's fade is run, from whatever alpha it has
    // now.
    if (m_overlay->phase().kind == Kind::dismissed) {
        fadeVideoIn(0.25);
        return;
    }
    m_overlay->cancelSlowTimers();
    m_overlay->cancelBackOnlineTimer();
    m_overlay->setPhase(stats::ConnectionStatusOverlayPhase::of(Kind::dismissed));
    // The panel lets the pointer through from here on but stays up for dismissDelay; then both
    // fades run together for 0.25 s. The video's fade comes before the panel check, so it runs
    // even if the panel is gone.
    m_dismissTimer = m_clock.singleShot(platform::fromSeconds(dismissDelay), [this] {
        fadeVideoIn(0.25);
        if (!m_overlay) {
            return;
        }
        QPointer<ConnectionStatusOverlayView> panel = m_overlay;
        m_panelFade.run(
            widgetAlpha(panel), 0.0, 0.25, FadeCurve::easeOut, [panel](double a) { setWidgetAlpha(panel, a); },
            [panel] {
                if (panel) {
                    panel->hide();
                }
            },
            panel);
    });
}

void ConnectionStatusOverlayController::notifyICEDisconnected()
{
    // Before the first frame a disconnect leaves the panel's phase as it is.
    if (!hasReceivedFirstFrame.load() || !m_overlay) {
        return;
    }
    using Kind = stats::ConnectionStatusOverlayPhase::Kind;
    m_overlay->setPhase(stats::ConnectionStatusOverlayPhase::of(Kind::reconnecting));
    m_overlay->show();
    m_overlay->raise();
    QPointer<ConnectionStatusOverlayView> panel = m_overlay;
    // Starting this fade cancels a fade-out still running on the panel, together with the
    // completion that would hide it.
    m_panelFade.run(
        0.0, 1.0, 0.15, FadeCurve::easeOut, [panel](double a) { setWidgetAlpha(panel, a); }, {}, panel);
}

void ConnectionStatusOverlayController::notifyICEReconnected()
{
    using Kind = stats::ConnectionStatusOverlayPhase::Kind;
    if (!hasReceivedFirstFrame.load() || !m_overlay || m_overlay->phase().kind != Kind::reconnecting) {
        return;
    }
    QPointer<ConnectionStatusOverlayView> panel = m_overlay;
    // The completion runs even without the panel; the controller may be gone by then too, so it
    // touches only the panel, through its guard.
    auto* fade = &m_panelFade;
    // `fade` points into the controller, so this weak reference is tested before the pointer is
    // used.
    auto alive = std::weak_ptr<int>(m_alive);
    m_overlay->showBackOnline([panel, fade, alive] {
        if (alive.expired() || !panel) {
            return;
        }
        // The view has set itself to dismissed before this runs, so what remains is to fade the
        // panel from its current alpha and hide it.
        fade->run(
            widgetAlpha(panel), 0.0, 0.2, FadeCurve::easeIn, [panel](double a) { setWidgetAlpha(panel, a); },
            [panel] {
                if (panel) {
                    panel->hide();
                }
            },
            panel);
    });
}

} // namespace vornix::overlays
