#include "VornixAppCore/overlays/InkLayer.h"

#include "VornixCore/collaboration/InkManager.h"

#include <QPainter>
#include <QPen>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace vornix::overlays {

using collaboration::InkPoint;
using collaboration::StrokeSnapshot;

namespace {

// Point j of the stroke as drawn: a peer's points smoothed 1-4-1 (the ends as they are), mapped
// into the rectangle. The manager keeps only finite points of a peer's stroke.
QPointF drawn(const StrokeSnapshot& stroke, std::size_t j, const QRectF& rect)
{
    const auto& p = stroke.points;
    InkPoint at = p[j];
    if (!stroke.isLocal && j > 0 && j + 1 < p.size()) {
        at.x = (p[j - 1].x + 4 * p[j].x + p[j + 1].x) / 6;
        at.y = (p[j - 1].y + 4 * p[j].y + p[j + 1].y) / 6;
    }
    return InkRenderPlan::map(rect, at.x, at.y);
}

QPointF mid(const QPointF& a, const QPointF& b)
{
    return (a + b) / 2.0;
}

// The points a stroke's pieces from `first` on need (points first - 2 onwards), by their index.
struct Drawn {
    std::size_t base = 0;
    std::vector<QPointF> points;
    const QPointF& operator[](std::size_t j) const { return points[j - base]; }
    std::size_t size() const { return base + points.size(); }
    const QPointF& back() const { return points.back(); }
};

Drawn drawnFrom(const StrokeSnapshot& stroke, std::size_t first, const QRectF& rect)
{
    Drawn d;
    d.base = first >= 2 ? first - 2 : 0;
    d.points.reserve(stroke.points.size() - d.base);
    for (std::size_t j = d.base; j < stroke.points.size(); ++j) {
        d.points.push_back(drawn(stroke, j, rect));
    }
    return d;
}

// Where piece i (1-based) starts: the first point, or the midpoint the piece before ends on.
QPointF pieceStart(const Drawn& m, std::size_t i)
{
    return i == 1 ? m[0] : mid(m[i - 2], m[i - 1]);
}

} // namespace

bool InkLayer::isSettled(const StrokeSnapshot& stroke)
{
    return !stroke.isLaser && !stroke.isStraightLine && (!stroke.finished || stroke.pinned);
}

void InkLayer::restart(const QSize& size, qreal pixelRatio)
{
    const QSize pixels = (QSizeF(size) * pixelRatio).toSize();
    if (m_image.size() != pixels || m_image.devicePixelRatio() != pixelRatio) {
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_image.setDevicePixelRatio(pixelRatio);
    }
    m_image.fill(Qt::transparent);
    m_painted.clear();
    m_anew = true;
}

void InkLayer::prepare(const QSize& size, qreal pixelRatio)
{
    const QSize pixels = (QSizeF(size) * pixelRatio).toSize();
    if (m_image.size() == pixels && m_image.devicePixelRatio() == pixelRatio) {
        return;
    }
    m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_image.setDevicePixelRatio(pixelRatio);
    m_image.fill(Qt::transparent);
    // Nothing painted yet: the first update paints from the start, on this image.
    m_painted.clear();
    m_rect = QRectF();
}

QRect InkLayer::lastChange() const
{
    return m_anew ? QRect(QPoint(0, 0), m_viewSize) : m_changed.toAlignedRect();
}

bool InkLayer::update(const std::vector<StrokeSnapshot>& strokes, const QRectF& rect, const QSize& size,
                      qreal pixelRatio, bool onlyRemote)
{
    m_lastPainted = 0;
    m_liveEnds.clear();
    m_changed = QRectF();
    m_anew = false;
    m_viewSize = size;
    const QSize pixels = (QSizeF(size) * pixelRatio).toSize();
    bool again = rect != m_rect || onlyRemote != m_onlyRemote || m_image.size() != pixels || m_image.isNull();
    const auto wanted = [&](const StrokeSnapshot& s) {
        return isSettled(s) && !(onlyRemote && s.isLocal) && std::isfinite(s.width) && s.width > 0;
    };
    if (!again) {
        // A stroke the image holds that went, started fading or lost points: paint anew.
        QSet<QString> present;
        for (const auto& s : strokes) {
            if (!wanted(s)) {
                continue;
            }
            present.insert(s.id);
            const auto it = m_painted.constFind(s.id);
            if (it != m_painted.constEnd()
                && (s.points.size() < it->pieces + 2 || (it->closed && s.points.size() != it->points))) {
                again = true;
                break;
            }
        }
        for (auto it = m_painted.constBegin(); !again && it != m_painted.constEnd(); ++it) {
            again = !present.contains(it.key());
        }
    }
    if (again) {
        m_rect = rect;
        m_onlyRemote = onlyRemote;
        restart(size, pixelRatio);
    }
    if (rect.isEmpty()) {
        return false;
    }
    std::size_t budget = segmentsPerUpdate;
    double length = InkRenderPlan::maxRemoteCrossingsPerFrame * std::max(rect.width(), rect.height());
    double area = InkRenderPlan::maxRemoteAreasPerFrame * rect.width() * rect.height();
    bool left = false;
    struct Candidate {
        InkPathPlan end;
        double reach; // the end's control polygon: no shorter than its curve
        bool grew;
    };
    std::vector<Candidate> candidates;
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (const auto& stroke : strokes) {
        if (!wanted(stroke)) {
            continue;
        }
        if (stroke.points.size() < 2) {
            continue;
        }
        Painted& done = m_painted[stroke.id];
        const bool grew = stroke.points.size() != done.points;
        done.points = stroke.points.size();
        if (done.closed) {
            continue;
        }
        // Only the points the new pieces and the live end need are read.
        const Drawn m = drawnFrom(stroke, done.pieces + 1, rect);
        const double lineWidth = std::min(stroke.width, InkRenderPlan::maxWidthFraction) * rect.width();
        const QColor colour = InkRenderPlan::colorOf(stroke.color, stroke.color.a);
        // Pieces 1..n-2 are settled; the last point still moves (a peer's smoothing reads the
        // next one) and its piece is drawn live.
        const std::size_t settled = m.size() >= 3 ? m.size() - 2 : 0;
        const double cover = InkRenderPlan::coverPerLength(lineWidth);
        // Paints what no longer changes into the layer and notes where.
        const auto paintSettled = [&](const QPainterPath& path) {
            painter.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawPath(path);
            const double pad = lineWidth / 2 + 2;
            const QRectF box = path.boundingRect().adjusted(-pad, -pad, pad, pad);
            done.box |= box;
            m_changed |= box;
        };
        if (done.pieces < settled && budget > 0 && length > 0 && area > 0) {
            const std::size_t most = std::min(settled, done.pieces + budget);
            QPainterPath path(pieceStart(m, done.pieces + 1));
            std::size_t upTo = done.pieces;
            for (std::size_t i = done.pieces + 1; i <= most && length > 0 && area > 0; ++i) {
                const QPointF end = mid(m[i - 1], m[i]);
                // The curve is no longer than its control polygon: the way out to the control
                // point and back (a zigzag's midpoints may lie close while its curves span the view).
                const QPointF out = m[i - 1] - path.currentPosition();
                const QPointF back = end - m[i - 1];
                const double piece = std::hypot(out.x(), out.y()) + std::hypot(back.x(), back.y());
                length -= piece;
                area -= piece * cover;
                path.quadTo(m[i - 1], end);
                upTo = i;
            }
            paintSettled(path);
            m_lastPainted += upTo - done.pieces;
            budget -= upTo - done.pieces;
            done.pieces = upTo;
        }
        if (done.pieces < settled) {
            left = true; // the rest on the next update; nothing live until the pieces are in
            continue;
        }
        // The end: from where the painted pieces stop to the last point.
        QPainterPath end(pieceStart(m, done.pieces + 1));
        double reach = 0;
        const auto to = [&](const QPointF& p) {
            const QPointF d = p - end.currentPosition();
            reach += std::hypot(d.x(), d.y());
        };
        for (std::size_t i = done.pieces + 1; i + 1 < m.size(); ++i) {
            to(m[i - 1]);
            const QPointF control = m[i - 1];
            const QPointF d = mid(m[i - 1], m[i]) - control;
            reach += std::hypot(d.x(), d.y());
            end.quadTo(control, mid(m[i - 1], m[i]));
        }
        if (m.size() == 2) {
            to(m[1]);
            end.lineTo(m[1]);
        } else {
            to(m[m.size() - 2]);
            const QPointF d = m.back() - m[m.size() - 2];
            reach += std::hypot(d.x(), d.y());
            end.quadTo(m[m.size() - 2], m.back());
        }
        if (stroke.finished) {
            // Its last point no longer moves: the end is painted once, like a piece.
            if (length <= 0 || area <= 0) {
                left = true;
                continue;
            }
            paintSettled(end);
            length -= reach;
            area -= reach * cover;
            ++m_lastPainted;
            done.closed = true;
            continue;
        }
        candidates.push_back({{end, colour, lineWidth, std::min<std::size_t>(m.size(), 3)}, reach, grew});
    }
    // The ends of the strokes being drawn now come first; the rest within what is left.
    std::stable_partition(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.grew; });
    double endsLength = InkRenderPlan::maxRemoteCrossingsPerFrame * std::max(rect.width(), rect.height());
    double endsArea = InkRenderPlan::maxRemoteAreasPerFrame * rect.width() * rect.height();
    for (auto& c : candidates) {
        const double cover = c.reach * InkRenderPlan::coverPerLength(c.end.width);
        if (m_liveEnds.size() >= maxLiveEnds || c.reach > endsLength || cover > endsArea)
            continue;
        endsLength -= c.reach;
        endsArea -= cover;
        m_liveEnds.push_back(std::move(c.end));
    }
    return left;
}

QRegion InkLayer::coverage() const
{
    QRegion region;
    for (auto it = m_painted.constBegin(); it != m_painted.constEnd(); ++it) {
        if (!it->box.isEmpty()) {
            region += it->box.toAlignedRect();
        }
    }
    return region;
}

} // namespace vornix::overlays
