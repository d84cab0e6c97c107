#include "VornixAppCore/shell/MenuBarController.h"

#include "VornixAppCore/shell/MenuBarPanel.h"
#include "VornixCore/events/VUru.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

namespace vornix::shell {

namespace {

constexpr int margin = 4;

QIcon trayIcon()
{
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf2, 0x6b, 0x1d));
    p.drawEllipse(QRectF(3, 3, 16, 16));
    return QIcon(pixmap);
}

QString describe(const QRect& r)
{
    return QStringLiteral("(%1, %2, %3, %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

MenuBarController::MenuBarController(bool trayAvailable, QObject* parent)
    : QObject(parent)
    , m_panel(std::make_unique<MenuBarPanel>())
{
    if (!trayAvailable)
        return;
    m_panel->onResignKey = [this] { closePanel(QStringLiteral("panel lost key")); };
    m_menu = std::make_unique<QMenu>();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit Vornix"));
    quit->setObjectName(QStringLiteral("quitMenuItem"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    m_tray = new QSystemTrayIcon(trayIcon(), this);
    m_tray->setToolTip(QStringLiteral("Vornix"));
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick)
            togglePopover(QCursor::pos());
    });
    m_tray->show();
}

MenuBarController::~MenuBarController() = default;

QRect MenuBarController::panelGeometry(QSize size, std::optional<QPoint> click, const QRect& available)
{
    const int w = size.width();
    const int h = size.height();
    if (!click)
        return {available.right() + 1 - w - margin, available.top() + margin, w, h};
    int x = click->x() - w / 2;
    x = std::max(x, available.left() + margin);
    x = std::min(x, available.right() + 1 - w - margin);
    int y = click->y() + margin;
    if (y + h > available.bottom() + 1 - margin)
        y = click->y() - h - margin;
    y = std::max(y, available.top() + margin);
    return {x, y, w, h};
}

void MenuBarController::showPopover(bool activate, std::optional<QPoint> click)
{
    if (m_panel->isVisible())
        return;
    QScreen* screen = click ? QGuiApplication::screenAt(*click) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    const QRect frame = panelGeometry(m_panel->size(), click, available);
    m_panel->move(frame.topLeft());
    VUru::log(QStringLiteral("[MenuBar] show panel: click=")
              + (click ? QStringLiteral("(%1, %2)").arg(click->x()).arg(click->y()) : QStringLiteral("none"))
              + QStringLiteral(" panel=") + describe(frame) + QStringLiteral(" screen=") + describe(available));
    m_panel->show();
    m_panel->raise();
    if (activate)
        m_panel->activateWindow();
}

void MenuBarController::closePanel(const QString& reason)
{
    if (!m_panel->isVisible() || m_isClosingPanel)
        return;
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
