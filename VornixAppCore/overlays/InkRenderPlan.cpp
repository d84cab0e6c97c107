/*
 * Turns stroke snapshots into a frame plan of paths, segments and dots in view pixels, then
 * measures or paints that plan. Planning filters each stroke, drops unusable points, smooths
 * received ones, maps them into the video rectangle and charges received ones to a single budget
 * before choosing a laser tail or a smooth path. Strokes are taken in the order given, so earlier
 * received strokes use the budget first and later ones may be cut. Measuring and painting read the
 * finished plan without changing it, so neither depends on the other having run.
 */
#include "VornixAppCore/overlays/InkRenderPlan.h"

#include "VornixCore/collaboration/InkManager.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace vornix::overlays {

using collaboration::InkPoint;
using collaboration::StrokeSnapshot;

namespace {

bool finitePoint(const InkPoint& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.t);
}

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// What received strokes may still draw in this frame.
struct RemoteBudget {
    std::size_t points;
    double length;
    double area;
    std::size_t leftOut = 0;

    // Fewer than two points cannot form a line, so a single point left over counts as nothing
    // left.
    bool exhausted() const { return points < 2 || length <= 0 || area <= 0; }

    // Thins `mapped` (and `points` beside it) to steps of at least minStep pixels, then keeps the
    // part the budget still covers, for a line `lineWidth` pixels wide.
    void take(std::vector<QPointF>& mapped, std::vector<InkPoint>& points, double minStep, double lineWidth)
    {
        const double cover = InkRenderPlan::coverPerLength(lineWidth);
        const std::size_t given = mapped.size();
        // Both vectors are compacted in place: `kept` is the write position and never passes the
        // read position `i`, so no unread point is overwritten.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            const bool last = i + 1 == mapped.size();
            // Distance is measured from the last kept point, and the stroke's final point is
            // exempt so the line still ends where the pen did. With minStep 0.5, x values 0, 0.3,
            // 0.6, 0.7 keep 0, 0.6 and 0.7.
            if (kept > 0 && !last) {
                const QPointF d = mapped[i] - mapped[kept - 1];
                if (std::hypot(d.x(), d.y()) < minStep) {
                    continue;
                }
            }
            // `points` is the parameter here and `this->points` the frame's remaining allowance;
            // mixing them up would break the limit.
            if (kept >= points.size() || kept >= this->points) {
                break;
            }
            if (kept > 0) {
                const QPointF d = mapped[i] - mapped[kept - 1];
                const double step = std::hypot(d.x(), d.y());
                if (step > length || step * cover > area) {
                    break;
                }
                length -= step;
                area -= step * cover;
            }
            mapped[kept] = mapped[i];
            points[kept] = points[i];
            ++kept;
        }
        mapped.resize(kept);
        points.resize(kept);
        this->points -= std::min(this->points, kept);
        // Counts points thinned away as well as those the budget cut off.
        leftOut += given - kept;
    }
};

} // namespace

QColor InkRenderPlan::colorOf(const collaboration::InkColor& color, double alpha)
{
    QColor c;
    c.setRgbF(static_cast<float>(clamp01(color.r)), static_cast<float>(clamp01(color.g)),
              static_cast<float>(clamp01(color.b)), static_cast<float>(clamp01(alpha)));
    return c;
}

QPainterPath InkRenderPlan::smoothPath(const std::vector<QPointF>& pts)
{
    QPainterPath path;
    if (pts.size() < 2) {
        return path;
    }
    path.moveTo(pts[0]);
    if (pts.size() == 2) {
        path.lineTo(pts[1]);
        return path;
    }
    const std::size_t last = pts.size() - 1;
    for (std::size_t i = 1; i <= last; ++i) {
        if (i < last) {
            // Each earlier point is a control point and each curve ends on a midpoint, so
            // neighbouring curves meet without a corner. For x values 0, 10, 20, 30 the curves end
            // at 5 and 15, and a straight line runs on to 30.
            const QPointF mid = (pts[i - 1] + pts[i]) / 2.0;
            path.quadTo(pts[i - 1], mid);
        } else {
            path.lineTo(pts[i]);
        }
    }
    return path;
}

InkFramePlan InkRenderPlan::plan(const std::vector<StrokeSnapshot>& strokes, const InkPlanInput& input)
{
    InkFramePlan out;
    const QRectF rect = input.rect;
    if (rect.isEmpty()) {
        return out;
    }
    // For a 1000 by 500 rectangle this allows 4000 points, 48000 pixels of line and 125000 square
    // pixels of cover, shared by the received strokes of this call.
    RemoteBudget budget{maxRemotePointsPerFrame, maxRemoteCrossingsPerFrame * std::max(rect.width(), rect.height()),
                        maxRemoteAreasPerFrame * rect.width() * rect.height()};
    for (const auto& stroke : strokes) {
        // These filters come before the budget check, so a stroke drawn elsewhere neither uses
        // budget nor counts as left out.
        if ((input.onlyRemote && stroke.isLocal) || (input.skip && input.skip(stroke)) || input.leftToPicture(stroke)) {
            continue;
        }
        if (!std::isfinite(stroke.width) || stroke.width <= 0) {
            continue;
        }
        if (!stroke.isLocal && budget.exhausted()) {
            // Not even read: the frame's cost stays bounded however many strokes peers left.
            budget.leftOut += stroke.points.size();
            continue;
        }
        std::vector<InkPoint> points;
        points.reserve(stroke.points.size());
        // Time is checked along with the position because the laser tail computes its alpha from
        // it.
        std::copy_if(stroke.points.begin(), stroke.points.end(), std::back_inserter(points), finitePoint);
        if (points.size() < 2) {
            continue;
        }
        const double opacity = input.opacity ? input.opacity(stroke) : 1.0;
        // Written as a negated comparison so that a NaN opacity is skipped too.
        if (!(opacity > minVisibleAlpha)) {
            continue;
        }
        if (!stroke.isLocal) {
            points = collaboration::InkManager::smoothedPoints(points);
        }
        std::vector<QPointF> mapped;
        mapped.reserve(points.size());
        for (const auto& p : points) {
            mapped.push_back(map(rect, p.x, p.y));
        }
        // Stroke width is a fraction of the rectangle's width: 0.2 is held to 0.05, which is 50
        // pixels on a 1000 pixel rectangle.
        const double lineWidth = std::min(stroke.width, maxWidthFraction) * rect.width();
        if (!stroke.isLocal) {
            // Thinning both vectors together keeps points[i].t paired with mapped[i], which the
            // laser tail below relies on.
            budget.take(mapped, points, minRemoteStep, lineWidth);
            if (points.size() < 2) {
                continue;
            }
        }
        const double colourAlpha = clamp01(stroke.color.a);

        if (stroke.isLaser) {
            const double tail = input.laserTail > 0 ? input.laserTail : 0.8;
            const double lastT = points.back().t;
            // Age stays 0 while the laser is still being drawn, so its head keeps full strength;
            // it grows once the stroke has a finish time.
            const double age = (stroke.finished && stroke.finishedAt && std::isfinite(*stroke.finishedAt))
                                   ? input.now - *stroke.finishedAt
                                   : 0.0;
            for (std::size_t i = 1; i < points.size(); ++i) {
                // A segment fades by the time of its older end. With a tail of 0.8 s, a point 0.2
                // s older than the head on a stroke finished 0.2 s ago gives 1 - 0.4 / 0.8 = 0.5.
                const double f = 1.0 - (age + (lastT - points[i - 1].t)) / tail;
                const double alpha = f >= 0 ? opacity * f : 0.0;
                if (alpha <= minVisibleAlpha) {
                    continue;
                }
                out.segments.push_back(
                    {mapped[i - 1], mapped[i], colorOf(stroke.color, alpha * colourAlpha), lineWidth});
            }
            const double hf = std::max(0.0, 1.0 - age / tail);
            const double ho = opacity * hf;
            if (ho > minVisibleAlpha) {
                const QPointF head = mapped.back();
                const auto& c = stroke.color;
                // Pushed from largest to smallest, since painting follows this order and the small
                // bright core must end on top.
                out.dots.push_back({head, glowRadius, colorOf(c, 0.25 * ho * colourAlpha)});
                out.dots.push_back({head, dotRadius, colorOf(c, ho * colourAlpha)});
                // Mixes 40 percent of the colour with 60 percent white: a channel of 0.5 becomes
                // 0.8.
                const collaboration::InkColor core{std::min(c.r * 0.4 + 0.6, 1.0), std::min(c.g * 0.4 + 0.6, 1.0),
                                                   std::min(c.b * 0.4 + 0.6, 1.0), 1.0};
                out.dots.push_back({head, coreRadius, colorOf(core, ho * colourAlpha)});
            }
            continue;
        }
        out.paths.push_back(
            {smoothPath(mapped), colorOf(stroke.color, opacity * colourAlpha), lineWidth, mapped.size()});
    }
    out.remotePointsLeftOut = budget.leftOut;
    return out;
}

namespace {
// The pixels a stroke of `width` along `path` touches: its outline with round caps and joins.
QRegion strokeRegion(const QPainterPath& path, double width)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width + 2); // a pixel more each side for the smoothed edge
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    // Winding fill keeps the area where a stroke crosses itself inside the region; odd-even
    // filling would leave holes there.
    return QRegion(stroker.createStroke(path).toFillPolygon().toPolygon(), Qt::WindingFill);
}

// The box of each thing a plan draws live (paths, segments, dots), padded by half its width and a
// pixel for the smoothed edge.
template <typename Take>
void forEachLiveBox(const InkFramePlan& plan, Take take)
{
    for (const auto& p : plan.paths) {
        const double pad = p.width / 2 + 2;
        take(p.path.boundingRect().adjusted(-pad, -pad, pad, pad));
    }
    for (const auto& s : plan.segments) {
        const double pad = s.width / 2 + 2;
        // A segment running left or up gives a rectangle of negative size, which must be
        // normalised before padding can enlarge it.
        take(QRectF(s.from, s.to).normalized().adjusted(-pad, -pad, pad, pad));
    }
    for (const auto& d : plan.dots) {
        const double r = d.radius + 1;
        take(QRectF(d.centre.x() - r, d.centre.y() - r, 2 * r, 2 * r));
    }
}
} // namespace

QRegion InkFramePlan::coverage() const
{
    QRegion region = layerCoverage;
    std::size_t total = segments.size();
    for (const auto& p : paths) {
        total += p.points;
    }
    double cover = 0;
    // Measuring path lengths is skipped when the point count alone already rules out outlines.
    for (std::size_t i = 0; i < paths.size() && total <= InkRenderPlan::maxOutlinedPoints; ++i) {
        cover += paths[i].path.length() * InkRenderPlan::coverPerLength(paths[i].width);
    }
    for (const auto& s : segments) {
        cover += QLineF(s.from, s.to).length() * InkRenderPlan::coverPerLength(s.width);
    }
    // A 50 pixel line covers 52 per pixel of length, so about 7700 pixels of it already pass the
    // limit of 400000.
    if (total > InkRenderPlan::maxOutlinedPoints || cover > InkRenderPlan::maxOutlinedCover) {
        // An outline of this many points, or of this much wide line, costs more than a frame: the
        // boxes are enough to shape by.
        forEachLiveBox(*this, [&](const QRectF& box) { region += box.toAlignedRect(); });
        return region;
    }
    for (const auto& p : paths) {
        region += strokeRegion(p.path, p.width);
    }
    for (const auto& s : segments) {
        QPainterPath line(s.from);
        line.lineTo(s.to);
        region += strokeRegion(line, s.width);
    }
    for (const auto& d : dots) {
        const double r = d.radius + 1;
        region += QRegion(QRectF(d.centre.x() - r, d.centre.y() - r, 2 * r, 2 * r).toAlignedRect(), QRegion::Ellipse);
    }
    return region;
}

QRect InkFramePlan::transientBounds() const
{
    // Starts as a null rectangle, which a union ignores, so the first box is taken as it is and a
    // plan without live parts yields an empty result.
    QRectF bounds;
    forEachLiveBox(*this, [&](const QRectF& box) { bounds |= box; });
    return bounds.toAlignedRect();
}

void InkFramePlan::paint(QPainter& painter) const
{
    if (!layer.isNull()) {
        painter.drawImage(QPointF(0, 0), layer);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (const auto& p : paths) {
        painter.setPen(QPen(p.color, p.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(p.path);
    }
    for (const auto& s : segments) {
        painter.setPen(QPen(s.color, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(s.from, s.to);
    }
    // Without a pen the ellipses keep their exact radius; the pen left from the last line would
    // widen them.
    painter.setPen(Qt::NoPen);
    for (const auto& d : dots) {
        painter.setBrush(d.color);
        painter.drawEllipse(d.centre, d.radius, d.radius);
    }
    painter.restore();
}

} // namespace vornix::overlays
