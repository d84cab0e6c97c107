/*
 * Steps a value from one number to another on a timer and hands each result to a callback, and
 * keeps a widget's alpha as a property beside its opacity effect. Progress comes from the clock's
 * monotonic time, not from counting steps, so a late step catches up.
 */
#include "VornixAppCore/overlays/ClockFade.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace vornix::overlays {

namespace {
constexpr const char* alphaProperty = "vornixAlpha";

QEasingCurve bezier(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The curve starts at (0, 0) implicitly and this last point ends it at (1, 1), so progress 0
    // gives 0 and 1 gives 1.
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
} // namespace

double ClockFade::ease(FadeCurve curve, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    static const QEasingCurve in = bezier(0.42, 0, 1, 1);
    static const QEasingCurve out = bezier(0, 0, 0.58, 1);
    static const QEasingCurve inOut = bezier(0.42, 0, 0.58, 1);
    switch (curve) {
    case FadeCurve::linear: return t;
    case FadeCurve::easeIn: return in.valueForProgress(t);
    case FadeCurve::easeOut: return out.valueForProgress(t);
    case FadeCurve::easeInEaseOut: return inOut.valueForProgress(t);
    }
    return t;
}

void ClockFade::run(double from, double to, double seconds, FadeCurve curve, std::function<void(double)> apply,
                    std::function<void()> done, QObject* context)
{
    m_timer.cancel();
    const double start = m_clock.monotonicSeconds();
    if (apply) {
        apply(from);
    }
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, from, to, seconds, curve, start, apply = std::move(apply), done = std::move(done)] {
        // With no duration t is 1, so the first step applies `to` and finishes; run() itself has
        // only applied `from`. For 0 to 1 over 0.15 s on the linear curve, 0.03 s in gives t = 0.2
        // and a value of 0.2.
        const double t = seconds > 0 ? (m_clock.monotonicSeconds() - start) / seconds : 1.0;
        const double k = ease(curve, t);
        if (apply) {
            apply(t >= 1.0 ? to : from + (to - from) * k);
        }
        if (t >= 1.0) {
            // Stopped before done() runs, because done() may start the next fade on this same
            // object; a cancel afterwards would kill that one.
            m_timer.cancel();
            if (done) {
                done();
            }
        }
    };
    m_timer = m_clock.repeating(
        platform::fromSeconds(stepSeconds),
        [step] {
            const auto keep = step; // the timer may drop its callback while this runs
            (*keep)();
        },
        context);
}

void setWidgetAlpha(QWidget* widget, double alpha)
{
    if (!widget) {
        return;
    }
    alpha = std::clamp(alpha, 0.0, 1.0);
    // Stored separately because at 1 the effect is removed, and widgetAlpha() still has to read
    // the value back.
    widget->setProperty(alphaProperty, alpha);
    if (alpha >= 1.0) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

double widgetAlpha(const QWidget* widget)
{
    if (!widget) {
        return 0;
    }
    const QVariant v = widget->property(alphaProperty);
    return v.isValid() ? v.toDouble() : 1.0;
}

} // namespace vornix::overlays
