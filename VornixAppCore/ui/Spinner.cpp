/*
 * Draws a ring of spokes and moves the lit one round on a repeating timer of the given clock.
 * paintSpinner() keeps no state and takes the frame as an argument; SpinnerAnimation counts the
 * frames and calls back, so other widgets can use the pair without the Spinner widget. Stopping
 * cancels the timer but keeps the frame, and a later start goes on from there.
 */
#include "VornixAppCore/ui/Spinner.h"

#include "VornixAppCore/ui/Theme.h"

#include <QPainter>

#include <algorithm>

namespace vornix::ui {

void paintSpinner(QPainter& painter, const QRectF& rect, int frame, const QColor& color)
{
    const int spokes = theme::timing::spinnerFramesPerTurn;
    const qreal side = std::min(rect.width(), rect.height());
    if (side <= 0)
        return;
    const qreal outer = side / 2.0;
    const qreal inner = outer * 0.45;
    const qreal thickness = std::max<qreal>(1.0, side / 10.0);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.center());
    for (int i = 0; i < spokes; ++i) {
        // The lit spoke at full strength, the ones behind it fading to a quarter.
        const int behind = ((frame - i) % spokes + spokes) % spokes;
        // With 12 spokes, frame 2 and spoke 5, -3 % 12 stays -3 in C++, and adding 12 gives 9
        // behind. Strength is then 1 - 0.75 * 9 / 11, about 0.39; 0 behind gives 1 and 11 behind
        // gives 0.25.
        const double strength = 1.0 - 0.75 * behind / double(spokes - 1);
        QPen pen(theme::withOpacity(color, strength), thickness, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        // The outer end is pulled in by half the thickness so that the round cap stays within the
        // radius.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + thickness / 2));
        painter.restore();
    }
    painter.restore();
}

// Only a reference is kept, so the clock must outlive the animation.
SpinnerAnimation::SpinnerAnimation(platform::Clock& clock) : m_clock(clock) {}

void SpinnerAnimation::start(QObject* context, std::function<void()> onFrame)
{
    // A second start while running changes nothing: the first callback and context stay.
    if (m_timer.isActive())
        return;
    const auto step = platform::fromSeconds(theme::timing::spinnerTurn / theme::timing::spinnerFramesPerTurn);
    m_timer = m_clock.repeating(
        step,
        [this, onFrame = std::move(onFrame)] {
            // Counts before calling back, so the owner sees the new frame.
            m_frame = (m_frame + 1) % theme::timing::spinnerFramesPerTurn;
            if (onFrame)
                onFrame();
        },
        context);
}

void SpinnerAnimation::stop()
{
    m_timer.cancel();
}

Spinner::Spinner(int diameter, QWidget* parent, platform::Clock& clock)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_color(theme::textSecondary())
    , m_animation(clock)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Spinner::startAnimation()
{
    m_animation.start(this, [this] {
        // A hidden spinner goes on counting but asks for no repaint.
        if (isVisible())
            update();
    });
    update();
}

void Spinner::stopAnimation()
{
    m_animation.stop();
    update();
}

void Spinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void Spinner::paintEvent(QPaintEvent*)
{
    if (!isAnimating() && m_hidesWhenStopped)
        return;
    QPainter p(this);
    const qreal side = std::min({width(), height(), m_diameter});
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    paintSpinner(p, box, m_animation.frame(), m_color);
}

} // namespace vornix::ui
