#include "VornixAppCore/viewer/ViewerStage.h"

#include "VornixAppCore/ui/Theme.h"

#include <QGraphicsBlurEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace vornix::viewer {

InkLayer::InkLayer(collaboration::InkManager& ink, QWidget* parent) : QWidget(parent), m_ink(ink)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void InkLayer::paintEvent(QPaintEvent*)
{
    const QRectF r = m_videoRect.isEmpty() ? QRectF(rect()) : m_videoRect;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& stroke : m_ink.snapshot()) {
        const double opacity = m_ink.fadeOpacity(stroke);
        if (opacity <= 0 || stroke.points.empty()) {
            continue;
        }
        QColor colour = QColor::fromRgbF(float(stroke.color.r), float(stroke.color.g), float(stroke.color.b),
                                         float(stroke.color.a * opacity));
        QPen pen(colour, stroke.width > 0 ? stroke.width : 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath path;
        bool first = true;
        for (const auto& pt : stroke.points) {
            const QPointF at(r.left() + pt.x * r.width(), r.top() + pt.y * r.height());
            if (first) {
                path.moveTo(at);
                first = false;
            } else {
                path.lineTo(at);
            }
        }
        if (stroke.points.size() == 1) {
            p.drawPoint(path.currentPosition());
        } else {
            p.drawPath(path);
        }
    }
}

ViewerStage::ViewerStage(collaboration::InkManager& ink, platform::Clock& clock, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("viewerStage"));
    m_video = new media::MetalVideoView(this);
    m_video->setObjectName(QStringLiteral("viewerVideo"));
    m_inkLayer = new InkLayer(ink, this);
    m_input = new appcore::InputCaptureView(this, clock);
    m_input->setObjectName(QStringLiteral("viewerInput"));
    m_stats = new QLabel(this);
    m_stats->setObjectName(QStringLiteral("viewerStatsCard"));
    m_stats->setTextFormat(Qt::PlainText);
    m_stats->setFont(ui::theme::monospaced(10));
    m_stats->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0,0,0,191); border-radius: 8px;"
                                          " padding: 8px; }"));
    m_stats->setFixedWidth(200);
    m_stats->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_stats->hide();
    layoutLayers();
}

void ViewerStage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutLayers();
    syncVideoRect();
}

void ViewerStage::layoutLayers()
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_video, m_inkLayer, m_input}) {
        w->setGeometry(rect());
    }
    m_stats->adjustSize();
    m_stats->move(width() - m_stats->width() - 12, 8);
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
    layoutLayers();
    banner->show();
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
