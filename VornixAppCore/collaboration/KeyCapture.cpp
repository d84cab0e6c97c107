/*
 * Translates Qt's keys and modifiers into the wire's key codes and flags. wireKeyOf prefers the
 * physical position given by the scan code and falls back to two tables for a US layout, the first
 * of which turns a shifted symbol into its base key. wireFlagsOf merges Qt's modifiers with the
 * modifier keys the caller tracks as held, and isDeadKey recognises keys that start a composition.
 * The functions keep no state, so what is held must be passed in.
 */
#include "VornixAppCore/collaboration/KeyCapture.h"

#include "Platform/KeyPositions.h"

#include <array>
#include <utility>

namespace vornix::appcore {

namespace {

namespace wk = platform::wirekey;

// Qt keys on a US layout, by the position they sit at.
constexpr std::array<std::pair<int, uint16_t>, 75> kQtKeys = {{
    {Qt::Key_A, 0},
    {Qt::Key_S, 1},
    {Qt::Key_D, 2},
    {Qt::Key_F, 3},
    {Qt::Key_H, 4},
    {Qt::Key_G, 5},
    {Qt::Key_Z, 6},
    {Qt::Key_X, 7},
    {Qt::Key_C, 8},
    {Qt::Key_V, 9},
    {Qt::Key_B, 11},
    {Qt::Key_Q, 12},
    {Qt::Key_W, 13},
    {Qt::Key_E, 14},
    {Qt::Key_R, 15},
    {Qt::Key_Y, 16},
    {Qt::Key_T, 17},
    {Qt::Key_1, 18},
    {Qt::Key_2, 19},
    {Qt::Key_3, 20},
    {Qt::Key_4, 21},
    {Qt::Key_6, 22},
    {Qt::Key_5, 23},
    {Qt::Key_Equal, 24},
    {Qt::Key_9, 25},
    {Qt::Key_7, 26},
    {Qt::Key_Minus, 27},
    {Qt::Key_8, 28},
    {Qt::Key_0, 29},
    {Qt::Key_BracketRight, 30},
    {Qt::Key_O, 31},
    {Qt::Key_U, 32},
    {Qt::Key_BracketLeft, 33},
    {Qt::Key_I, 34},
    {Qt::Key_P, 35},
    {Qt::Key_Return, wk::returnKey},
    {Qt::Key_L, 37},
    {Qt::Key_J, 38},
    {Qt::Key_Apostrophe, 39},
    {Qt::Key_K, 40},
    {Qt::Key_Semicolon, 41},
    {Qt::Key_Backslash, 42},
    {Qt::Key_Comma, 43},
    {Qt::Key_Slash, 44},
    {Qt::Key_N, 45},
    {Qt::Key_M, 46},
    {Qt::Key_Period, 47},
    {Qt::Key_Tab, wk::tab},
    {Qt::Key_Space, wk::space},
    {Qt::Key_QuoteLeft, 50},
    {Qt::Key_Backspace, wk::deleteKey},
    {Qt::Key_Escape, wk::escape},
    {Qt::Key_Meta, wk::command},
    {Qt::Key_Super_L, wk::command},
    {Qt::Key_Super_R, wk::rightCommand},
    {Qt::Key_Shift, wk::shift},
    {Qt::Key_CapsLock, wk::capsLock},
    {Qt::Key_Alt, wk::option},
    {Qt::Key_Control, wk::control},
    {Qt::Key_Enter, 76},
    {Qt::Key_Delete, 117},
    {Qt::Key_Home, 115},
    {Qt::Key_End, 119},
    {Qt::Key_PageUp, 116},
    {Qt::Key_PageDown, 121},
    {Qt::Key_Left, wk::leftArrow},
    {Qt::Key_Right, wk::rightArrow},
    {Qt::Key_Down, wk::downArrow},
    {Qt::Key_Up, wk::upArrow},
    {Qt::Key_F1, 122},
    {Qt::Key_F2, 120},
    {Qt::Key_F3, 99},
    {Qt::Key_F4, 118},
    {Qt::Key_F5, 96},
    {Qt::Key_Insert, 114},
}};

// Shifted symbols sit on the key of their unshifted one.
constexpr std::array<std::pair<int, int>, 21> kShifted = {{
    {Qt::Key_Exclam, Qt::Key_1},
    {Qt::Key_At, Qt::Key_2},
    {Qt::Key_NumberSign, Qt::Key_3},
    {Qt::Key_Dollar, Qt::Key_4},
    {Qt::Key_Percent, Qt::Key_5},
    {Qt::Key_AsciiCircum, Qt::Key_6},
    {Qt::Key_Ampersand, Qt::Key_7},
    {Qt::Key_Asterisk, Qt::Key_8},
    {Qt::Key_ParenLeft, Qt::Key_9},
    {Qt::Key_ParenRight, Qt::Key_0},
    {Qt::Key_Underscore, Qt::Key_Minus},
    {Qt::Key_Plus, Qt::Key_Equal},
    {Qt::Key_BraceLeft, Qt::Key_BracketLeft},
    {Qt::Key_BraceRight, Qt::Key_BracketRight},
    {Qt::Key_Bar, Qt::Key_Backslash},
    {Qt::Key_Colon, Qt::Key_Semicolon},
    {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
    {Qt::Key_Less, Qt::Key_Comma},
    {Qt::Key_Greater, Qt::Key_Period},
    {Qt::Key_Question, Qt::Key_Slash},
    {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
}};

} // namespace

// The scan code comes first because it names the key itself, whereas qtKey depends on the local
// layout. No value means that the key has no position on the wire.
std::optional<uint16_t> wireKeyOf(int qtKey, quint32 nativeScanCode)
{
    // XKB key codes are the evdev codes plus 8, so the A key arrives as 38 and is looked up as 30.
    // Codes up to 8, including the 0 of synthetic events, leave no evdev key and go to the tables.
    if (nativeScanCode > 8) {
        if (const auto key = platform::wireKeyFromEvdev(int(nativeScanCode) - 8)) {
            return key;
        }
    }
    // Key_Exclam becomes Key_1 here and then wire code 18 below. One replacement is enough, as no
    // base key is itself listed as a shifted one.
    for (const auto& [shifted, base] : kShifted) {
        if (shifted == qtKey) {
            qtKey = base;
            break;
        }
    }
    for (const auto& [key, wire] : kQtKeys) {
        if (key == qtKey) {
            return wire;
        }
    }
    return std::nullopt;
}

// Either source may set a flag, and a flag set by both counts once. With NoModifier the result
// rests on the held keys alone, which modifierKey in the view relies on.
uint64_t wireFlagsOf(Qt::KeyboardModifiers modifiers, const std::set<uint16_t>& heldModifierKeys)
{
    namespace wf = platform::wireflag;
    uint64_t flags = 0;
    if (modifiers & Qt::ShiftModifier) {
        flags |= wf::shift;
    }
    if (modifiers & Qt::ControlModifier) {
        flags |= wf::control;
    }
    if (modifiers & Qt::AltModifier) {
        flags |= wf::option;
    }
    if (modifiers & Qt::MetaModifier) {
        flags |= wf::command;
    }
    if (modifiers & Qt::KeypadModifier) {
        flags |= wf::numericPad;
    }
    // Qt's modifiers do not tell left from right. The held keys do, so the side bits come from
    // here.
    for (const uint16_t key : heldModifierKeys) {
        flags |= platform::modifierFlagOfWireKey(key) | platform::sideBitOfWireKey(key);
    }
    return flags;
}

// Relies on Qt numbering its dead keys in one run; both ends belong to it, and Key_Dead_Acute lies
// between them.
bool isDeadKey(int qtKey)
{
    return qtKey >= Qt::Key_Dead_Grave && qtKey <= Qt::Key_Dead_Longsolidusoverlay;
}

} // namespace vornix::appcore
