#pragma once
// Keys travel between peers as the position codes of the keyboard layout the wire was made for
// (0 for the key where A sits on a US keyboard, 36 for Return, 55 for the left Command key...),
// with that layout's modifier-flag word. This table maps them, by key position, onto the Linux
// input codes (evdev) that X keycodes and Qt's native scan codes are built on, both ways and one to
// one. The modifier keys map by position too: Command <-> Super, Control <-> Ctrl, Option <-> Alt,
// Shift <-> Shift.
#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::platform {

namespace wirekey {
// Position codes of the keys the sides look at by name.
inline constexpr uint16_t a = 0;
inline constexpr uint16_t x = 7;
inline constexpr uint16_t c = 8;
inline constexpr uint16_t v = 9;
inline constexpr uint16_t returnKey = 36;
inline constexpr uint16_t tab = 48;
inline constexpr uint16_t space = 49;
inline constexpr uint16_t deleteKey = 51;
inline constexpr uint16_t escape = 53;
inline constexpr uint16_t rightCommand = 54;
inline constexpr uint16_t command = 55;
inline constexpr uint16_t shift = 56;
inline constexpr uint16_t capsLock = 57;
inline constexpr uint16_t option = 58;
inline constexpr uint16_t control = 59;
inline constexpr uint16_t rightShift = 60;
inline constexpr uint16_t rightOption = 61;
inline constexpr uint16_t rightControl = 62;
inline constexpr uint16_t function = 63;
inline constexpr uint16_t leftArrow = 123;
inline constexpr uint16_t rightArrow = 124;
inline constexpr uint16_t downArrow = 125;
inline constexpr uint16_t upArrow = 126;
} // namespace wirekey

// The modifier-flag word on the wire.
namespace wireflag {
inline constexpr uint64_t capsLock = 0x10000;
inline constexpr uint64_t shift = 0x20000;
inline constexpr uint64_t control = 0x40000;
inline constexpr uint64_t option = 0x80000;
inline constexpr uint64_t command = 0x100000;
inline constexpr uint64_t numericPad = 0x200000;
inline constexpr uint64_t help = 0x400000;
inline constexpr uint64_t function = 0x800000;
// The low 16 bits say which side's key is down.
inline constexpr uint64_t leftControlSide = 0x1;
inline constexpr uint64_t leftShiftSide = 0x2;
inline constexpr uint64_t rightShiftSide = 0x4;
inline constexpr uint64_t leftCommandSide = 0x8;
inline constexpr uint64_t rightCommandSide = 0x10;
inline constexpr uint64_t leftOptionSide = 0x20;
inline constexpr uint64_t rightOptionSide = 0x40;
inline constexpr uint64_t rightControlSide = 0x2000;
inline constexpr uint64_t deviceIndependentMask = 0xffff0000;
} // namespace wireflag

// The Linux input code of a wire key; nothing for keys that have none here (the Function key).
std::optional<int> evdevFromWireKey(uint16_t wireKey);
// The wire key of a Linux input code; nothing for keys the wire has no code for.
std::optional<uint16_t> wireKeyFromEvdev(int evdevCode);

// The flag a modifier key's position sets (0 for keys that are no modifier).
uint64_t modifierFlagOfWireKey(uint16_t wireKey);
// The side bit of a modifier key's position (0 for Caps Lock, Function and other keys).
uint64_t sideBitOfWireKey(uint16_t wireKey);

// The modifier keys that stand for each synchronisable flag, left-side key first: Shift,
// Control, Option, Command. Caps Lock is a toggle and Function has no key here, so neither is
// synchronised.
struct FlagKey {
    uint64_t flag;
    uint16_t leftKey;
    uint16_t rightKey;
};
const std::vector<FlagKey>& synchronisedFlagKeys();

} // namespace vornix::platform
