/*
 * Turns pointer, key, text and scroll input into records for the platform injector, and leaves to
 * its callers what is posted and when. A normalised position first becomes a display point through
 * denormalizePoint, the button and phase tables supply the platform's values, and the post methods
 * fill a record and hand it over. The frame and the tracker pointer each sit behind a lock of
 * their own and the post counter is atomic, since calls can come from two threads.
 */
#include "VornixCore/collaboration/InputPoster.h"

#include "VornixCore/collaboration/CursorTracker.h"

#include "Platform/Log.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vornix::collaboration {

using platform::Log;
namespace mousetype = platform::mousetype;

InputPoster::InputPoster(const QRect& displayFrame, std::shared_ptr<platform::InputInjector> injector)
    : m_injector(std::move(injector))
    , m_displayFrame(displayFrame)
{
}

void InputPoster::updateDisplayFrame(const QRect& frame)
{
    std::lock_guard lock(m_frameLock);
    m_displayFrame = frame;
}

QRect InputPoster::displayFrame() const
{
    std::lock_guard lock(m_frameLock);
    return m_displayFrame;
}

QPointF InputPoster::denormalizePoint(double x, double y) const
{
    // One copy of the frame serves both axes, so an update from another thread cannot pair the old
    // x with the new height.
    const QRect frame = displayFrame();
    auto axis = [](double v, int origin, int size) {
        const double clamped = std::clamp(v, 0.0, 1.0);
        // The last pixel inside the frame. With origin 1920 and width 1280, 0.5 gives 2560, while
        // 1.0 gives 3200 and is cut to 3199. A width of 0 counts as 1 here, so each fraction lands
        // on the origin.
        const double last = origin + std::max(size, 1) - 1;
        return std::min(origin + clamped * size, last);
    };
    return {axis(x, frame.x(), frame.width()), axis(y, frame.y(), frame.height())};
}

int InputPoster::pressType(InputEvent::MouseButton button)
{
    switch (button) {
    case InputEvent::MouseButton::left: return mousetype::leftDown;
    case InputEvent::MouseButton::right: return mousetype::rightDown;
    case InputEvent::MouseButton::other: return mousetype::otherDown;
    }
    // Reached only by a value outside the named cases, which then counts as the left button.
    return mousetype::leftDown;
}

int InputPoster::releaseType(InputEvent::MouseButton button)
{
    switch (button) {
    case InputEvent::MouseButton::left: return mousetype::leftUp;
    case InputEvent::MouseButton::right: return mousetype::rightUp;
    case InputEvent::MouseButton::other: return mousetype::otherUp;
    }
    return mousetype::leftUp;
}

int InputPoster::dragType(InputEvent::MouseButton button)
{
    switch (button) {
    case InputEvent::MouseButton::left: return mousetype::leftDragged;
    case InputEvent::MouseButton::right: return mousetype::rightDragged;
    case InputEvent::MouseButton::other: return mousetype::otherDragged;
    }
    return mousetype::leftDragged;
}

std::optional<int> InputPoster::phaseValue(InputEvent::ScrollPhase phase)
{
    switch (phase) {
    // No phase leaves the field of the scroll record empty, instead of sending a number for it.
    case InputEvent::ScrollPhase::none: return std::nullopt;
    case InputEvent::ScrollPhase::began: return platform::scrollphase::began;
    case InputEvent::ScrollPhase::changed: return platform::scrollphase::changed;
    case InputEvent::ScrollPhase::ended: return platform::scrollphase::ended;
    case InputEvent::ScrollPhase::cancelled: return platform::scrollphase::cancelled;
    case InputEvent::ScrollPhase::mayBegin: return platform::scrollphase::mayBegin;
    }
    return std::nullopt;
}

QString InputPoster::formatPoint(QPointF point)
{
    auto number = [](double v) {
        // Whole values below 1e15 print with one decimal, so 640 reads "640.0". The rest take the
        // shortest text that reads back as the same double, so 12.25 stays "12.25".
        if (std::isfinite(v) && v == std::trunc(v) && std::abs(v) < 1e15) {
            return QString::number(v, 'f', 1);
        }
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
        // to_chars writes no terminating zero, so the length has to come from the end pointer it
        // returns.
        return QString::fromLatin1(buffer, int(result.ptr - buffer));
    };
    return QStringLiteral("(") + number(point.x()) + QStringLiteral(", ") + number(point.y()) + QStringLiteral(")");
}

void InputPoster::countedMousePost(int type, QPointF point, InputEvent::MouseButton button,
                                   std::optional<int64_t> clickState, uint64_t modifiers)
{
    platform::MousePost post;
    post.type = type;
    post.point = point;
    post.button = static_cast<int>(button);
    post.clickState = clickState;
    // Zero modifiers leave the flags unset here, unlike postKey, which sets them even to 0.
    if (modifiers != 0) {
        post.flags = modifiers;
    }
    const bool made = m_injector->post(post);
    // Refused posts count too. The number comes from the atomic increment itself, so two threads
    // posting at once never share one.
    const uint64_t count = ++m_postedEventCount;
    if (count <= 3) {
        if (made) {
            Log::print(QStringLiteral("[InputSim] Posted event #%1 type=%2 at %3")
                           .arg(count)
                           .arg(type)
                           .arg(formatPoint(point)));
        } else {
            Log::print(QStringLiteral("[InputSim] CGEvent creation FAILED for type=%1 at %2")
                           .arg(type)
                           .arg(formatPoint(point)));
        }
    }
}

void InputPoster::postKey(uint16_t keyCode, bool down, uint64_t modifiers)
{
    platform::KeyPost post;
    post.keyCode = keyCode;
    post.down = down;
    post.flags = modifiers;
    if (!m_injector->post(post)) {
        // Which key was refused stays out of the log: it would spell what the peer typed.
        Log::print(QStringLiteral("[InputSim] CGEvent creation FAILED for a key event down=%1")
                       .arg(down ? QStringLiteral("true") : QStringLiteral("false")));
    }
}

void InputPoster::typeText(const QString& text)
{
    // Splitting at grapheme boundaries keeps a letter and its combining accent, or a surrogate
    // pair, together in one key post.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    int typed = 0;
    while (typed < maxTypedCharacters) {
        const qsizetype end = graphemes.toNextBoundary();
        // The finder returns -1 once no boundary is left, which also ends the loop at once for
        // empty text.
        if (end < 0 || end <= start) {
            break;
        }
        platform::KeyPost post;
        post.keyCode = 0;
        post.text = text.mid(start, end - start);
        post.down = true;
        // The release follows only an accepted press, and reuses the record so that it carries the
        // same text.
        if (m_injector->post(post)) {
            post.down = false;
            m_injector->post(post);
        }
        start = end;
        ++typed;
    }
}

void InputPoster::postScrollWheel(const InputEvent::Scroll& scroll)
{
    auto wheel = [](double delta) -> int32_t {
        // NaN would pass through the clamp, and converting it to an integer is undefined, so
        // non-finite deltas become 0 first. Finite ones are limited and cut toward zero: 2.9 gives
        // 2, -2.9 gives -2, 25000 gives 10000.
        if (!std::isfinite(delta)) {
            return 0;
        }
        return static_cast<int32_t>(
            std::trunc(std::clamp(delta, -InputEvent::maxScrollDelta, InputEvent::maxScrollDelta)));
    };
    platform::ScrollPost post;
    // The first wheel is the vertical one, so deltaY comes before deltaX.
    post.wheel1 = wheel(scroll.deltaY);
    post.wheel2 = wheel(scroll.deltaX);
    post.pixelUnits = scroll.isPrecise;
    if (scroll.modifiers != 0) {
        post.flags = scroll.modifiers;
    }
    post.phase = phaseValue(scroll.phase);
    post.momentumPhase = phaseValue(scroll.momentumPhase);
    m_injector->post(post);
}

void InputPoster::warp(QPointF point)
{
    m_injector->warp(point);
}

void InputPoster::reassociate()
{
    m_injector->reassociate();
}

std::optional<QPointF> InputPoster::pointerLocation()
{
    return m_injector->pointerLocation();
}

void InputPoster::setCursorTracker(CursorTracker* tracker)
{
    std::lock_guard lock(m_trackerLock);
    m_tracker = tracker;
}

void InputPoster::setTrackerSuppressed(bool suppressed)
{
    // The lock is held across the call, so setCursorTracker(nullptr) cannot return while the old
    // tracker is still being used here.
    std::lock_guard lock(m_trackerLock);
    if (m_tracker != nullptr) {
        m_tracker->setSuppressed(suppressed);
    }
}

} // namespace vornix::collaboration
