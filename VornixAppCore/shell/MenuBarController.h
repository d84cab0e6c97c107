#pragma once
// The application's way in: a tray icon where the desktop has a tray, and the panel that opens
// from it. Where no tray exists the panel opens at start and at every relaunch, so the app is
// always reachable.
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>
#include <optional>

class QSystemTrayIcon;
class QMenu;

namespace vornix::shell {

class MenuBarPanel;

class MenuBarController final : public QObject {
    Q_OBJECT
public:
    explicit MenuBarController(bool trayAvailable, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Shows the panel when it is not on screen: under (or above) the click point, else at the
    // top right of the primary screen.
    void showPopover(bool activate, std::optional<QPoint> click);
    void closePanel(const QString& reason);
    void togglePopover(std::optional<QPoint> click);

    bool hasTray() const { return m_tray != nullptr; }
    MenuBarPanel* panel() const { return m_panel.get(); }

    // Where a panel of `size` goes on a screen whose free area is `available`: centred on the
    // click and kept 4 px inside the area, below the click when it fits there (a tray at the top)
    // and above it otherwise (a tray at the bottom); without a click, the area's top right corner.
    static QRect panelGeometry(QSize size, std::optional<QPoint> click, const QRect& available);

private:
    std::unique_ptr<MenuBarPanel> m_panel;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    bool m_isClosingPanel = false;
};

} // namespace vornix::shell
