#pragma once
// What an ink overlay draws for one snapshot of strokes, worked out without a painter so that the
// rules (mapping, smoothing, fading, laser tails, width limits) are checked directly.
//
// A normalised point (x, y), y from the top, lands at (rect.left + x * width, rect.top + y *
// height) of the video rectangle. Peer input is drawn defensively: points that are not finite are
// left out, and a stroke whose width is not finite or not positive is not drawn; a width is held
// to maxWidthFraction of the rectangle's width.
//
// What peers drew costs a bounded amount per frame, whatever they sent: received strokes drop
// points closer than minRemoteStep pixels to the last one kept, and all of them together draw at
// most maxRemotePointsPerFrame points, maxRemoteCrossingsPerFrame times the rectangle's longer
// side of line, and maxRemoteAreasPerFrame times the rectangle's area of line (its length times its
// width: what a wide line costs is the pixels it covers); the rest of a stroke past the budget is
// left out of that frame. A plan of many
// points is shaped by bounding boxes rather than by its outline.
#include "VornixCore/collaboration/InkStroke.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QRegion>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace vornix::overlays {

struct InkPathPlan {
    QPainterPath path;
    QColor color;
    double width = 0;
    std::size_t points = 0;
};

// One laser tail segment, each with its own alpha.
struct InkSegmentPlan {
    QPointF from;
    QPointF to;
    QColor color;
    double width = 0;
};

struct InkDotPlan {
    QPointF centre;
    double radius = 0;
    QColor color;
};

struct InkFramePlan {
    std::vector<InkPathPlan> paths;
    std::vector<InkSegmentPlan> segments;
    std::vector<InkDotPlan> dots;

    std::size_t remotePointsLeftOut = 0; // received points past this frame's budget

    // Settled strokes already painted (an InkLayer's image, shared, not copied), drawn first, and
    // what they cover.
    QImage layer;
    QRegion layerCoverage;

    bool isEmpty() const { return paths.empty() && segments.empty() && dots.empty() && layerCoverage.isEmpty(); }
    // What the plan covers, in whole pixels (for shaping a window to its ink).
    QRegion coverage() const;
    // The box of what the plan draws besides its layer: what a next frame may draw differently.
    QRect transientBounds() const;
    void paint(QPainter& painter) const;
};

struct InkPlanInput {
    QRectF rect;                                                         // the video rectangle
    bool onlyRemote = false;                                             // skip strokes drawn on this side
    double now = 0;                                                      // absolute time, seconds since 2001
    double laserTail = 0.8;                                              // seconds of laser tail
    std::function<double(const collaboration::StrokeSnapshot&)> opacity; // the manager's fade
    std::function<bool(const collaboration::StrokeSnapshot&)> skip;      // drawn elsewhere (a layer)
    // The picture under the ink already shows the strokes (the host draws every participant's,
    // ours included, into what it shares): a finished one is left to the picture this many seconds
    // after its end here. None: every stroke is drawn.
    std::optional<double> finishedLeftAfter;
    // Whether the picture shows `stroke` by `now` (never one still being drawn).
    bool leftToPicture(const collaboration::StrokeSnapshot& stroke) const
    {
        return finishedLeftAfter && stroke.finished && stroke.finishedAt
               && now - *stroke.finishedAt >= *finishedLeftAfter;
    }
};

class InkRenderPlan {
public:
    static constexpr double maxWidthFraction = 0.05;
    static constexpr double minVisibleAlpha = 0.01;
    static constexpr double glowRadius = 8;
    static constexpr double dotRadius = 4;
    static constexpr double coreRadius = 1.5;
    static constexpr double minRemoteStep = 0.5;
    static constexpr std::size_t maxRemotePointsPerFrame = 4000;
    static constexpr double maxRemoteCrossingsPerFrame = 48;
    static constexpr double maxRemoteAreasPerFrame = 0.25;
    // The pixels a line of `width` pixels covers per pixel of its length, its smoothed edge included.
    static double coverPerLength(double width) { return width + 2; }
    // Above this many points in a plan, or this many pixels of line (length times width), its
    // window shape is the bounding boxes of what it draws.
    static constexpr std::size_t maxOutlinedPoints = 1000;
    static constexpr double maxOutlinedCover = 400000;

    static QPointF map(const QRectF& rect, double x, double y)
    {
        return {rect.left() + x * rect.width(), rect.top() + y * rect.height()};
    }
    static InkFramePlan plan(const std::vector<collaboration::StrokeSnapshot>& strokes, const InkPlanInput& input);
    // The quadratic path through the midpoints (three or more points), or the straight line (two).
    static QPainterPath smoothPath(const std::vector<QPointF>& points);
    static QColor colorOf(const collaboration::InkColor& color, double alpha);
};

} // namespace vornix::overlays
