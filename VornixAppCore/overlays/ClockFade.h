#pragma once
// A value moved from one number to another over a fixed time with a named curve, stepped on the
// clock seam (about 60 steps a second), so fades end in the same state under a manual clock as in
// real time. Also the alpha of a plain widget, kept as an opacity effect.
#include "Platform/Clock.h"

#include <functional>

class QObject;
class QWidget;

namespace vornix::overlays {

enum class FadeCurve { linear, easeIn, easeOut, easeInEaseOut };

class ClockFade {
public:
    static constexpr double stepSeconds = 0.016;

    explicit ClockFade(platform::Clock& clock) : m_clock(clock) {}

    // Cancels a running fade (without its completion) and starts this one: `apply` gets the value
    // at each step and `to` at the end, then `done` runs.
    void run(double from, double to, double seconds, FadeCurve curve, std::function<void(double)> apply,
             std::function<void()> done = {}, QObject* context = nullptr);
    void cancel() { m_timer.cancel(); }
    bool isRunning() const { return m_timer.isActive(); }

    static double ease(FadeCurve curve, double t);

private:
    platform::Clock& m_clock;
    platform::Timer m_timer;
};

// A widget's alpha: 1 removes the effect, anything else draws it through an opacity effect.
void setWidgetAlpha(QWidget* widget, double alpha);
double widgetAlpha(const QWidget* widget);

} // namespace vornix::overlays
