#pragma once
// The world of the closing page's demonstration: a fixed 960 x 640 drawing of a desktop (its
// wallpaper, a browser window, the dock, the menu bar with the flame) and the miniature of the
// application's panel that drops open under the flame. Pure drawing: it holds no scene state and
// runs no animation; the demonstration's driver scales it through its camera and says how far the
// panel is open and whether the flame is pressed. Main thread only.
#include <QDateTime>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace vornix::onboarding {

// One application in the mock dock.
struct DockApp {
    QString id; // the application's desktop-entry id, or "trash"
    QIcon icon;
    bool running = false; // draws the running dot under the icon
};

// The dock's familiar applications, in order, with whether each shows as running.
struct DockEntry {
    QString desktopId;
    bool running = false;
};
const std::vector<DockEntry>& dockTable();

// The dock's applications: each table entry whose application `iconFor` finds, in table order.
std::vector<DockApp> dockApps(const std::vector<DockEntry>& table,
                              const std::function<std::optional<QIcon>(const QString& desktopId)>& iconFor);
// This system's dock and trash, looked up once per process (the installed applications' desktop
// entries and the icon theme); an application installed later shows after a restart.
const std::vector<DockApp>& installedDockApps();
const std::optional<DockApp>& dockTrash();

// The demonstration's pointer: the arrow on its 22 x 30 grid (tip at (2, 2)), scaled into `frame`.
QPainterPath pointerShape(const QRectF& frame);

struct DemoDesktopLook {
    bool dark = false;
    bool flamePressed = false;
    double panelOpen = 0.0; // 0 closed (transparent, 8 points higher, at 97 %) to 1 open
};

class DemoDesktop {
public:
    static constexpr double kWidth = 960;
    static constexpr double kHeight = 640;
    static QColor wallpaperBottom();

    // `avatar` draws the user's own picture (or initials) at a side in pixels, for the panel.
    DemoDesktop(std::function<QPixmap(int side)> avatar, QString appName, std::vector<DockApp> dock,
                std::optional<DockApp> trash);

    // Draws the desktop in world points (origin top-left) through the painter's transform.
    void paint(QPainter& p, const DemoDesktopLook& look) const;

    // Where things lie, in world points (for the driver and tests).
    static QRectF browserFrame() { return {70, 70, 560, 380}; }
    static QRectF flameSlot() { return {733, 2, 24, 22}; }
    // The menu bar's clock at `now`: the weekday and the time, or the time alone where the two
    // would not fit the clock's room right of the battery.
    static QString menuBarClock(const QDateTime& now);
    static constexpr double clockRoom = 80;
    QRectF dockFrame() const;
    static QRectF panelFrame(double open);
    static double panelHeight();

private:
    void paintBrowser(QPainter& p, bool dark) const;
    void paintDock(QPainter& p, bool dark) const;
    void paintMenuBar(QPainter& p, bool dark, bool flamePressed) const;
    void paintPanel(QPainter& p, const QRectF& frame, bool dark) const;

    std::function<QPixmap(int)> m_avatar;
    QString m_appName;
    std::vector<DockApp> m_dock;
    std::optional<DockApp> m_trash;
};

} // namespace vornix::onboarding
