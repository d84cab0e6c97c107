#pragma once
// The small indeterminate progress spinner: twelve spokes, the lit one stepping round once a
// second on the clock seam (tests step it with a manual clock).
#include "Platform/Clock.h"

#include <QColor>
#include <QWidget>
#include <functional>

class QPainter;

namespace vornix::ui {

// Draws the spinner's spokes in `rect` with spoke `frame` (0...11) the brightest.
void paintSpinner(QPainter& painter, const QRectF& rect, int frame, const QColor& color);

// Steps a frame counter while running; the owner repaints on `onFrame`.
class SpinnerAnimation {
public:
    explicit SpinnerAnimation(platform::Clock& clock = platform::Clock::system());
    SpinnerAnimation(const SpinnerAnimation&) = delete;
    SpinnerAnimation& operator=(const SpinnerAnimation&) = delete;
    void start(QObject* context, std::function<void()> onFrame);
    void stop();
    bool isRunning() const { return m_timer.isActive(); }
    int frame() const { return m_frame; }

private:
    platform::Clock& m_clock;
    platform::Timer m_timer;
    int m_frame = 0;
};

class Spinner final : public QWidget {
    Q_OBJECT
public:
    // `diameter` in logical pixels (theme::size::smallSpinner or regularSpinner).
    explicit Spinner(int diameter = 16, QWidget* parent = nullptr, platform::Clock& clock = platform::Clock::system());

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_animation.isRunning(); }
    int frame() const { return m_animation.frame(); }

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_diameter;
    QColor m_color;
    bool m_hidesWhenStopped = true;
    SpinnerAnimation m_animation;
};

} // namespace vornix::ui
