/*
 * Stacks the viewer's layers as sibling widgets over one area and keeps their geometry and their
 * idea of the video's position in step. The constructor creates the permanent layers; the banner
 * and the ended label are added on demand and join the same layout pass. On a resize,
 * layoutLayers() sizes the layers first, then syncVideoRect() hands the video's displayed
 * rectangle to the input, ink and click layers. stopTimers() quiets the layers before the window
 * goes.
 */
#include "VornixAppCore/viewer/ViewerStage.h"

#include "VornixAppCore/ui/Theme.h"

#include <QGraphicsBlurEffect>
#include <QLabel>

namespace vornix::viewer {

// Qt puts a later sibling above an earlier one, so the order of creation here is the stacking
// order; moving a block changes what covers what and which layer gets the mouse. The stage is the
// parent of the layers and deletes them.
ViewerStage::ViewerStage(collaboration::InkManager& ink, platform::Clock& clock, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewerStage"));
    m_video = new media::MetalVideoView(this, media::MetalVideoView::Backend::automatic, clock);
    m_video->setObjectName(QStringLiteral("viewerVideo"));
    m_inkLayer = new overlays::InkOverlayView(this, clock);
    m_inkLayer->setObjectName(QStringLiteral("viewerInk"));
    m_inkLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_inkLayer->setInkManager(&ink);
    m_inkLayer->startFadeTimer();
    m_clicks = new overlays::ClickHighlightView(this, clock);
    m_clicks->setObjectName(QStringLiteral("viewerClicks"));
    m_clicks->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_input = new appcore::InputCaptureView(this, clock);
    m_input->setObjectName(QStringLiteral("viewerInput"));
    m_stats = new overlays::DebugStatsOverlay(this, clock);
    m_stats->setObjectName(QStringLiteral("viewerStatsCard"));
    m_stats->hide();
    m_connection = new overlays::ConnectionStatusOverlayView(this, clock);
    m_connection->setObjectName(QStringLiteral("viewerConnectionOverlay"));
    layoutLayers();
}

void ViewerStage::stopTimers()
{
    m_inkLayer->stopFadeTimer();
    // The ink manager came in by reference and is not owned here, so the layer lets go of it along
    // with its timer.
    m_inkLayer->setInkManager(nullptr);
    m_clicks->stopAnimationTimer();
    m_connection->cancelSlowTimers();
    m_connection->cancelBackOnlineTimer();
}

void ViewerStage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Layout comes first, so that the rectangle is read from a video view that already has its new
    // size.
    layoutLayers();
    syncVideoRect();
}

void ViewerStage::layoutLayers()
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_video, m_inkLayer, m_clicks, m_input, m_connection}) {
        w->setGeometry(rect());
    }
    // The card must have its final width before it is placed from the right edge: on a stage 1000
    // wide, a card of 240 lands at x 748.
    m_stats->adjustSize();
    m_stats->move(width() - m_stats->width() - 12, 8);
    // m_banner is a QPointer and turns null once the label is deleted, so later layouts skip it.
    if (m_banner) {
        m_banner->setGeometry(0, height() - 24, width(), 24);
    }
    if (m_ended) {
        m_ended->setGeometry(rect());
    }
}

void ViewerStage::syncVideoRect()
{
    const QRectF rect = m_video->videoDisplayRect();
    m_input->setVideoRect(rect);
    m_inkLayer->setVideoRect(rect);
    m_clicks->setVideoRect(rect);
    m_inkLayer->update();
}

void ViewerStage::showBanner(const QString& text, platform::Clock& clock)
{
    auto* banner = new QLabel(text, this);
    banner->setObjectName(QStringLiteral("viewerInputBanner"));
    banner->setTextFormat(Qt::PlainText);
    banner->setAlignment(Qt::AlignCenter);
    banner->setFont(ui::theme::monospaced(11, QFont::Medium));
    banner->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; }")
                              .arg(ui::theme::withOpacity(ui::theme::warning(), 0.9).name(QColor::HexArgb)));
    banner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_banner = banner;
    // layoutLayers() finds the banner through m_banner, which is why that is set first. A child
    // added to a visible parent stays hidden until show().
    layoutLayers();
    banner->show();
    // The label can be destroyed with the stage before the time is up; the QPointer is then null
    // and the callback does nothing.
    const QPointer<QLabel> guard = banner;
    m_bannerTimer = clock.singleShot(platform::fromSeconds(10.0), [guard] {
        if (guard)
            guard->deleteLater();
    });
}

void ViewerStage::showSharingEnded(const QString& peerName)
{
    // The last frame stays, blurred, under the label.
    auto* blur = new QGraphicsBlurEffect(m_video);
    blur->setBlurRadius(20);
    // The video view takes ownership of the effect and deletes it.
    m_video->setGraphicsEffect(blur);
    m_ended = new QLabel(peerName + QStringLiteral(" stopped sharing"), this);
    m_ended->setObjectName(QStringLiteral("viewerSharingEnded"));
    m_ended->setTextFormat(Qt::PlainText); // the peer's name is shown as it is, never as markup
    m_ended->setAlignment(Qt::AlignCenter);
    m_ended->setFont(ui::theme::font(20, QFont::Medium));
    m_ended->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    m_ended->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutLayers();
    m_ended->show();
}

} // namespace vornix::viewer
