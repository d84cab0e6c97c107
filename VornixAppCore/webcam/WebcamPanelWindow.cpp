/*
 * Reports closing and resizing to the owner until the owner itself closes the window; from then on
 * a flag keeps both events from reaching it.
 */
#include "VornixAppCore/webcam/WebcamPanelWindow.h"

#include "VornixAppCore/webcam/WebcamViews.h"

#include <QApplication>
#include <QCloseEvent>

namespace vornix::webcam {

WebcamPanelWindow::WebcamPanelWindow(Owner& owner)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("webcamWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Closing only hides the window, so its owner decides when it is deleted.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QApplication::applicationDisplayName());
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, style::windowBg());
    setPalette(palette);
}

void WebcamPanelWindow::closeFromOwner()
{
    // Set before `close()`, which runs `closeEvent` before it returns; set later, the owner would
    // be told of its own close.
    m_closingFromOwner = true;
    close();
}

void WebcamPanelWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (!m_closingFromOwner) {
        m_owner.panelWindowClosedByUser();
    }
}

void WebcamPanelWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Once its owner closed it, the window only waits to be deleted: the owner may be gone.
    if (!m_closingFromOwner) {
        m_owner.panelWindowResized();
    }
}

} // namespace vornix::webcam
