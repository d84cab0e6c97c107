#include "VornixAppCore/overlays/SharingStartedOverlay.h"

#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace vornix::overlays {

namespace AuroraTimeline {

namespace {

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

constexpr std::array<double, 5> opacityTimes{0, 0.12, 0.45, 0.75, 1.0};
constexpr std::array<double, 5> opacityValues{0, 1.0, 0.7, 0.5, 0};
constexpr std::array<double, 4> pathTimes{0, 0.35, 0.7, 1.0};

// Ease in and out: the cubic Bézier (0.42, 0) (0.58, 1), solved for x by bisection.
double easeInOut(double x)
{
    const auto bezier = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    double lo = 0;
    double hi = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (bezier(0.42, 0.58, mid) < x ? lo : hi) = mid;
    }
    return bezier(0.0, 1.0, (lo + hi) / 2);
}

} // namespace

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
    const QPointF centre(layer.centre.x() * size.width(), (1 - layer.centre.y()) * size.height());
    const QSizeF frame(1.5 * size.width(), 1.5 * size.height());
    return QRectF(centre - QPointF(frame.width() / 2, frame.height() / 2), frame);
}

State sample(int i, double seconds, const QSizeF& size)
{
    const double progress = std::clamp((seconds - layers()[i].delay) / duration, 0.0, 1.0);
    State state;
    for (std::size_t k = 1; k < opacityTimes.size(); ++k) {
        if (progress <= opacityTimes[k]) {
            const double f = (progress - opacityTimes[k - 1]) / (opacityTimes[k] - opacityTimes[k - 1]);
            state.opacity = opacityValues[k - 1] + f * (opacityValues[k] - opacityValues[k - 1]);
            break;
        }
    }
    const Path& path = paths()[i];
    std::size_t k = 1;
    while (k + 1 < pathTimes.size() && progress > pathTimes[k]) {
        ++k;
    }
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
    t.translate(state.offset.x() + c.x(), state.offset.y() + c.y());
    t.rotateRadians(state.rotation);
    t.scale(state.scale, state.scale);
    t.translate(-c.x(), -c.y());
    return t;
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
    if (m_played) {
        return;
    }
    m_played = true;
    m_startedAt = m_clock.monotonicNow();
    m_frames = m_clock.repeating(
        std::chrono::milliseconds(16), [this] { update(); }, this);
    m_done = m_clock.singleShot(
        platform::fromSeconds(AuroraTimeline::completion),
        [this] {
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
    m_done.cancel();
    m_startedAt.reset();
    m_played = false;
    update();
}

void SharingStartedOverlayView::paintEvent(QPaintEvent*)
{
    const auto seconds = elapsed();
    if (!seconds) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QSizeF size(width(), height());
    for (int i = 0; i < AuroraTimeline::layerCount; ++i) {
        const auto state = AuroraTimeline::sample(i, *seconds, size);
        if (state.opacity <= 0) {
            continue;
        }
        const QRectF frame = AuroraTimeline::layerFrame(i, size);
        p.save();
        p.setTransform(AuroraTimeline::transform(state, frame));
        p.setOpacity(state.opacity);
        // Fades to nothing at the edge of the ellipse inscribed in the layer.
        QRadialGradient glow(0.5, 0.5, 0.5);
        glow.setCoordinateMode(QGradient::ObjectMode);
        const QColor colour = AuroraTimeline::layers()[i].color;
        glow.setColorAt(0, colour);
        QColor clear = colour;
        clear.setAlphaF(0);
        glow.setColorAt(1, clear);
        p.setBrush(glow);
        p.drawEllipse(frame);
        p.restore();
    }
}

} // namespace vornix::overlays
