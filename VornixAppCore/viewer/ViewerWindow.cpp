/*
 * Passes the window's close, resize, move and activation events to callbacks, skipping those not
 * set; the close callback runs before Qt's own handling, the others after it.
 */
#include "VornixAppCore/viewer/ViewerWindow.h"

#include <QCloseEvent>
#include <QMoveEvent>

namespace vornix::viewer {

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
    // This event comes on gaining and on losing activation, so isActiveWindow() tells which.
    if (event->type() == QEvent::ActivationChange && onFocus)
        onFocus(isActiveWindow());
}

} // namespace vornix::viewer
