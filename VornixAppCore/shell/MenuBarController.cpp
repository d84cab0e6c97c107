/*
 * Keeps the tray icon, the mute icon and the panel in step with the session. A notification makes
 * a handler read the session again through the source callbacks and pass the values to the
 * indicator model, whose changed signal leads to redrawTray. The panel opens through showPopover,
 * from a tray click, a new sign-in or a call effect, and goes away through closePanel, from a
 * click or a loss of focus. Without a tray the model is still updated but nothing is drawn.
 */
#include "VornixAppCore/shell/MenuBarController.h"

#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/shell/MenuBarPanel.h"
#include "VornixAppCore/shell/PanelPlacement.h"
#include "VornixAppCore/shell/StatusIcon.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/audio/AudioManager.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace vornix::shell {

namespace {

// Trays redraw over D-Bus: the pulse is drawn at most ten times a second, still a 1 s cycle.
constexpr double minimumTrayRedraw = 0.1;

QString describe(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool read(const std::function<bool()>& f)
{
    return f ? f() : false;
}

} // namespace

MenuBarController::MenuBarController(bool trayAvailable, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_clock(m_deps.clock ? *m_deps.clock : platform::Clock::system())
    , m_indicators(m_clock)
    , m_panel(std::make_unique<MenuBarPanel>())
{
    // Must be filled in before the menu is built, because an item with an empty callback is
    // created disabled.
    if (!m_deps.menuActions.quit)
        m_deps.menuActions.quit = [] { QCoreApplication::quit(); };
    m_menu.reset(MainMenu::build(DevBuild::appDisplayName(), m_deps.menuActions, m_deps.canUploadLogs));
    MainMenu::addShortcutsTo(m_menu.get(), m_panel.get());

    // Taken before the observers exist, so a session already signed in at start does not count as
    // a new sign-in in authStateChanged.
    m_wasAuthenticated = read(m_deps.source.isAuthenticated);
    connect(&m_indicators, &StatusIndicators::changed, this, &MenuBarController::redrawTray);
    observe(m_deps.center ? *m_deps.center : platform::NotificationCenter::defaultCenter());

    if (trayAvailable) {
        // This hook and the event filter are set with a tray alone. Without one the panel stays
        // open when the focus moves elsewhere, as there is no icon to bring it back.
        m_panel->onResignKey = [this] { closePanel(QStringLiteral("panel lost key")); };
        // Clicks in the application's other windows close the panel even where no window manager
        // moves the focus on a click.
        qApp->installEventFilter(this);
        m_tray = new QSystemTrayIcon(this);
        m_tray->setContextMenu(m_menu.get());
        // The cursor position goes along as a second hint for placing the panel, for trays that
        // report no rectangle for their icon.
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
                togglePopover(QCursor::pos());
        });
    }
    updateConnectionAppearance();
    updateIconForCallState();
    updateMuteState();
    // The updates above draw just when the model reports a change, so this call makes sure the
    // icon is set before the tray shows it.
    redrawTray();
    if (m_tray)
        m_tray->show();
}

MenuBarController::~MenuBarController()
{
    // Qt ignores the removal of a filter that was not installed, so the case without a tray needs
    // no test.
    qApp->removeEventFilter(this);
}

// Sees the events of the whole application, so the cheap tests come first. A press also reaches
// the native window object, which is not a widget; skipping it leaves the decision to the delivery
// that names the widget clicked.
bool MenuBarController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || !m_panel->isVisible() || !watched->isWidgetType())
        return false;
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    // Menus and lists that pop up from the panel belong to it.
    if (window == m_panel.get() || window->windowType() == Qt::Popup
        || (m_deps.keepsPanelOpen && m_deps.keepsPanelOpen(window)))
        return false;
    closePanel(QStringLiteral("click in another Vornix window"));
    return false; // the click still reaches its window
}

// The handlers ignore what the notification carries and read the source again. m_observers is
// declared after the indicators, panel and menu, so it is destroyed before them, and the lambdas
// holding `this` go first.
void MenuBarController::observe(platform::NotificationCenter& center)
{
    m_observers.emplace_back(
        api::vornixAuthStateChanged, [this](const auto&) { authStateChanged(); }, center);
    m_observers.emplace_back(
        vornixServerConnectionChanged, [this](const auto&) { updateConnectionAppearance(); }, center);
    m_observers.emplace_back(
        vornixCallStateChanged, [this](const auto&) { updateIconForCallState(); }, center);
    m_observers.emplace_back(
        vornixMissedCall, [this](const auto&) { updateMissedCallBadge(); }, center);
    m_observers.emplace_back(
        QString::fromLatin1(media::kMuteStateChangedNotification), [this](const auto&) { updateMuteState(); }, center);
}

void MenuBarController::authStateChanged()
{
    updateConnectionAppearance();
    if (!read(m_deps.source.isAuthenticated)) {
        m_wasAuthenticated = false;
        return;
    }
    // Sets the flag and tests its old value in one step. For signed out, in, in, out, in, the
    // panel opens at the first and the last "in". The flag is set even when onboarding is visible,
    // so a repeated notification after onboarding closes does not open the panel either.
    if (std::exchange(m_wasAuthenticated, true))
        return;
    if (!read(m_deps.source.onboardingVisible))
        showPopover(true, std::nullopt);
}

void MenuBarController::updateConnectionAppearance()
{
    m_indicators.updateConnectionAppearance(read(m_deps.source.isAuthenticated),
                                            read(m_deps.source.isSignalingSubscribed), DevBuild::appDisplayName());
}

void MenuBarController::updateIconForCallState()
{
    // The model returns what else the new state calls for, and those effects are carried out here,
    // since it has no hold on the panel.
    const callflow::CallState state = m_deps.source.callState ? m_deps.source.callState() : callflow::CallState::idle();
    const CallStateEffects effects = m_indicators.updateIconForCallState(state, read(m_deps.source.hasMissedCall));
    // An accepted incoming call shows the panel without taking the focus.
    if (effects.openPanelWithoutActivating)
        showPopover(false, std::nullopt);
    if (effects.closeStatsUI && closeStatsUI)
        closeStatsUI();
}

void MenuBarController::updateMissedCallBadge()
{
    m_indicators.updateMissedCallBadge(read(m_deps.source.hasMissedCall));
}

void MenuBarController::updateMuteState()
{
    m_indicators.updateMuteIcon(read(m_deps.source.isMuted));
}

void MenuBarController::muteItemClicked()
{
    if (m_deps.source.toggleMute)
        m_deps.source.toggleMute();
}

void MenuBarController::redrawTray()
{
    if (!m_tray)
        return;
    const StatusIndicatorState& state = m_indicators.state();
    const double now = m_clock.monotonicSeconds();
    // Limits redraws during the pulse only. After a draw at 5.00 s, a change at 5.04 s is skipped
    // and one at 5.12 s is drawn. The start value of -1 lets the first draw through.
    if (state.pulsing && m_lastTrayDraw >= 0 && now - m_lastTrayDraw < minimumTrayRedraw)
        return;
    m_lastTrayDraw = now;
    m_tray->setIcon(QIcon(QPixmap::fromImage(renderStatusIcon(state, currentBuildVariant(), 2.0))));
    m_tray->setToolTip(state.toolTip.isEmpty() ? DevBuild::appDisplayName() : state.toolTip);

    if (state.muteItemShown && !m_muteTray) {
        m_muteTray = new QSystemTrayIcon(this);
        connect(m_muteTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                muteItemClicked();
        });
        m_muteTray->show();
    } else if (!state.muteItemShown && m_muteTray) {
        m_muteTray->hide();
        // Deleted later because this can run inside the mute icon's own activated signal, when a
        // click toggles the mute state. Clearing the pointer at once lets the next redraw make a
        // new icon.
        m_muteTray->deleteLater();
        m_muteTray = nullptr;
    }
    if (m_muteTray) {
        m_muteTray->setIcon(QIcon(QPixmap::fromImage(renderMuteIcon(state, 2.0))));
        m_muteTray->setToolTip(m_indicators.muteDescription());
    }
}

// A retry enters from the top again, so it ends here if the panel was opened in the meantime, and
// it reads the screens and the tray's rectangle afresh.
void MenuBarController::showPopover(bool activate, std::optional<QPoint> click, int retryCount)
{
    if (m_panel->isVisible())
        return;
    std::vector<ScreenArea> screens;
    QStringList screenFrames;
    for (QScreen* screen : QGuiApplication::screens()) {
        screens.push_back({screen->geometry(), screen->availableGeometry()});
        screenFrames << describe(screen->geometry());
    }
    const auto item = m_tray ? PanelPlacement::placedItemRect(m_tray->geometry(), screens) : std::nullopt;
    const auto anchor = PanelPlacement::anchor(item, click, screens);
    QRect frame;
    if (anchor) {
        // Retry counts 0 to 29 each schedule another attempt and count 30 falls through to the
        // corner, so the wait is about 30 × 50 ms = 1.5 s.
        frame = PanelPlacement::place(m_panel->size(), *anchor, screens);
    } else if (m_tray && retryCount < maxPlacementRetries) {
        // The tray may not have placed its icon yet.
        QTimer::singleShot(50, this,
                           [this, activate, click, retryCount] { showPopover(activate, click, retryCount + 1); });
        return;
    } else {
        if (m_tray)
            VUru::log(QStringLiteral("[MenuBar] status item never placed; panel at the screen's corner"));
        const QScreen* primary = QGuiApplication::primaryScreen();
        frame =
            PanelPlacement::corner(m_panel->size(), primary ? primary->availableGeometry() : QRect(0, 0, 1280, 800));
    }
    // Moved before it is shown, so the panel does not appear elsewhere first.
    m_panel->move(frame.topLeft());
    VUru::log(QStringLiteral("[MenuBar] show panel: click=")
              + (click ? QStringLiteral("(%1, %2)").arg(click->x()).arg(click->y()) : QStringLiteral("none"))
              + QStringLiteral(" item=") + (item ? describe(*item) : QStringLiteral("unplaced"))
              + QStringLiteral(" anchor=") + (anchor ? describe(*anchor) : QStringLiteral("none"))
              + QStringLiteral(" panel=") + describe(frame) + QStringLiteral(" retries=") + QString::number(retryCount)
              + QStringLiteral(" screens=[") + screenFrames.join(QStringLiteral(", ")) + QStringLiteral("]"));
    m_panel->show();
    m_panel->raise();
    if (activate)
        m_panel->activateWindow();
}

void MenuBarController::closePanel(const QString& reason)
{
    if (!m_panel->isVisible() || m_isClosingPanel)
        return;
    // Hiding the panel can take the focus from it and lead through onResignKey back into this
    // method. The flag makes that nested call return, so one closing logs one reason.
    m_isClosingPanel = true;
    VUru::log(QStringLiteral("[MenuBar] close panel: ") + reason);
    m_panel->hide();
    m_isClosingPanel = false;
}

void MenuBarController::togglePopover(std::optional<QPoint> click)
{
    if (m_panel->isVisible())
        closePanel(QStringLiteral("status item clicked"));
    else
        showPopover(true, click);
}

} // namespace vornix::shell
