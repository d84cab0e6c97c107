/*
 * Paints a drop hint and fades it in and out. Showing and hiding share one animation, whose value
 * becomes the opacity and asks for a repaint. Each fade begins at the opacity reached so far, so
 * turning round midway does not jump. The widget itself is hidden only when a fade-out has run to
 * its end.
 */
#include "VornixAppCore/transfer/TossletDropZoneView.h"

#include "VornixAppCore/transfer/TossletTheme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace vornix::transfer {

TossletDropZoneView::TossletDropZoneView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tossletDropZone"));
    setAttribute(Qt::WA_TransparentForMouseEvents); // the window's input view takes the drop
    m_anim = new QVariantAnimation(this);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        update();
    });
    QWidget::hide();
}

void TossletDropZoneView::show()
{
    m_anim->stop();
    // Otherwise the finished handler of an interrupted hide() would hide the widget at the end of
    // this fade-in.
    disconnect(m_anim, &QVariantAnimation::finished, this, nullptr);
    QWidget::show();
    raise();
    m_scale = 0.96;
    m_anim->setStartValue(m_opacity);
    m_anim->setEndValue(1.0);
    m_anim->setDuration(250);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant&) {
        m_scale = 0.96 + 0.04 * m_anim->currentTime() / std::max(1, m_anim->duration());
    });
    m_anim->start();
}

void TossletDropZoneView::hide()
{
    m_anim->stop();
    disconnect(m_anim, &QVariantAnimation::finished, this, nullptr);
    m_anim->setStartValue(m_opacity);
    m_anim->setEndValue(0.0);
    m_anim->setDuration(200);
    m_anim->setEasingCurve(QEasingCurve::InCubic);
    connect(m_anim, &QVariantAnimation::finished, this, [this] { QWidget::hide(); });
    m_anim->start();
}

void TossletDropZoneView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(30, 30, 30, int(255 * 0.85)));
    // On top of the 0.85 layer this one brings the cover to about 0.9: 1 - 0.15 * 0.7.
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.3)));
    // With the origin at the centre, the scale works around it. The icon then spans -56 to 8
    // vertically and the text starts at 24, 16 below it.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(m_scale, m_scale);
    const QPixmap icon = theme::symbol(theme::Symbol::dropDocument, 64, theme::amber());
    p.drawPixmap(QPointF(-32, -24 - 32), icon);
    p.setPen(Qt::white);
    p.setFont(theme::font(18, QFont::Medium));
    p.drawText(QRectF(-width() / 2.0, -24 + 32 + 16, width(), 24), Qt::AlignHCenter | Qt::AlignTop, labelText());
}

} // namespace vornix::transfer
