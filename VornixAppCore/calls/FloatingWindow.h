#pragma once
// How the call cards float: frameless windows kept above others that never take focus, and the
// X11 window type the window manager reads to keep a notification above full-screen windows.
class QWidget;

namespace vornix::calls {

enum class FloatingKind {
    notification, // the incoming-call card and its reply list: never focused, above full-screen windows
    prompt,       // the host's prompt cards: floating, may take focus for keys, shown without activating
};

// Sets the flags and attributes; call before the window is first shown. `cardRadius` is the
// radius of the rounded card the window paints (its shape where no compositing manager runs).
void makeFloating(QWidget* window, FloatingKind kind, double cardRadius = 16);

} // namespace vornix::calls
