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
    };

    explicit MenuBarController(bool trayAvailable, QObject* parent = nullptr);
    MenuBarController(bool trayAvailable, Dependencies dependencies, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Shows the panel when it is not on screen: under (or above) the click point, else at the
    // top right of the primary screen.
    void showPopover(bool activate, std::optional<QPoint> click);
    void closePanel(const QString& reason);
    void togglePopover(std::optional<QPoint> click);

    bool hasTray() const { return m_tray != nullptr; }
    MenuBarPanel* panel() const { return m_panel.get(); }
    StatusIndicators& indicators() { return m_indicators; }
    QMenu* applicationMenu() const { return m_menu.get(); }
    QSystemTrayIcon* muteItem() const { return m_muteTray; }

    // Re-reads the session for each indicator (what the observers do on their notifications).
    void updateConnectionAppearance();
    void updateIconForCallState();
    void updateMissedCallBadge();
    void updateMuteState();
    void muteItemClicked();
    // Called when a call ends; the statistics views hook in here.
    std::function<void()> closeStatsUI;

    // Where a panel of `size` goes on a screen whose free area is `available`: centred on the
    // click and kept 4 px inside the area, below the click when it fits there (a tray at the top)
    // and above it otherwise (a tray at the bottom); without a click, the area's top right corner.
    static QRect panelGeometry(QSize size, std::optional<QPoint> click, const QRect& available);

private:
    void observe(platform::NotificationCenter& center);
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
};

} // namespace vornix::shell
