/*
 * A frameless window of fixed size that holds one content widget and tells others when it appears,
 * disappears or loses the focus. Showing and hiding are posted to the default notification centre,
 * while focus loss goes to the onResignKey callback its owner may set.
 */
#include "VornixAppCore/shell/MenuBarPanel.h"

#include "Platform/NotificationCenter.h"
#include "VornixAppCore/ui/WindowShape.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace vornix::shell {

MenuBarPanel::MenuBarPanel(QWidget* content) : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("menuBarPanel"));
    setWindowTitle(QStringLiteral("Vornix"));
    setFixedSize(width, height);
    // The panel paints its own rounded frame; its corners are clear, or cut away without a
    // compositing manager.
    ui::roundWindowCorners(this, 10);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!content) {
        auto* label = new QLabel(QStringLiteral("Vornix"));
        label->setObjectName(QStringLiteral("menuBarPanelTitle"));
        label->setAlignment(Qt::AlignCenter);
        content = label;
    }
    layout->addWidget(content);
}

// Deletes the old content, so pointers to it become invalid, and `content` must not be the widget
// already shown. Deleting a layout item does not delete its widget, hence the two deletes.
void MenuBarPanel::setContent(QWidget* content)
{
    QLayout* box = layout();
    while (QLayoutItem* item = box->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    box->addWidget(content);
}

// Searches the application's top-level widgets, so callers need no pointer to the panel.
std::optional<QRect> MenuBarPanel::openFrame()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<MenuBarPanel*>(w) && w->isVisible())
            return w->frameGeometry();
    }
    return std::nullopt;
}

void MenuBarPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // This event comes for gaining and for losing activation; the tests keep only a loss while the
    // panel is still on screen.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && onResignKey)
        onResignKey();
}

void MenuBarPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("vornixMenuPanelDidShow"));
}

void MenuBarPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only a panel that was on screen gets here, so hiding twice posts once.
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("vornixMenuPanelDidClose"));
}

} // namespace vornix::shell
