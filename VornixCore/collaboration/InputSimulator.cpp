/*
 * Takes a remote peer's events from arrival to injection and undoes whatever they leave pressed.
 * handleEvent sanitises an event, records it in the held-input tracker, then either posts it at
 * once or queues it for the lent pointer, depending on the independent flag. The release methods
 * take the held keys and buttons out of that same tracker and post their releases along the
 * matching route, so on the queue they run after events queued earlier. The state sits in a shared
 * Core, which each queued job keeps alive.
 */
#include "VornixCore/collaboration/InputSimulator.h"

#include "Platform/Log.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/media/stats/FrameTrace.h"

namespace vornix::collaboration {

using platform::Log;

namespace {

// Gives the phase as a word for the scroll log line; the posted value comes from
// InputPoster::phaseValue.
const char* phaseName(InputEvent::ScrollPhase phase)
{
    switch (phase) {
    case InputEvent::ScrollPhase::none: return "none";
    case InputEvent::ScrollPhase::began: return "began";
    case InputEvent::ScrollPhase::changed: return "changed";
    case InputEvent::ScrollPhase::ended: return "ended";
    case InputEvent::ScrollPhase::cancelled: return "cancelled";
    case InputEvent::ScrollPhase::mayBegin: return "mayBegin";
    }
    return "none";
}

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The lent pointer is given the poster here, so the poster has to be declared before it in Core
// and is built first.
InputSimulator::Core::Core(const QRect& frame, std::shared_ptr<platform::InputInjector> injector, platform::Clock& c)
    : poster(frame, std::move(injector))
    , lent(poster, c)
    , clock(c)
{
}

InputSimulator::InputSimulator(const QRect& displayFrame, std::shared_ptr<platform::InputInjector> injector,
                               platform::Clock& clock)
    : m_core(std::make_shared<Core>(displayFrame, std::move(injector), clock))
    , m_queue(std::make_unique<platform::SerialQueue>(QStringLiteral("app.vornix.input")))
{
    // Runs on the queue, from a job that holds the core; the timer itself holds it weakly and dies
    // with the queue.
    std::weak_ptr<Core> weak = m_core;
    // A plain pointer is enough for the timer code, which runs on this queue, and it stays usable
    // while the queue's destructor runs the remaining jobs. By then m_queue itself no longer gives
    // access to it.
    platform::SerialQueue* queue = m_queue.get();
    // A shared pointer in this callback would make Core own itself through lent, and it would
    // never be freed.
    m_core->lent.armHoldTimer = [weak, queue](int token) {
        const auto core = weak.lock();
        if (!core) {
            return;
        }
        core->clock.post(
            platform::fromSeconds(RemoteClickPlanner::holdWindow),
            [weak, queue, token] {
                const auto alive = weak.lock();
                // The planner is worked on the input queue, so an expiry arriving anywhere else is
                // ignored. The token returns unchanged, so the planner can tell which hold the
                // timer was armed for.
                if (!alive || !queue->isCurrent()) {
                    return;
                }
                alive->lent.execute(alive->lent.planner().holdExpired(token, alive->lent.homeReader()));
            },
            queue->context());
    };
}

// Places the display at the origin, so 1920 by 1080 maps the fractions (0.5, 0.5) to (960, 540). A
// display elsewhere on the desktop needs the QRect constructor or updateDisplayFrame.
InputSimulator::InputSimulator(int screenWidth, int screenHeight, std::shared_ptr<platform::InputInjector> injector,
                               platform::Clock& clock)
    : InputSimulator(QRect(0, 0, screenWidth, screenHeight), std::move(injector), clock)
{
}

// Defined here because the header only forward-declares SerialQueue, and deleting it through the
// unique_ptr needs the full type.
InputSimulator::~InputSimulator()
{
    // Runs the queued events and release jobs, then joins; hold timers die with the queue.
    m_queue.reset();
}

void InputSimulator::handleEvent(const InputEvent& received, const QString& peerId)
{
    // Sanitising comes before tracking, so a dropped press is never remembered as held.
    const auto event = received.sanitized();
    if (!event) {
        const uint64_t count = ++m_core->droppedEventCount;
        // Logs drops 1, 2 and 3, then each hundredth, so a stream of bad events cannot flood the
        // log.
        if (count < 4 || count % 100 == 0) {
            Log::text(
                QStringLiteral("[Input] dropped event #%1 with a non-finite value from %2").arg(count).arg(peerId));
        }
        return;
    }
    // Tracking happens on the caller's thread before anything is posted or queued, so a release
    // call made right after this one already finds the press.
    const bool isRepeat = m_core->held.track(*event, peerId);
    if (isRepeat) {
        // The display server repeats the key it holds down; posting the repeat would double it.
        return;
    }
    if (m_core->independent.load()) {
        // Moves skip the queue and go out as the clamped fractions, not as display points, so they
        // can overtake presses still waiting there.
        if (const auto* move = std::get_if<InputEvent::MouseMove>(&event->value)) {
            onRemoteCursorMove(move->x, move->y);
            return;
        }
        std::shared_ptr<Core> core = m_core;
        // The job owns copies of the event and the peer id and shares the core, since the caller's
        // references may be gone when it runs.
        m_queue->async([core, e = *event, peerId] { core->postIndependent(e, peerId); });
        return;
    }
    m_core->postDirect(*event);
    if (std::holds_alternative<InputEvent::MouseDown>(event->value)) {
        media::frametrace::inputMark("hostPressInjected");
    }
}

void InputSimulator::Core::postDirect(const InputEvent& event)
{
    using B = InputEvent::MouseButton;
    // The branches are chosen at compile time for each case of the variant. The last one is for
    // Scroll alone: a new case without its own branch would reach scroll() and fail to compile.
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, InputEvent::MouseMove>) {
                poster.countedMousePost(platform::mousetype::moved, poster.denormalizePoint(e.x, e.y), B::left,
                                        std::nullopt, e.modifiers);
            } else if constexpr (std::is_same_v<T, InputEvent::MouseDown> || std::is_same_v<T, InputEvent::MouseUp>) {
                const int type = std::is_same_v<T, InputEvent::MouseDown> ? InputPoster::pressType(e.button)
                                                                          : InputPoster::releaseType(e.button);
                poster.countedMousePost(type, poster.denormalizePoint(e.x, e.y), e.button,
                                        e.clickCount > 0 ? std::optional<int64_t>(e.clickCount) : std::nullopt,
                                        e.modifiers);
            } else if constexpr (std::is_same_v<T, InputEvent::MouseDrag>) {
                poster.countedMousePost(InputPoster::dragType(e.button), poster.denormalizePoint(e.x, e.y), e.button,
                                        std::nullopt, e.modifiers);
            } else if constexpr (std::is_same_v<T, InputEvent::KeyDown>) {
                poster.postKey(e.keyCode, true, e.modifiers);
            } else if constexpr (std::is_same_v<T, InputEvent::KeyUp>) {
                poster.postKey(e.keyCode, false, e.modifiers);
            } else if constexpr (std::is_same_v<T, InputEvent::InsertText>) {
                poster.typeText(e.text);
            } else {
                scroll(e, false);
            }
        },
        event.value);
}

void InputSimulator::Core::postIndependent(const InputEvent& event, const QString& peer)
{
    // The same home reader goes to whichever planner call this event makes. The planner returns
    // the steps and lent.execute carries them out, so both belong on the input queue.
    const auto home = lent.homeReader();
    auto& planner = lent.planner();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, InputEvent::MouseMove>) {
                // Moves are reported, never posted, in this mode.
            } else if constexpr (std::is_same_v<T, InputEvent::MouseDown>) {
                lent.execute(planner.mouseDown(peer, e.button, poster.denormalizePoint(e.x, e.y), e.clickCount,
                                               e.modifiers, home));
                media::frametrace::inputMark("hostPressInjected");
            } else if constexpr (std::is_same_v<T, InputEvent::MouseUp>) {
                lent.execute(planner.mouseUp(peer, e.button, poster.denormalizePoint(e.x, e.y), e.clickCount,
                                             e.modifiers, home));
            } else if constexpr (std::is_same_v<T, InputEvent::MouseDrag>) {
                lent.execute(planner.mouseDrag(peer, e.button, poster.denormalizePoint(e.x, e.y), e.modifiers, home));
            } else {
                // A held press is always posted before any scroll, key or text that follows it.
                lent.execute(planner.flush(home));
                if constexpr (std::is_same_v<T, InputEvent::Scroll>) {
                    scroll(e, true);
                } else if constexpr (std::is_same_v<T, InputEvent::KeyDown>) {
                    poster.postKey(e.keyCode, true, e.modifiers);
                } else if constexpr (std::is_same_v<T, InputEvent::KeyUp>) {
                    poster.postKey(e.keyCode, false, e.modifiers);
                } else {
                    poster.typeText(e.text);
                }
            }
        },
        event.value);
}

void InputSimulator::Core::scroll(const InputEvent::Scroll& s, bool independentMode)
{
    const QPointF target = poster.denormalizePoint(s.x, s.y);
    const uint64_t count = ++scrollLogCount;
    // Logs scrolls 1, 2 and 3, then 30, 60 and so on. The pointer is looked up only for those, and
    // (0, 0) stands in when its location is unknown.
    if (count < 4 || count % 30 == 0) {
        const QPointF cursor = poster.pointerLocation().value_or(QPointF(0, 0));
        Log::text(QStringLiteral("[Input] scroll #%1 target=(%2,%3) hostCursor=(%4,%5) dY=%6 independent=%7 phase=%8")
                      .arg(count)
                      .arg(target.x(), 0, 'f', 0)
                      .arg(target.y(), 0, 'f', 0)
                      .arg(cursor.x(), 0, 'f', 0)
                      .arg(cursor.y(), 0, 'f', 0)
                      .arg(s.deltaY, 0, 'f', 1)
                      .arg(boolText(independentMode), QLatin1String(phaseName(s.phase))));
    }
    if (independentMode) {
        lent.postScrollPreservingCursor(target, s);
        return;
    }
    // The wheel record is given no position, so the pointer must be moved to the target first or
    // the scroll would land wherever the pointer was. This move counts as a posted event; the
    // wheel does not.
    poster.countedMousePost(platform::mousetype::moved, target, InputEvent::MouseButton::left, std::nullopt, 0);
    poster.postScrollWheel(s);
}

void InputSimulator::Core::postReleases(const HeldInputTracker::Releasable& taken, bool independentMode)
{
    // Keys are released in both modes, with flags 0 so that no modifier goes along with the
    // release.
    for (const uint16_t key : taken.keys) {
        poster.postKey(key, false, 0);
    }
    if (independentMode || taken.buttons.empty()) {
        return; // the planner's release already gave back what the lent pointer held
    }
    const QRect frame = poster.displayFrame();
    // Releasing at the pointer's present place avoids a jump. If that is unknown, the centre of
    // the shared display is used: (960, 540) for a 1920 by 1080 frame at the origin.
    const QPointF at = poster.pointerLocation().value_or(QRectF(frame).center());
    for (const auto button : taken.buttons) {
        poster.countedMousePost(InputPoster::releaseType(button), at, button, std::nullopt, 0);
    }
}

void InputSimulator::releaseHeldInput(const QString& peerId)
{
    // Taken at once on the caller's thread, even when the posting is queued, so the job works from
    // what was held at this call and not from later presses.
    const auto taken = m_core->held.takeReleasable(peerId);
    const QString message = QStringLiteral("[Input] Releasing held input for peer %1: %2 key(s), %3 button(s)")
                                .arg(peerId)
                                .arg(taken.keys.size())
                                .arg(taken.buttons.size());
    if (m_core->independent.load()) {
        std::shared_ptr<Core> core = m_core;
        // Queued behind the peer's earlier events, so a press still waiting is posted before its
        // release. The planner is told even when nothing was taken, because it keeps its own state
        // for the lent pointer.
        m_queue->async([core, taken, message, peerId] {
            core->lent.execute(core->lent.planner().release(peerId));
            if (!taken.empty()) {
                Log::text(message);
                core->postReleases(taken, true);
            }
        });
        return;
    }
    if (!taken.empty()) {
        Log::text(message);
        m_core->postReleases(taken, false);
    }
}

void InputSimulator::releaseAllHeldInput()
{
    const auto taken = m_core->held.takeAll();
    const QString message = QStringLiteral("[Input] Releasing stuck input on teardown: %1 key(s), %2 button(s)")
                                .arg(taken.keys.size())
                                .arg(taken.buttons.size());
    if (m_core->independent.load()) {
        std::shared_ptr<Core> core = m_core;
        m_queue->async([core, taken, message] {
            // Passing no peer id asks for a release that is not tied to one peer, to match takeAll
            // above.
            core->lent.execute(core->lent.planner().release(std::nullopt));
            if (!taken.empty()) {
                Log::text(message);
                core->postReleases(taken, true);
            }
        });
        return;
    }
    if (!taken.empty()) {
        Log::text(message);
        m_core->postReleases(taken, false);
    }
}

void InputSimulator::drain()
{
    // An empty job that is waited for marks the point where all earlier ones are done. Called from
    // the queue itself, it would wait for a job that cannot start until the current one ends, so
    // that case returns at once.
    if (!m_queue->isCurrent()) {
        m_queue->sync([] {});
    }
}

} // namespace vornix::collaboration
