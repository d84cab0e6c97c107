#pragma once
// The short warm glow that swirls across the shared display when sharing starts: four large radial
// gradients ("aurora" layers) that each fade in and out while drifting, turning and breathing
// along a fixed path, one after the other (0.1 s apart, 1.5 s each); completion is reported 1.9 s
// after the start. The view is transparent; its owner puts it in a click-through window over the
// shared display that is itself left out of the capture.
//
// The keyframes are sampled by a pure timeline; time comes from the clock seam. Main thread only.
#include "Platform/Clock.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include <array>
#include <functional>

namespace vornix::overlays {

namespace AuroraTimeline {

inline constexpr int layerCount = 4;
inline constexpr double duration = 1.5;                                           // each layer's animation
inline constexpr double stagger = 0.1;                                            // between the layers' starts
inline constexpr double completion = (layerCount - 1) * stagger + duration + 0.1; // 1.9 s

struct Layer {
    QColor color;
    QPointF centre; // fractions of the view, x from the left, y from the bottom
    double delay;
};
const std::array<Layer, layerCount>& layers();

struct State {
    double opacity = 0;
    QPointF offset;      // pixels, y downward
    double rotation = 0; // radians, clockwise on screen
    double scale = 1;
};

// Where layer `i` sits in a view of `size` before its transform: 1.5 times the view, centred on
// its centre point (in the view's y-downward coordinates).
QRectF layerFrame(int i, const QSizeF& size);
// Layer `i` at `seconds` after the entrance began, in a view of `size`: before its delay and after
// its end it holds its first and last keyframes.
State sample(int i, double seconds, const QSizeF& size);
// The transform that scales and turns the layer about its own centre, then moves it.
QTransform transform(const State& state, const QRectF& frame);

// The glow of every layer at `seconds` in a view of `size`, drawn at one pixel per `cell` view
// pixels (premultiplied): the colours are added up in floating point and each pixel is dithered
// when it is rounded to eight bits, so a faint gradient spread over a whole screen shows no bands.
QImage render(double seconds, const QSize& size, int cell);

} // namespace AuroraTimeline

class SharingStartedOverlayView final : public QWidget {
    Q_OBJECT
public:
    explicit SharingStartedOverlayView(platform::Clock& clock = platform::Clock::system(), QWidget* parent = nullptr);

    // Plays once; a second call before tearDown() does nothing.
    void playEntrance();
    // Stops and hides every layer and allows a new entrance.
    void tearDown();
    // Seconds since the entrance began; none while idle.
    std::optional<double> elapsed() const;

    std::function<void()> onAnimationComplete;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::Clock& m_clock;
    bool m_played = false;
    std::optional<platform::MonotonicTime> m_startedAt;
    platform::Timer m_frames;
    platform::Timer m_done;
};

} // namespace vornix::overlays
