/*
 * Turns clicks into short fading rings and, as they run, repaints only the area around them.
 * addRipple() stores a ripple and starts the timer if it is idle; each tick() prunes the old ones
 * and asks for a repaint, and paintEvent() works the rings out afresh from the clock. A ring's
 * size and alpha are not stored, so a late tick skips ahead instead of slowing the animation.
 */
#include "VornixAppCore/overlays/ClickRipples.h"

#include "VornixCore/collaboration/AbsoluteTime.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace vornix::overlays {

bool RippleModel::add(double x, double y, double now)
{
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return false;
    }
    // A new click close to a recent one replaces it rather than adding a second ring. Distance is
    // in normalised units: on a 1000 by 500 video, 0.02 is 20 pixels across but 10 down.
    std::erase_if(m_ripples, [&](const Ripple& r) {
        return now - r.startedAt < mergeWindow && std::hypot(r.x - x, r.y - y) < mergeDistance;
    });
    m_ripples.push_back({x, y, now});
    return true;
}

bool RippleModel::prune(double now)
{
    std::erase_if(m_ripples, [&](const Ripple& r) { return now - r.startedAt >= lifetime; });
    return !m_ripples.empty();
}

std::vector<RippleModel::Ring> RippleModel::rings(const QRectF& rect, double now) const
{
    std::vector<Ring> out;
    for (const auto& r : m_ripples) {
        const double p = std::min((now - r.startedAt) / lifetime, 1.0);
        const double f = 1.0 - p;
        // Halfway, at 0.15 s, f is 0.5: alpha is 0.25 and the radius (1 - 0.125) * 20 = 17.5. From
        // about 0.27 s, where f falls to 0.1, the ring is too faint to draw, though the ripple
        // lives to 0.3 s.
        const double a = f * f;
        if (a <= 0.01) {
            continue;
        }
        Ring ring;
        ring.radius = (1.0 - f * f * f) * maxRadius;
        ring.centre = QPointF(rect.left() + r.x * rect.width(), rect.top() + r.y * rect.height());
        ring.fill = QColor::fromRgbF(1, 1, 1, static_cast<float>(0.5 * a));
        ring.stroke = QColor::fromRgbF(1, 1, 1, static_cast<float>(a));
        out.push_back(ring);
    }
    return out;
}

ClickHighlightView::ClickHighlightView(QWidget* parent, platform::Clock& clock) : QWidget(parent), m_clock(clock)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

double ClickHighlightView::now() const
{
    return collaboration::absoluteTime(m_clock);
}

void ClickHighlightView::setVideoRect(const QRectF& rect)
{
    m_videoRect = rect;
    // The whole view is repainted, which covers the rings' old places, so only their new area
    // needs remembering.
    update();
    m_drawnArea = ripplesArea();
}

void ClickHighlightView::addRipple(const collaboration::ClickMessage& message)
{
    addRipple(message.x, message.y);
}

void ClickHighlightView::addRipple(double x, double y)
{
    if (!m_model.add(x, y, now())) {
        return;
    }
    repaintRipples();
    if (!m_timer.isActive()) {
        m_timer = m_clock.repeating(
            platform::Duration::zero(), platform::fromSeconds(tickSeconds), [this] { tick(); }, this);
    }
}

void ClickHighlightView::tick()
{
    if (!m_model.prune(now())) {
        m_timer.cancel();
    }
    repaintRipples(); // the last call erases the last ring
}

QRect ClickHighlightView::ripplesArea() const
{
    const QRectF rect = m_videoRect.isEmpty() ? QRectF(this->rect()) : m_videoRect;
    // The largest ring, its stroke and a pixel of antialiasing.
    const double reach = RippleModel::maxRadius + RippleModel::strokeWidth + 1.0;
    QRect area;
    for (const auto& r : m_model.ripples()) {
        const QPointF centre(rect.left() + r.x * rect.width(), rect.top() + r.y * rect.height());
        area |= QRectF(centre - QPointF(reach, reach), QSizeF(2 * reach, 2 * reach)).toAlignedRect();
    }
    return area;
}

void ClickHighlightView::repaintRipples()
{
    const QRect area = ripplesArea();
    // The previous area is included so that the pixels of a ripple just pruned are cleared; on the
    // final tick the new area is empty and the old one is all there is to repaint.
    const QRect dirty = (area | m_drawnArea).intersected(rect());
    m_drawnArea = area;
    if (!dirty.isEmpty()) {
        update(dirty);
    }
}

void ClickHighlightView::stopAnimationTimer()
{
    // The ripples stay in the model; the next addRipple() finds the timer idle and starts it
    // again.
    m_timer.cancel();
}

std::vector<RippleModel::Ring> ClickHighlightView::currentRings() const
{
    return m_model.rings(m_videoRect.isEmpty() ? QRectF(rect()) : m_videoRect, now());
}

void ClickHighlightView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& ring : currentRings()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ring.fill);
        painter.drawEllipse(ring.centre, ring.radius, ring.radius);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(ring.stroke, RippleModel::strokeWidth));
        painter.drawEllipse(ring.centre, ring.radius, ring.radius);
    }
}

} // namespace vornix::overlays
