/*
 * Plays an entrance glow of soft coloured ellipses that drift, turn, scale and fade. Starting it
 * stamps the time and sets two timers: one asks for repaints, the other ends the run and reports
 * completion. Each paint converts the elapsed time into seconds, samples every layer at that
 * moment, blends the layers into a small image and stretches it over the widget. The timeline
 * functions keep no animation state, so a frame follows from time, size and cell size alone. After
 * a run, a tear-down is needed before the entrance can play again.
 */
#include "VornixAppCore/overlays/SharingStartedOverlay.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vornix::overlays {

namespace AuroraTimeline {

namespace {

// Four keyframes of one layer's movement, matched by index to pathTimes. Offsets are fractions of
// the view size with y pointing up, rotations are radians, and scales multiply the layer's frame.
struct Path {
    std::array<QPointF, 4> offsets;
    std::array<double, 4> rotations;
    std::array<double, 4> scales;
};

const std::array<Path, layerCount>& paths()
{
    static const std::array<Path, layerCount> table{{
        {{QPointF(-0.25, -0.15), QPointF(0.15, 0.08), QPointF(-0.05, 0.15), QPointF(0.2, -0.1)},
         {0.0, 0.44, -0.17, 0.52},
         {0.7, 1.2, 1.0, 0.6}},
        {{QPointF(0.2, 0.15), QPointF(-0.15, -0.05), QPointF(0.1, -0.15), QPointF(-0.2, 0.05)},
         {0.0, -0.52, 0.26, -0.35},
         {0.8, 1.1, 0.9, 0.5}},
        {{QPointF(0.05, 0.2), QPointF(-0.1, -0.12), QPointF(0.15, 0.05), QPointF(-0.05, -0.2)},
         {0.17, -0.35, 0.09, -0.26},
         {0.6, 1.3, 0.8, 0.4}},
        {{QPointF(-0.15, -0.1), QPointF(0.1, 0.15), QPointF(-0.08, -0.08), QPointF(0.12, 0.12)},
         {-0.17, 0.35, -0.09, 0.26},
         {0.7, 1.15, 0.85, 0.45}},
    }};
    return table;
}

// Fractions of a layer's own progress. The values begin and end at 0, so a layer neither pops in
// nor cuts off.
constexpr std::array<double, 5> opacityTimes{0, 0.12, 0.45, 0.75, 1.0};
constexpr std::array<double, 5> opacityValues{0, 1.0, 0.7, 0.5, 0};
constexpr std::array<double, 4> pathTimes{0, 0.35, 0.7, 1.0};

// Ease in and out: the cubic Bézier (0.42, 0) (0.58, 1), solved for x by bisection.
double easeInOut(double x)
{
    // One coordinate of a cubic curve from 0 to 1 with inner control values a and b; it serves for
    // x and for y.
    const auto bezier = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double lo = 0;
    double hi = 1;
    // The curve's x rises steadily with t, so each round halves the interval that holds the
    // answer; 40 rounds narrow it to about 1e-12. An input of 0.5 returns 0.5 by symmetry.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(0.42, 0.58, mid) < x ? lo : hi) = mid;
    }
    return bezier(0.0, 1.0, (lo + hi) / 2);
}

} // namespace

// Row i belongs with row i of paths(). The order is also the blending order, later rows over
// earlier ones.
const std::array<Layer, layerCount>& layers()
{
    static const std::array<Layer, layerCount> table{{
        {QColor::fromRgbF(1.0f, 0.35f, 0.37f, 0.4f), QPointF(0.2, 0.7), 0.0},
        {QColor::fromRgbF(1.0f, 0.51f, 0.26f, 0.35f), QPointF(0.8, 0.3), 0.1},
        {QColor::fromRgbF(1.0f, 0.67f, 0.51f, 0.2f), QPointF(0.45, 0.55), 0.2},
        {QColor::fromRgbF(1.0f, 0.24f, 0.31f, 0.15f), QPointF(0.65, 0.75), 0.3},
    }};
    return table;
}

QRectF layerFrame(int i, const QSizeF& size)
{
    const auto& layer = layers()[i];
    // The table's y points up, so it is flipped here: centre (0.2, 0.7) in a 1000 by 500 view
    // lands at (200, 150).
    const QPointF centre(layer.centre.x() * size.width(), (1 - layer.centre.y()) * size.height());
    const QSizeF frame(1.5 * size.width(), 1.5 * size.height());
    return QRectF(centre - QPointF(frame.width() / 2, frame.height() / 2), frame);
}

State sample(int i, double seconds, const QSizeF& size)
{
    // Clamping holds a layer at its first keyframe, with opacity 0, until its delay has passed,
    // and at its last one afterwards.
    const double progress = std::clamp((seconds - layers()[i].delay) / duration, 0.0, 1.0);
    State state;
    for (std::size_t k = 1; k < opacityTimes.size(); ++k) {
        if (progress <= opacityTimes[k]) {
            // Opacity is interpolated linearly: progress 0.6 lies halfway between 0.45 and 0.75,
            // giving 0.6 between the values 0.7 and 0.5.
            const double f = (progress - opacityTimes[k - 1]) / (opacityTimes[k] - opacityTimes[k - 1]);
            state.opacity = opacityValues[k - 1] + f * (opacityValues[k] - opacityValues[k - 1]);
            break;
        }
    }
    const Path& path = paths()[i];
    std::size_t k = 1;
    // Stops at the last interval, so k stays a valid index at progress 1. A progress exactly on a
    // keyframe ends the earlier interval, which gives the same value as starting the next.
    while (k + 1 < pathTimes.size() && progress > pathTimes[k]) {
        ++k;
    }
    // Easing applies to each interval separately, so the movement slows down at every keyframe.
    const double f = easeInOut((progress - pathTimes[k - 1]) / (pathTimes[k] - pathTimes[k - 1]));
    const auto mix = [f](double a, double b) { return a + f * (b - a); };
    // The path is written for an upward y axis: on screen, up is negative y and a positive turn
    // is counter-clockwise.
    state.offset = QPointF(mix(path.offsets[k - 1].x(), path.offsets[k].x()) * size.width(),
                           -mix(path.offsets[k - 1].y(), path.offsets[k].y()) * size.height());
    state.rotation = -mix(path.rotations[k - 1], path.rotations[k]);
    state.scale = mix(path.scales[k - 1], path.scales[k]);
    return state;
}

QTransform transform(const State& state, const QRectF& frame)
{
    const QPointF c = frame.center();
    QTransform t;
    // QTransform applies the latest call to a point first: the frame's centre moves to the origin,
    // then come scale and rotation, then the move back plus the offset. Another order would make
    // the layer swing around the view's corner.
    t.translate(state.offset.x() + c.x(), state.offset.y() + c.y());
    t.rotateRadians(state.rotation);
    t.scale(state.scale, state.scale);
    t.translate(-c.x(), -c.y());
    return t;
}

QImage render(double seconds, const QSize& size, int cell)
{
    // Rounds up so the cells cover the whole view: a width of 1001 with cell 4 gives 251 cells, or
    // 1004 pixels. `cell` must be positive.
    const int w = std::max(1, (size.width() + cell - 1) / cell);
    const int h = std::max(1, (size.height() + cell - 1) / cell);
    // Premultiplied red, green, blue and alpha per pixel, composed source-over in layer order.
    std::vector<float> rgba(std::size_t(w) * std::size_t(h) * 4, 0.0f);
    const QSizeF view(size);
    for (int i = 0; i < layerCount; ++i) {
        const State state = sample(i, seconds, view);
        if (state.opacity <= 0) {
            continue;
        }
        const QRectF frame = layerFrame(i, view);
        bool invertible = false;
        // Pixels are mapped back into the layer's unmoved frame, where the distance to the centre
        // is simple to measure; that needs an inverse.
        const QTransform toLayer = transform(state, frame).inverted(&invertible);
        if (!invertible) {
            continue;
        }
        const QColor colour = layers()[i].color;
        const float peak = float(colour.alphaF() * state.opacity);
        const float r = float(colour.redF());
        const float g = float(colour.greenF());
        const float b = float(colour.blueF());
        const double cx = frame.center().x();
        const double cy = frame.center().y();
        const double rx = frame.width() / 2;
        const double ry = frame.height() / 2;
        for (int y = 0; y < h; ++y) {
            float* row = rgba.data() + std::size_t(y) * std::size_t(w) * 4;
            for (int x = 0; x < w; ++x) {
                // Samples the middle of each cell, so with cell 4 the first sample lies at 2
                // pixels.
                const QPointF at = toLayer.map(QPointF((x + 0.5) * cell, (y + 0.5) * cell));
                const double dx = (at.x() - cx) / rx;
                const double dy = (at.y() - cy) / ry;
                const double d = std::sqrt(dx * dx + dy * dy);
                if (d >= 1) {
                    continue;
                }
                // From the colour at the centre to clear at the edge of the inscribed ellipse.
                const float a = peak * float(1 - d);
                float* px = row + std::size_t(x) * 4;
                // What lies below keeps the share the new layer does not cover: alpha 0.25 over
                // 0.4 gives 0.25 + 0.4 * 0.75 = 0.55.
                const float keep = 1 - a;
                px[0] = r * a + px[0] * keep;
                px[1] = g * a + px[1] * keep;
                px[2] = b * a + px[2] * keep;
                px[3] = a + px[3] * keep;
            }
        }
    }
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    // A fixed 4x4 ordered-dither matrix: a stable pattern, no shimmer from frame to frame.
    static constexpr std::array<float, 16> bayer{0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    for (int y = 0; y < h; ++y) {
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        const float* row = rgba.data() + std::size_t(y) * std::size_t(w) * 4;
        for (int x = 0; x < w; ++x) {
            // Thresholds run from 0.03125 to 0.96875. A value of 100.3 becomes 101 in 5 of 16
            // pixels and 100 in the rest, while an exact 0 stays 0, so clear areas get no speckle.
            const float threshold = (bayer[std::size_t((y % 4) * 4 + (x % 4))] + 0.5f) / 16.0f;
            const auto quantise = [threshold](float v) {
                return std::clamp(int(std::floor(v * 255.0f + threshold)), 0, 255);
            };
            const float* px = row + std::size_t(x) * 4;
            const int alpha = quantise(px[3]);
            // Premultiplied: no colour channel above the alpha.
            out[x] = qRgba(std::min(quantise(px[0]), alpha), std::min(quantise(px[1]), alpha),
                           std::min(quantise(px[2]), alpha), alpha);
        }
    }
    return image;
}

} // namespace AuroraTimeline

SharingStartedOverlayView::SharingStartedOverlayView(platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_clock(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::optional<double> SharingStartedOverlayView::elapsed() const
{
    if (!m_startedAt) {
        return std::nullopt;
    }
    return platform::toSeconds(m_clock.monotonicNow() - *m_startedAt);
}

void SharingStartedOverlayView::playEntrance()
{
    // Stays set after the animation completes, so repeated calls do nothing until tearDown()
    // clears it.
    if (m_played) {
        return;
    }
    m_played = true;
    m_startedAt = m_clock.monotonicNow();
    // The tick merely requests a repaint. The picture depends on the elapsed time, so late ticks
    // drop frames instead of slowing the animation.
    m_frames = m_clock.repeating(
        std::chrono::milliseconds(16), [this] { update(); }, this);
    m_done = m_clock.singleShot(
        platform::fromSeconds(AuroraTimeline::completion),
        [this] {
            // Repaints stop before the callback runs, and also when no callback is set.
            m_frames.cancel();
            if (onAnimationComplete) {
                onAnimationComplete();
            }
        },
        this);
    update();
}

void SharingStartedOverlayView::tearDown()
{
    m_frames.cancel();
    // Cancelling this timer as well keeps onAnimationComplete from firing for a run that was torn
    // down.
    m_done.cancel();
    m_startedAt.reset();
    m_played = false;
    // With the start time gone, this repaint draws nothing and so clears the last frame.
    update();
}

void SharingStartedOverlayView::paintEvent(QPaintEvent*)
{
    const auto seconds = elapsed();
    if (!seconds) {
        return;
    }
    // A quarter of the resolution keeps a frame to a few milliseconds; the glow has no edges, and
    // the smooth upscale spreads the dither between the pixels.
    constexpr int cell = 4;
    const QImage glow = AuroraTimeline::render(*seconds, size(), cell);
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Writes the glow's pixels, alpha included, in place of what is there instead of blending over
    // it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The target may reach up to 3 pixels past the widget, where it is clipped; this keeps each
    // cell exactly 4 pixels wide.
    p.drawImage(QRectF(0, 0, glow.width() * cell, glow.height() * cell), glow);
}

} // namespace vornix::overlays
