/*
 * Decides where viewer input goes, without touching a widget or the network: callers pass in
 * phases, wire flags, strokes and rectangles and act on the returned value. The functions keep no
 * state; only DrawingModes remembers something between calls, namely whether drawing is on and
 * whether it is locked. The control button and the forwarding of input both derive from
 * lookForPhase(), so they cannot disagree about a phase. The two point conversions share
 * pictureOf() and differ only in how they treat points outside it.
 */
#include "VornixAppCore/viewer/ViewerInputRules.h"

#include "Platform/KeyPositions.h"

#include <algorithm>

namespace vornix::viewer {

namespace wf = platform::wireflag;
using callflow::ViewerControlPhase;
using collaboration::ViewerControlButton;

ControlPhaseLook lookForPhase(ViewerControlPhase phase)
{
    switch (phase) {
    case ViewerControlPhase::idle: return {ViewerControlButton::takeControl, false};
    // Input is already forwarded in this phase although the button still offers to cancel; pending
    // shows the same button but forwards nothing.
    case ViewerControlPhase::requested: return {ViewerControlButton::cancelRequest, true};
    case ViewerControlPhase::pending: return {ViewerControlButton::cancelRequest, false};
    case ViewerControlPhase::assumed:
    case ViewerControlPhase::controlling: return {ViewerControlButton::stopControlling, true};
    }
    // A value outside the listed phases ends here and gets the struct's defaults: the take-control
    // button and no forwarding.
    return {};
}

bool forwardsInput(ViewerControlPhase phase)
{
    return lookForPhase(phase).forwardsInput;
}

collaboration::ViewerControlEvent controlToggleEvent(ViewerControlPhase phase)
{
    if (phase == ViewerControlPhase::idle) {
        return collaboration::viewercontrol::TakeControl{};
    }
    return collaboration::viewercontrol::Stop{};
}

std::optional<WindowAction> windowActionFor(uint16_t wireKey, uint64_t wireFlags)
{
    // Wire key positions of the letters and digits used here.
    constexpr uint16_t keyS = 1, keyD = 2, keyF = 3, keyH = 4, keyZ = 6, keyV = 9, keyB = 11, key0 = 29;
    const uint64_t mods = wireFlags & (wf::command | wf::shift | wf::control | wf::option);
    if (mods & wf::command) {
        // Command with Shift has a table of its own and does not fall back to the plain one:
        // Command+Shift+S returns none instead of toggling the filter.
        if (mods & wf::shift) {
            switch (wireKey) {
            case keyF: return WindowAction::sendFile;
            case keyH: return WindowAction::toggleHistory;
            case keyV: return WindowAction::toggleWebcam;
            case keyB: return WindowAction::toggleBlur;
            default: return std::nullopt;
            }
        }
        switch (wireKey) {
        case keyS: return WindowAction::toggleFilter;
        case keyD: return WindowAction::toggleStats;
        case keyZ: return WindowAction::undo;
        case key0: return WindowAction::fit;
        default: return std::nullopt;
        }
    }
    // Both Command branches have returned by now, so Escape counts with Shift, Control or Option
    // held, but not with Command.
    if (wireKey == platform::wirekey::escape) {
        return WindowAction::escape;
    }
    return std::nullopt;
}

bool InkUndoTarget::isHostAction(const collaboration::InputEvent& event)
{
    using E = collaboration::InputEvent;
    if (std::holds_alternative<E::InsertText>(event.value) || std::holds_alternative<E::MouseDown>(event.value)) {
        return true;
    }
    if (const auto* key = std::get_if<E::KeyDown>(&event.value)) {
        return key->keyCode < 54 || key->keyCode > 63; // the modifier keys act on nothing
    }
    return false;
}

bool undoGoesToInk(bool controlling, bool drawing, const std::vector<collaboration::StrokeSnapshot>& strokes,
                   const InkUndoTarget& target,
                   const std::function<double(const collaboration::StrokeSnapshot&)>& opacity)
{
    if (!controlling) {
        return drawing;
    }
    if (strokes.empty()) {
        return false;
    }
    // Only the last stroke is looked at: if it belongs to someone else, undo goes to the host even
    // when an own stroke lies just before it. With the last host action at 10.0, an own stroke
    // finished at 12.0 is undone as ink; a key typed at 13.0 turns undo back to the host. Equal
    // times also go to the host, as does a missing opacity function.
    const auto& last = strokes.back();
    return last.isLocal && last.finished && last.finishedAt && *last.finishedAt > target.lastHostActionAt && opacity
           && opacity(last) > 0;
}

DrawingModes::Change DrawingModes::toggleLocked(uint64_t currentFlags, bool strokeInProgress)
{
    m_locked = !m_locked;
    const bool alt = (currentFlags & wf::option) != 0;
    m_drawing = m_locked || alt;
    Change change;
    change.drawing = m_drawing;
    change.momentary = alt && !m_locked;
    // Unlocking ends the stroke even if drawing goes on. With the lock on, Alt held and a stroke
    // in progress, the press gives drawing true, momentary true and endStroke true.
    change.endStroke = !m_locked && strokeInProgress;
    return change;
}

// Compares Alt with the remembered state, so repeated flags with Alt still held return none. While
// locked, m_drawing is already true and neither branch applies: pressing or releasing Alt then
// changes nothing.
std::optional<DrawingModes::Change> DrawingModes::flagsChanged(uint64_t wireFlags)
{
    const bool alt = (wireFlags & wf::option) != 0;
    if (!alt && m_drawing && !m_locked) {
        m_drawing = false;
        return Change{false, false, false, false};
    }
    if (alt && !m_drawing) {
        m_drawing = true;
        // Control is read only at the step into drawing; pressing it later, with Alt already down,
        // reports nothing.
        return Change{true, true, (wireFlags & wf::control) != 0, false};
    }
    return std::nullopt;
}

namespace {
QRectF pictureOf(const QRectF& videoRect, const QRectF& bounds)
{
    return videoRect.isEmpty() ? bounds : videoRect;
}
} // namespace

std::optional<QPointF> videoFraction(const QPointF& point, const QRectF& videoRect, const QRectF& bounds)
{
    const QRectF r = pictureOf(videoRect, bounds);
    // The view itself can have no size either; this keeps the divisions below from dividing by
    // zero.
    if (r.width() <= 0 || r.height() <= 0) {
        return std::nullopt;
    }
    const double x = (point.x() - r.left()) / r.width();
    const double y = (point.y() - r.top()) / r.height();
    // Both edges belong to the picture. With left 100 and width 800, x 500 gives 0.5, while x 50
    // gives -0.0625 and so none; clampedFraction() turns the latter into 0.
    if (x < 0 || x > 1 || y < 0 || y > 1) {
        return std::nullopt;
    }
    return QPointF(x, y);
}

QPointF clampedFraction(const QPointF& point, const QRectF& videoRect, const QRectF& bounds)
{
    const QRectF r = pictureOf(videoRect, bounds);
    if (r.width() <= 0 || r.height() <= 0) {
        // This result has no empty state, so a picture without size yields the top left corner.
        return {0, 0};
    }
    return {std::clamp((point.x() - r.left()) / r.width(), 0.0, 1.0),
            std::clamp((point.y() - r.top()) / r.height(), 0.0, 1.0)};
}

} // namespace vornix::viewer
