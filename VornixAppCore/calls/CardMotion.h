#pragma once
// How the floating call cards come and go: a card slides a few pixels down into place while it
// fades in, and fades out before it is deleted. Stepped on the clock seam, so the ends are the same
// under a manual clock as in real time. Without a compositing manager the fades do not show; the
// moves and the timings stay.
//
// Main thread only. Cards still fading out are deleted with the motion.
#include "VornixAppCore/overlays/ClockFade.h"

#include "Platform/Clock.h"

#include <QPointer>
#include <QRect>

#include <list>
#include <memory>

class QWidget;

namespace vornix::calls {

class CardMotion {
public:
    enum class Curve {
        softStop, // fast start, soft stop: the cards
        easeOut,  // the reply list
    };

    explicit CardMotion(platform::Clock& clock);
    ~CardMotion();
    CardMotion(const CardMotion&) = delete;
    CardMotion& operator=(const CardMotion&) = delete;

    // Shows `card` `rise` pixels above `frame` and moves it down into place while it fades in.
    void slideIn(QWidget* card, const QRect& frame, double seconds, double rise, Curve curve);
    // Puts `card` at rest at `frame` at once, fully shown: a slide of that card under way ends there.
    void place(QWidget* card, const QRect& frame);
    // Fades `card` out, then hides and deletes it. A slide of that card stops.
    void fadeOutAndDelete(QWidget* card, double seconds);

    static double ease(Curve curve, double t);

private:
    struct Running {
        QPointer<QWidget> card;
        std::unique_ptr<overlays::ClockFade> fade;
    };
    Running& start(QWidget* card);

    platform::Clock& m_clock;
    std::list<Running> m_running; // slides and fades, one per card
    std::list<QPointer<QWidget>> m_fading;
};

} // namespace vornix::calls
