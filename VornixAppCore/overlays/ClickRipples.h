#pragma once
// Click ripples: a short ring that grows and fades where a click was made on the shared screen,
// the viewer's own clicks and those of other participants. `RippleModel` holds the rules (the
// 0.1 s / 0.02 merge, the 0.3 s life, the eased radius and alpha); `ClickHighlightView` draws it
// over a video rectangle, with a 16 ms timer on the clock seam that runs only while a ripple lives.
//
// Main thread only. Positions are normalised, y from the top, and not clamped: a click outside
// 0...1 is drawn outside the video. A position that is not a finite number is dropped.
#include "Platform/Clock.h"
#include "VornixCore/collaboration/ClickMessage.h"

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <vector>

namespace vornix::overlays {

class RippleModel {
public:
    static constexpr double lifetime = 0.3;
    static constexpr double mergeWindow = 0.1;
    static constexpr double mergeDistance = 0.02;
    static constexpr double maxRadius = 20.0;
    static constexpr double strokeWidth = 1.5;

    struct Ripple {
        double x = 0;
        double y = 0;
        double startedAt = 0; // absolute time, seconds since 2001
    };
    // One ring to draw.
    struct Ring {
        QPointF centre;
        double radius = 0;
        QColor fill;
        QColor stroke;
    };

    // False (and nothing added) when the position is not finite.
    bool add(double x, double y, double now);
    // Drops ripples 0.3 s old or older; true while any remain.
    bool prune(double now);
    std::vector<Ring> rings(const QRectF& rect, double now) const;
    const std::vector<Ripple>& ripples() const { return m_ripples; }

private:
    std::vector<Ripple> m_ripples; // oldest first
};

class ClickHighlightView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double tickSeconds = 0.016;

    explicit ClickHighlightView(QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system());

    QRectF videoRect() const { return m_videoRect; }
    void setVideoRect(const QRectF& rect);

    // Left and right clicks look the same; the ripple's time is now, not the sender's stamp.
    void addRipple(const collaboration::ClickMessage& message);
    void addRipple(double x, double y);
    void stopAnimationTimer();
    bool isAnimating() const { return m_timer.isActive(); }

    const RippleModel& model() const { return m_model; }
    // The rings a paint would draw now.
    std::vector<RippleModel::Ring> currentRings() const;
    // Where the live ripples' rings can reach over their whole life (view pixels): what a tick
    // repaints, with what the last one drew. The view lies over the video, so repainting all of
    // it would draw the whole picture again 60 times a second after each click.
    QRect ripplesArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double now() const;
    void tick();
    void repaintRipples();

    platform::Clock& m_clock;
    QRectF m_videoRect;
    RippleModel m_model;
    platform::Timer m_timer;
    QRect m_drawnArea; // the ripples' area at the last repaint asked for
};

} // namespace vornix::overlays
