#pragma once
// The host's side of independent cursor mode: the host user keeps the pointer, and it is borrowed
// only while a remote press, drag or scroll needs it. Executes the click planner's plans, reads
// where the user's pointer is (its home), and scrolls while putting the pointer back after each
// wheel event. Everything here runs on the simulator's input queue only.
#include "VornixCore/collaboration/InputPoster.h"
#include "VornixCore/collaboration/RemoteClickPlanner.h"

#include "Platform/Clock.h"

#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace vornix::collaboration {

class LentPointer {
public:
    // The pointer counts as still at the restore target for this long and this close.
    static constexpr double restoreMemorySeconds = 0.25;
    static constexpr double restoreMemoryDistance = 1.0;
    // Scroll events at most this far apart belong to one gesture.
    static constexpr double scrollGestureGap = 0.1;

    LentPointer(InputPoster& poster, platform::Clock& clock);

    // Called with a plan's hold token; the owner arms the hold timer on the input queue.
    std::function<void(int token)> armHoldTimer;

    RemoteClickPlanner& planner() { return m_planner; }
    // Runs a plan's posts in order, logs its note with the step times, arms its hold timer.
    void execute(const RemoteClickPlanner::Plan& plan);
    // The user's pointer position, or where it was before a remembered restore.
    std::optional<QPointF> home();
    RemoteClickPlanner::Home homeReader();

    void postScrollPreservingCursor(QPointF target, const InputEvent::Scroll& scroll);

private:
    struct Restore {
        QPointF target;
        QPointF home;
        double at = 0;
    };
    void rememberRestore(const RemoteClickPlanner::Plan& plan);

    InputPoster& m_poster;
    platform::Clock& m_clock;
    RemoteClickPlanner m_planner;
    std::optional<Restore> m_lastRestore;
    std::optional<QPointF> m_scrollGestureSavedPosition;
    double m_lastScrollTime = 0;
};

} // namespace vornix::collaboration
