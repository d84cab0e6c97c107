#pragma once
// The viewer's keys as the wire names them: the physical key's position code and the modifier
// word. Positions come from the key's native scan code (a Linux input code + 8 under X11); where
// the platform gives none (an off-screen or synthesised event) the Qt key stands in through a US
// layout table. Modifiers map by position: Super -> Command, Ctrl -> Control, Alt -> Option.
#include <QKeyEvent>

#include <cstdint>
#include <optional>
#include <set>

namespace vornix::appcore {

// The wire key of a key event; nothing for keys the wire has no code for.
std::optional<uint16_t> wireKeyOf(int qtKey, quint32 nativeScanCode);

// The wire modifier word of Qt's modifiers, with the side bits of the modifier keys held.
uint64_t wireFlagsOf(Qt::KeyboardModifiers modifiers, const std::set<uint16_t>& heldModifierKeys);

// Dead keys start a composition: they type nothing by themselves.
bool isDeadKey(int qtKey);

} // namespace vornix::appcore
