/*
 * Carries out the click planner's plans as posted mouse events and works out where the host user's
 * pointer belongs. A plan made by the planner, with homeReader() as its source for the user's
 * position, goes to execute(), which posts its steps, may remember a restore, writes the log line
 * and then hands on the hold token. The remembered restore feeds back into home(), so a plan made
 * just afterwards can still find the user's own position. Scrolling takes a separate path with its
 * own saved position, kept across a gesture.
 */
#include "VornixCore/collaboration/LentPointer.h"

#include "Platform/Log.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vornix::collaboration {

using Kind = RemoteClickPlanner::Post::Kind;

namespace {

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::warp: return "warp";
    case Kind::moved: return "moved";
    case Kind::down: return "down";
    case Kind::up: return "up";
    case Kind::dragged: return "dragged";
    }
    return "";
}

bool onMainThread()
{
    // Used only for the log line in execute(). With no application object the answer is false.
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

} // namespace

LentPointer::LentPointer(InputPoster& poster, platform::Clock& clock) : m_poster(poster), m_clock(clock) {}

RemoteClickPlanner::Home LentPointer::homeReader()
{
    // The reader captures this object, so it must not outlive it. The position is read when the
    // planner calls it, not when the reader is made.
    return [this] { return home(); };
}

std::optional<QPointF> LentPointer::home()
{
    const auto current = m_poster.pointerLocation();
    if (!current) {
        return std::nullopt;
    }
    // Shortly after a restore the pointer may still read as being at the press point, which must
    // not be taken for the user's own position. After a restore from (500,300) to (100,100), a
    // reading of (500.3,300.4) 0.1 s later is 0.5 away and yields (100,100). At 0.25 s or later
    // the reading itself is returned.
    if (m_lastRestore && m_clock.monotonicSeconds() - m_lastRestore->at < restoreMemorySeconds) {
        const QPointF d = *current - m_lastRestore->target;
        if (std::hypot(d.x(), d.y()) < restoreMemoryDistance) {
            return m_lastRestore->home;
        }
    }
    return current;
}

void LentPointer::execute(const RemoteClickPlanner::Plan& plan)
{
    // Suppression covers the whole run of posts and is lifted after the loop, so an early return
    // added in between would leave it on. Plans without a warp don't touch it.
    const bool warps =
        std::any_of(plan.posts.begin(), plan.posts.end(), [](const auto& p) { return p.kind == Kind::warp; });
    if (warps) {
        m_poster.setTrackerSuppressed(true);
    }
    QStringList steps;
    for (const auto& post : plan.posts) {
        const auto started = std::chrono::steady_clock::now();
        // A count of 0 means the event has no click state, so it is passed as nullopt and not as
        // zero.
        const std::optional<int64_t> clickState =
            post.clickCount > 0 ? std::optional<int64_t>(post.clickCount) : std::nullopt;
        switch (post.kind) {
        case Kind::warp:
            m_poster.warp(post.point);
            m_poster.reassociate();
            break;
        case Kind::moved:
            m_poster.countedMousePost(platform::mousetype::moved, post.point, post.button, clickState, post.modifiers);
            break;
        case Kind::down:
            m_poster.countedMousePost(InputPoster::pressType(post.button), post.point, post.button, clickState,
                                      post.modifiers);
            break;
        case Kind::up:
            m_poster.countedMousePost(InputPoster::releaseType(post.button), post.point, post.button, clickState,
                                      post.modifiers);
            break;
        case Kind::dragged:
            m_poster.countedMousePost(InputPoster::dragType(post.button), post.point, post.button, clickState,
                                      post.modifiers);
            break;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        // Gives each step its own duration, so a click may log as "down 0.1, up 0.1, moved 0.1
        // ms".
        steps << QStringLiteral("%1 %2").arg(QLatin1String(kindName(post.kind))).arg(ms, 0, 'f', 1);
    }
    if (warps) {
        m_poster.setTrackerSuppressed(false);
    }
    // Done after posting, so the restore memory starts when the events are out and not when the
    // plan was made.
    rememberRestore(plan);
    if (plan.note) {
        platform::Log::text(QStringLiteral("[Input] ") + *plan.note + QStringLiteral(" (")
                            + steps.join(QStringLiteral(", ")) + QStringLiteral(" ms; main=")
                            + (onMainThread() ? QStringLiteral("true") : QStringLiteral("false"))
                            + QStringLiteral(")"));
    }
    // The hold time counts from the end of this plan's posts. With no callback set, the token is
    // passed over.
    if (plan.armHoldToken && armHoldTimer) {
        armHoldTimer(*plan.armHoldToken);
    }
}

void LentPointer::rememberRestore(const RemoteClickPlanner::Plan& plan)
{
    // A restore is a plan that pressed in one place, warped to another and finished with a move.
    // Warp to (500,300), down, up, warp to (100,100), moved stores (500,300) as target and
    // (100,100) as home. Plans that don't fit leave the earlier memory as it was.
    const auto firstDown =
        std::find_if(plan.posts.begin(), plan.posts.end(), [](const auto& p) { return p.kind == Kind::down; });
    if (firstDown == plan.posts.end()) {
        return;
    }
    const auto lastWarp =
        std::find_if(plan.posts.rbegin(), plan.posts.rend(), [](const auto& p) { return p.kind == Kind::warp; });
    if (lastWarp == plan.posts.rend()) {
        return;
    }
    if (firstDown->point == lastWarp->point || plan.posts.back().kind != Kind::moved) {
        return;
    }
    m_lastRestore = Restore{firstDown->point, lastWarp->point, m_clock.monotonicSeconds()};
}

void LentPointer::postScrollPreservingCursor(QPointF target, const InputEvent::Scroll& scroll)
{
    const double now = m_clock.monotonicSeconds();
    // The position is read once per gesture, so its events all put the pointer back in the same
    // place. Events at 1.00 s and 1.05 s share one reading; one at 1.20 s comes 0.15 s after the
    // last and reads again.
    if (!m_scrollGestureSavedPosition || now - m_lastScrollTime > scrollGestureGap) {
        m_scrollGestureSavedPosition = m_poster.pointerLocation().value_or(QPointF(0, 0));
    }
    m_lastScrollTime = now;
    m_poster.setTrackerSuppressed(true);
    m_poster.warp(target);
    // The target isn't passed to postScrollWheel, so the warp and this move must come first to
    // bring the pointer there.
    m_poster.countedMousePost(platform::mousetype::moved, target, InputEvent::MouseButton::left, std::nullopt, 0);
    m_poster.postScrollWheel(scroll);
    m_poster.warp(*m_scrollGestureSavedPosition);
    m_poster.setTrackerSuppressed(false);
    // The next event then reads a new position even if it comes within the gap.
    if (scroll.phase == InputEvent::ScrollPhase::ended || scroll.phase == InputEvent::ScrollPhase::cancelled) {
        m_scrollGestureSavedPosition.reset();
    }
}

} // namespace vornix::collaboration
