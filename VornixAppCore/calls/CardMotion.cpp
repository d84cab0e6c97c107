/*
 * Moves and fades cards by giving each one a ClockFade whose steps set the window's position and
 * opacity. start() keeps at most one run per card, so a new slide or fade takes over from the one
 * before, and place() ends a run without a successor. Cards handed to fadeOutAndDelete() are also
 * listed in m_fading, which lets the destructor delete those whose fade has not finished. Cards
 * are held through QPointer, so a step that finds its card gone does nothing.
 */
#include "VornixAppCore/calls/CardMotion.h"

#include <QEasingCurve>
#include <QWidget>

#include <algorithm>

namespace vornix::calls {

CardMotion::CardMotion(platform::Clock& clock) : m_clock(clock) {}

CardMotion::~CardMotion()
{
    // The runs go first, before the cards they step are deleted. Cards that only slid in are not
    // deleted here; they stay with their owner.
    m_running.clear();
    for (auto& card : m_fading) {
        delete card.data();
    }
}

double CardMotion::ease(Curve curve, double t)
{
    static const QEasingCurve softStop = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.16, 1.0), QPointF(0.3, 1.0), QPointF(1, 1));
        return c;
    }();
    t = std::clamp(t, 0.0, 1.0);
    return curve == Curve::softStop ? softStop.valueForProgress(t)
                                    : overlays::ClockFade::ease(overlays::FadeCurve::easeOut, t);
}

CardMotion::Running& CardMotion::start(QWidget* card)
{
    // Finished runs stay listed until this sweep or the one in place() drops them. Two runs on one
    // card would fight over its opacity.
    m_running.remove_if([card](const Running& r) { return !r.card || r.card == card; });
    return m_running.emplace_back(Running{card, std::make_unique<overlays::ClockFade>(m_clock)});
}

void CardMotion::slideIn(QWidget* card, const QRect& frame, double seconds, double rise, Curve curve)
{
    const QPointer<QWidget> guard(card);
    const QPoint rest = frame.topLeft();
    // Position and zero opacity are set before show(), so the card does not flash at its resting
    // place.
    card->setGeometry(frame.translated(0, -qRound(rise)));
    card->setWindowOpacity(0.0);
    card->show();
    card->raise();
    start(card).fade->run(
        0.0, 1.0, seconds, overlays::FadeCurve::linear,
        [guard, rest, rise, curve](double t) {
            if (!guard) {
                return;
            }
            // The run itself is linear; the curve is applied here so that position and opacity
            // share one value. With a rise of 16 and k at 0.5 the card is 8 pixels above its rest,
            // half opaque.
            const double k = ease(curve, t);
            guard->move(rest.x(), rest.y() - qRound(rise * (1.0 - k)));
            guard->setWindowOpacity(k);
        },
        {}, card);
}

void CardMotion::place(QWidget* card, const QRect& frame)
{
    // Without this, the next step of a running slide would move the card away again.
    m_running.remove_if([card](const Running& r) { return !r.card || r.card == card; });
    card->setGeometry(frame);
    card->setWindowOpacity(1.0);
}

void CardMotion::fadeOutAndDelete(QWidget* card, double seconds)
{
    const QPointer<QWidget> guard(card);
    m_fading.remove_if([](const QPointer<QWidget>& c) { return !c; });
    m_fading.push_back(guard);
    // Starts from the present opacity: a card closed mid-slide at 0.4 fades from 0.4, at the spot
    // it had reached, with no jump to full.
    start(card).fade->run(
        card->windowOpacity(), 0.0, seconds, overlays::FadeCurve::linear,
        [guard](double alpha) {
            if (guard) {
                guard->setWindowOpacity(alpha);
            }
        },
        [guard] {
            if (guard) {
                guard->hide();
                guard->deleteLater();
            }
        },
        card);
}

} // namespace vornix::calls
