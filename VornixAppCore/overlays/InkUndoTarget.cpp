#include "VornixAppCore/overlays/InkUndoTarget.h"

#include <variant>

namespace vornix::overlays {

namespace {
// Right command, command, shift, caps lock, option, control, right shift, right option, right
// control, function.
bool isModifierKeyCode(uint16_t code)
{
    return code >= 54 && code <= 63;
}
} // namespace

bool InkUndoTarget::isHostAction(const collaboration::InputEvent& event)
{
    using E = collaboration::InputEvent;
    if (std::holds_alternative<E::InsertText>(event.value) || std::holds_alternative<E::MouseDown>(event.value)) {
        return true;
    }
    if (const auto* key = std::get_if<E::KeyDown>(&event.value)) {
        return !isModifierKeyCode(key->keyCode);
    }
    return false;
}

bool InkUndoTarget::undoesInk(const collaboration::StrokeSnapshot& newest, double fadeOpacity) const
{
    return newest.isLocal && newest.finished && newest.finishedAt && *newest.finishedAt > lastHostActionAt
           && fadeOpacity > 0;
}

} // namespace vornix::overlays
