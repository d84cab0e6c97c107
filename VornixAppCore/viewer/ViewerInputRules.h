#pragma once
// The viewer window's decisions about input, as plain functions and small values: how a remote
// control phase shows on the control button and whether input goes to the host, which key goes
// where (the window's own shortcuts, the undo key between ink and host, Escape), the drawing modes,
// and the conversion of a point over the video into a fraction of the shared screen.
//
// Keys are the wire's positions and flags: the Command flag is Super here, Option is Alt.
#include "VornixCore/callflow/ControlStanding.h"
#include "VornixCore/collaboration/InkStroke.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace vornix::viewer {

// ---- remote control ----
struct ControlPhaseLook {
    collaboration::ViewerControlButton button = collaboration::ViewerControlButton::takeControl;
    bool forwardsInput = false;
    bool operator==(const ControlPhaseLook&) const = default;
};
ControlPhaseLook lookForPhase(callflow::ViewerControlPhase phase);
// The phases in which the viewer's input goes to the host.
bool forwardsInput(callflow::ViewerControlPhase phase);
// The control button's press: take control when idle, else stop.
collaboration::ViewerControlEvent controlToggleEvent(callflow::ViewerControlPhase phase);

// ---- keys ----
// What a key-down with the window's own meaning does; none: it goes on as input.
enum class WindowAction {
    toggleFilter,  // S
    toggleStats,   // D
    undo,          // Z: ink or host, see undoGoesToInk
    fit,           // 0
    sendFile,      // Shift F
    toggleHistory, // Shift H
    toggleWebcam,  // Shift V
    toggleBlur,    // Shift B
    escape,        // leave full screen, else clear the ink
};
std::optional<WindowAction> windowActionFor(uint16_t wireKey, uint64_t wireFlags);

// The viewer's last input that acted on the host, which decides where the undo key goes.
struct InkUndoTarget {
    double lastHostActionAt = -std::numeric_limits<double>::infinity();
    // Presses, typed keys other than modifiers, and committed text act on the host.
    static bool isHostAction(const collaboration::InputEvent& event);
};

// Whether the undo key undoes the viewer's newest stroke (else it goes to the host). Not
// controlling: only while drawing. Controlling: only when the newest stroke is this viewer's own,
// finished after the last host action and still visible.
bool undoGoesToInk(bool controlling, bool drawing, const std::vector<collaboration::StrokeSnapshot>& strokes,
                   const InkUndoTarget& target,
                   const std::function<double(const collaboration::StrokeSnapshot&)>& opacity);

// ---- drawing modes ----
// Locked by the draw button; momentary while Alt (the Option flag) is held and not locked.
class DrawingModes {
public:
    struct Change {
        bool drawing = false;        // pointer drags draw now
        bool momentary = false;      // the toolbar's momentary look
        bool showLaserToast = false; // entered momentary drawing with Control held
        bool endStroke = false;      // the locked mode went off mid-stroke
    };

    bool isDrawing() const { return m_drawing; }
    bool isLocked() const { return m_locked; }

    Change toggleLocked(uint64_t currentFlags, bool strokeInProgress);
    // None when nothing changes.
    std::optional<Change> flagsChanged(uint64_t wireFlags);

private:
    bool m_drawing = false;
    bool m_locked = false;
};

// ---- positions ----
// A point over the view as a fraction of the video rectangle (the whole view when it is empty), y
// from the top; none outside it. `clampedFraction` puts a point outside on the nearest edge.
std::optional<QPointF> videoFraction(const QPointF& point, const QRectF& videoRect, const QRectF& bounds);
QPointF clampedFraction(const QPointF& point, const QRectF& videoRect, const QRectF& bounds);

} // namespace vornix::viewer
