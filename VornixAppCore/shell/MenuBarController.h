#pragma once
// The application's way in: a tray icon where the desktop has a tray, and the panel that opens
// from it. Where no tray exists the panel opens at start and at every relaunch, so the app is
// always reachable. The tray draws the indicator model (pulse, mute item, missed-call dot,
// not-connected look), which exists with or without a tray so tests can read it.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/shell/MainMenu.h"
#include "VornixAppCore/shell/StatusIndicators.h"
#include "VornixCore/callflow/CallState.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSystemTrayIcon;
class QMenu;

namespace vornix::shell {

class MenuBarPanel;

// What the indicators read of the session; an empty function reads as false (or idle).
struct StatusSource {
    std::function<bool()> isAuthenticated;
    std::function<bool()> isSignalingSubscribed;
    std::function<callflow::CallState()> callState;
    std::function<bool()> hasMissedCall;
    std::function<bool()> isMuted;
    std::function<void()> toggleMute;
    // Whether the onboarding window is on screen (the first sign-in then does not open the panel).
    std::function<bool()> onboardingVisible;
};

class MenuBarController final : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        StatusSource source;
        MainMenuActions menuActions;
        bool canUploadLogs = false;
        platform::Clock* clock = nullptr;               // the system clock when absent
        platform::NotificationCenter* center = nullptr; // the default centre when absent
        // Windows of this application whose clicks leave the panel open (the statistics
        // popover under its signal bars); a click in any other of its windows closes the panel.
        std::function<bool(const QWidget* window)> keepsPanelOpen;
    };

    MenuBarController(bool trayAvailable, Dependencies dependencies, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Shows the panel when it is not on screen, placed by PanelPlacement from the tray icon's
    // rectangle (where the tray reports one) and the click. With a tray whose icon is not placed
    // yet it tries again every 50 ms, 30 times, then opens at the screen's top right corner, as it
    // does at once without a tray.
    void showPopover(bool activate, std::optional<QPoint> click, int retryCount = 0);
    void closePanel(const QString& reason);
    void togglePopover(std::optional<QPoint> click);

    bool hasTray() const { return m_tray != nullptr; }
    MenuBarPanel* panel() const { return m_panel.get(); }
    StatusIndicators& indicators() { return m_indicators; }
    QMenu* applicationMenu() const { return m_menu.get(); }

    // Re-reads the session for each indicator (what the observers do on their notifications).
    void updateConnectionAppearance();
    void updateIconForCallState();
    void updateMissedCallBadge();
    void updateMuteState();
    void muteItemClicked();
    // Called when a call ends; the statistics views hook in here.
    std::function<void()> closeStatsUI;

    static constexpr int maxPlacementRetries = 30;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observe(platform::NotificationCenter& center);
    // A sign-in opens the panel the first time it is seen in this run, or again after a sign-out.
    void authStateChanged();
    void redrawTray();

    Dependencies m_deps;
    platform::Clock& m_clock;
    StatusIndicators m_indicators;
    std::unique_ptr<MenuBarPanel> m_panel;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QSystemTrayIcon* m_muteTray = nullptr;
    double m_lastTrayDraw = -1.0;
    std::vector<platform::ScopedObserver> m_observers;
    bool m_isClosingPanel = false;
    bool m_wasAuthenticated = false; // signed in when last looked at
};

} // namespace vornix::shell
