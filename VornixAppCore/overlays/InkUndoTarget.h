#pragma once
// Decides where the viewer's undo goes while its input reaches the host: the viewer's own newest
// stroke is undone only when it ended after the viewer last acted on the host and is still showing;
// otherwise the key goes to the host.
#include "VornixCore/collaboration/InkStroke.h"
#include "VornixCore/collaboration/InputEvent.h"

#include <limits>

namespace vornix::overlays {

struct InkUndoTarget {
    // Absolute time of the viewer's last input that acted on the host.
    double lastHostActionAt = -std::numeric_limits<double>::infinity();

    // Key presses other than modifiers, text and mouse presses act on the host; moves, releases,
    // drags and scrolls do not.
    static bool isHostAction(const collaboration::InputEvent& event);
    // Whether undo takes back `newest` (the newest stroke) rather than going to the host.
    bool undoesInk(const collaboration::StrokeSnapshot& newest, double fadeOpacity) const;
};

} // namespace vornix::overlays
