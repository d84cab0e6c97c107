#pragma once
// The settled part of an ink overlay as pixels: strokes that are drawn at full strength and only
// grow (a stroke being drawn, a pinned stroke) are painted once into an image, and each refresh
// adds only the segments that arrived since, at most segmentsPerUpdate of them (the rest follow
// on the next refreshes). Strokes that fade, trail (lasers) or move an end (straight lines) are
// not kept here: the overlay plans them each frame within its budget. An update also paints at
// most the plan's length and area of line a frame (InkRenderPlan::maxRemoteCrossingsPerFrame times
// the rectangle's longer side, maxRemoteAreasPerFrame times its area), so a peer's full-width
// zigzag at the widest width costs no more a frame than a scribble. The layer is painted anew,
// again a budget at a time, when a stroke it holds goes, starts fading or shrinks, or the drawing
// rectangle changes.
//
// A stroke's segments are the pieces of the smoothed path (the quadratic curve through the
// midpoints of its points, a peer's points smoothed first): piece i needs points i - 1 and i,
// and both stay as they are once a later point exists, so a piece painted once never changes.
// The end of a stroke still being drawn, past its last settled piece, is returned as a small path
// to draw live; a finished (pinned) stroke's end can no longer change and goes into the image.
// The live ends of all strokes together draw at most maxLiveEnds ends and the plan's length and
// area of line a frame, the strokes that grew since the last update first: a peer's hundreds of
// strokes in progress cost a frame no more than one wide scribble (the ends past it are left out
// of that frame, their settled pieces still show).
//
// Main thread only; used by the host's click-through ink overlay.
#include "VornixAppCore/overlays/InkRenderPlan.h"
#include "VornixCore/collaboration/InkStroke.h"

#include <QHash>
#include <QImage>
#include <QRegion>

#include <cstddef>
#include <vector>

namespace vornix::overlays {

class InkLayer {
public:
    static constexpr std::size_t segmentsPerUpdate = 2000;
    static constexpr std::size_t maxLiveEnds = 64;

    // Whether `stroke` belongs in a layer: not a laser or a straight line, and at full strength
    // for good (unfinished, or pinned).
    static bool isSettled(const collaboration::StrokeSnapshot& stroke);

    // Makes the layer's image for a view of `size` pixels at `pixelRatio` now, cleared, every page
    // of it touched: a full-screen image is megabytes that a busy machine is slow to hand over page
    // by page, which the first received stroke would otherwise pay for within its frame.
    void prepare(const QSize& size, qreal pixelRatio);
    // Brings the layer up to the settled strokes of `strokes` over `rect` (in a view of `size`
    // pixels at `pixelRatio`). True when segments are still left for a later update.
    bool update(const std::vector<collaboration::StrokeSnapshot>& strokes, const QRectF& rect, const QSize& size,
                qreal pixelRatio, bool onlyRemote);

    const QImage& image() const { return m_image; }
    // Each settled stroke's end past its painted pieces, to draw with the frame.
    const std::vector<InkPathPlan>& liveEnds() const { return m_liveEnds; }
    // What the layer covers (the boxes of its strokes), for shaping a window.
    QRegion coverage() const;
    bool isEmpty() const { return m_painted.isEmpty() && m_liveEnds.empty(); }

    // Segments painted by the last update.
    std::size_t lastPainted() const { return m_lastPainted; }
    // What the last update changed in the image (all of it when it painted the layer anew), in
    // the view's pixels: a window need only show that much of the image again.
    QRect lastChange() const;

private:
    struct Painted {
        std::size_t pieces = 0; // pieces 1..pieces are in the image
        std::size_t points = 0; // the stroke's points at the last update
        bool closed = false;    // the finished stroke's end is in the image too
        QRectF box;
    };
    void restart(const QSize& size, qreal pixelRatio);

    QImage m_image;
    QRectF m_rect;
    bool m_onlyRemote = false;
    QHash<QString, Painted> m_painted;
    std::vector<InkPathPlan> m_liveEnds;
    std::size_t m_lastPainted = 0;
    QRectF m_changed;    // the boxes of what the last update painted
    bool m_anew = false; // the last update began the image again
    QSize m_viewSize;
};

} // namespace vornix::overlays
