/*
 * Runs two windows with the call's live figures, a popover toggled from an anchor widget and a
 * larger panel, both fed from one polling timer. Opening either builds the window, sends it
 * through reveal, which can hold back showing until the capture exclusion reports back, then
 * starts the timer and fetches at once. A window's close or hide event leads back to popoverClosed
 * or panelClosed, which drop the exclusion and clear the pointers. Windows and fetched figures can
 * outlive one another, so the pointers between them are guarded.
 */
#include "VornixAppCore/shell/StatsPopoverController.h"

#include "Platform/Log.h"

#include "VornixAppCore/overlays/StatsViews.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixAppCore/ui/WindowLook.h"
#include "VornixAppCore/ui/WindowShape.h"
#include "VornixCore/callflow/CoreNotifications.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace vornix::shell {

namespace {

// A top-level window that tells its owner once when it closes or is hidden. Frameless, it draws
// a popover's face itself: rounded, on the window colour, with a hairline edge.
class StatsWindow final : public QWidget {
public:
    static constexpr double radius = 10;

    StatsWindow(Qt::WindowFlags flags, std::function<void()> onClose)
        : QWidget(nullptr, flags)
        , m_onClose(std::move(onClose))
    {
        if (flags.testFlag(Qt::FramelessWindowHint))
            ui::roundWindowCorners(this, radius);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!windowFlags().testFlag(Qt::FramelessWindowHint))
            return;
        const bool dark = ui::drawsDark(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(ui::theme::scheme::windowBackground(dark));
        p.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 1));
        // The pen is centred on the path, so the half-pixel inset keeps the whole one-pixel line
        // inside the window.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }

    void closeEvent(QCloseEvent* event) override
    {
        QWidget::closeEvent(event);
        fire();
    }
    void hideEvent(QHideEvent* event) override
    {
        QWidget::hideEvent(event);
        fire();
    }

private:
    void fire()
    {
        // Closing a visible window also hides it, so both events can arrive here. The callback is
        // taken out before it runs, so a second or nested event finds nothing to call. The window
        // is still inside its own event handler, hence deleteLater and not delete.
        if (auto onClose = std::exchange(m_onClose, {})) {
            onClose();
            deleteLater();
        }
    }
    std::function<void()> m_onClose;
};

// Closes the popover on a mouse press outside it and its anchor (its semi-transient behaviour);
// the anchor's own click toggles it.
class OutsideClicks final : public QObject {
public:
    // Takes getters instead of widgets because the popover and its anchor change while this filter
    // lives on.
    OutsideClicks(std::function<QWidget*()> popover, std::function<QWidget*()> anchor, QObject* parent)
        : QObject(parent)
        , m_popover(std::move(popover))
        , m_anchor(std::move(anchor))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returns false on every path, so the press still reaches the widget it was meant for.
        if (event->type() != QEvent::MouseButtonPress)
            return false;
        QWidget* popover = m_popover();
        auto* widget = qobject_cast<QWidget*>(watched);
        QWidget* anchor = m_anchor();
        if (!popover || !popover->isVisible() || !widget || widget->window() == popover)
            return false;
        // Closing on the anchor's press would let the click that follows find no popover and open
        // a new one.
        if (anchor && (widget == anchor || anchor->isAncestorOf(widget)))
            return false;
        popover->close();
        return false;
    }

private:
    std::function<QWidget*()> m_popover;
    std::function<QWidget*()> m_anchor;
};

} // namespace

StatsPopoverController::StatsPopoverController(Dependencies deps, platform::Clock& clock,
                                               platform::NotificationCenter& center, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_clock(clock)
{
    m_callObserver = platform::ScopedObserver(
        vornixCallStateChanged,
        [this](const platform::Notification&) {
            if (m_deps.isCallOver && m_deps.isCallOver())
                closeStatsUI();
        },
        center);
    m_outsideClicks = new OutsideClicks([this] { return m_popover.data(); }, [this] { return m_anchor.data(); }, this);
    // The filter sits on the application object to see presses in all of the app's windows, so the
    // application must exist before this controller.
    QCoreApplication::instance()->installEventFilter(m_outsideClicks);
}

StatsPopoverController::~StatsPopoverController()
{
    // Deleted directly, the windows do not call back into this object: when QWidget's destructor
    // hides them, StatsWindow's hideEvent override is no longer in force.
    delete m_popover.data();
    delete m_panel.data();
}

void StatsPopoverController::toggleStatsPopover(QWidget* anchor)
{
    // A visible panel takes precedence: the click brings it forward and no popover opens beside
    // it.
    if (m_panel && m_panel->isVisible()) {
        m_panel->raise();
        m_panel->activateWindow();
        return;
    }
    if (m_popover && m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    if (m_popover) // made but still waiting to be revealed
        return;
    const bool showsDetails = m_deps.isAdmin && m_deps.isAdmin();
    // A click inside the popover must not take the panel's focus away (that closes the panel).
    auto* window =
        new StatsWindow(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint,
                        [this] { popoverClosed(); });
    window->setObjectName(QStringLiteral("statsPopover"));
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto* content = new overlays::ConnectionStatsPopover(showsDetails, window, m_clock);
    content->setObjectName(QStringLiteral("statsPopoverContent"));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window->resize(popoverSize);
    // The close runs popoverClosed at once, so the popover's state is cleared before the panel
    // starts polling. The window's deletion is deferred, which keeps this callback's owner alive
    // until it returns.
    content->onShowDetails = [this] {
        if (m_popover)
            m_popover->close();
        openStatsPanel();
    };
    m_popover = window;
    m_popoverContent = content;
    m_anchor = anchor;
    if (anchor) {
        // Over the bars, centred on them, where it leaves the call's controls under them in sight;
        // under the bars where the screen has no room above.
        const QPoint above = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
        const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
        const QScreen* screen = anchor->screen();
        const int top = screen ? screen->availableGeometry().top() : 0;
        // An anchor whose top is at y 300 puts the popover at 300 - 4 - 100 = 196. One at y 60
        // would give -44, above a screen top of 0, so the popover goes 4 below the anchor's bottom
        // instead.
        const int overY = above.y() - 4 - popoverSize.height();
        window->move(above.x() - popoverSize.width() / 2, overY >= top ? overY : below.y() + 4);
    }
    reveal(window, [window] { window->show(); });
    startStatsPolling();
    // Gets the first figures without leaving them to the timer. The content pointer is already
    // set, so even an immediate answer has somewhere to go.
    pollStats();
}

void StatsPopoverController::openStatsPanel()
{
    // Tests that the panel exists, not that it is visible, so one still waiting in reveal is not
    // built twice.
    if (m_panel) {
        m_panel->raise();
        m_panel->activateWindow();
        return;
    }
    auto* window = new StatsWindow(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                       | Qt::CustomizeWindowHint,
                                   [this] { panelClosed(); });
    window->setObjectName(QStringLiteral("statsPanel"));
    window->setWindowTitle(QStringLiteral("Connection Stats"));
    // This window is itself the details view, so its content gets false where the popover passes
    // showsDetails.
    auto* content = new overlays::ConnectionStatsPopover(false, window, m_clock);
    content->setObjectName(QStringLiteral("statsPanelContent"));
    content->showExpanded();
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window->resize(panelSize);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(panelSize.width() / 2, panelSize.height() / 2));
    }
    m_panel = window;
    m_panelContent = content;
    reveal(window, [window] {
        window->show();
        window->raise();
        window->activateWindow();
    });
    startStatsPolling();
    pollStats();
}

void StatsPopoverController::closeStatsUI()
{
    // The closes come before the pointers are cleared because panelClosed needs m_panel to lift
    // the window's capture exclusion.
    if (m_popover)
        m_popover->close();
    if (m_panel)
        m_panel->close();
    m_pollTimer.cancel();
    m_panel = nullptr;
    m_panelContent = nullptr;
}

void StatsPopoverController::startStatsPolling()
{
    m_pollTimer = m_clock.repeating(
        std::chrono::seconds(1), [this] { pollStats(); }, this);
}

void StatsPopoverController::pollStats()
{
    if (!m_deps.fetchLiveStats)
        return;
    // The completion may run after this controller is destroyed, so it holds a guarded pointer and
    // not `this`.
    QPointer<StatsPopoverController> self(this);
    m_deps.fetchLiveStats([self](const stats::LiveStats& figures) {
        // A late answer after both closed updates nothing.
        if (!self)
            return;
        if (self->m_popoverContent)
            self->m_popoverContent->update(figures);
        if (self->m_panelContent)
            self->m_panelContent->update(figures);
    });
}

void StatsPopoverController::popoverClosed()
{
    // The popover also closes on the way to the panel or beside it; a visible panel still needs
    // the timer.
    if (!(m_panel && m_panel->isVisible()))
        m_pollTimer.cancel();
    // Must run before the pointer is cleared, since the window's id is read from it.
    forget(m_popover);
    m_popover = nullptr;
    m_popoverContent = nullptr;
}

void StatsPopoverController::panelClosed()
{
    m_pollTimer.cancel();
    forget(m_panel);
    m_panel = nullptr;
    m_panelContent = nullptr;
}

void StatsPopoverController::reveal(QWidget* window, std::function<void()> show)
{
    if (!m_deps.exclusion) {
        show();
        return;
    }
    // The native window exists from here on, unmapped: it is left out of the capture before it maps.
    const auto windowID = static_cast<uint32_t>(window->winId());
    // The window may be deleted before the exclusion answers; show holds a plain pointer to it and
    // must then not run.
    QPointer<QWidget> weak = window;
    m_deps.exclusion->protect(windowID, [weak, show = std::move(show)] {
        if (weak)
            show();
    });
}

void StatsPopoverController::forget(QWidget* window)
{
    // internalWinId gives 0 for a window without a native handle, where winId would create one
    // just to unprotect it.
    if (window && m_deps.exclusion && window->internalWinId())
        m_deps.exclusion->unprotect(static_cast<uint32_t>(window->internalWinId()));
}

} // namespace vornix::shell
