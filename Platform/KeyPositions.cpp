#include "Platform/KeyPositions.h"

#include <array>
#include <utility>

namespace vornix::platform {

namespace {

// Wire key, Linux input code (linux/input-event-codes.h numbering), by position.
constexpr std::array<std::pair<uint16_t, int>, 117> kTable = {{
    {0, 30},
    {1, 31},
    {2, 32},
    {3, 33},
    {4, 35},
    {5, 34},
    {6, 44},
    {7, 45},
    {8, 46},
    {9, 47},
    {10, 86},
    {11, 48},
    {12, 16},
    {13, 17},
    {14, 18},
    {15, 19},
    {16, 21},
    {17, 20},
    {18, 2},
    {19, 3},
    {20, 4},
    {21, 5},
    {22, 7},
    {23, 6},
    {24, 13},
    {25, 10},
    {26, 8},
    {27, 12},
    {28, 9},
    {29, 11},
    {30, 27},
    {31, 24},
    {32, 22},
    {33, 26},
    {34, 23},
    {35, 25},
    {36, 28},
    {37, 38},
    {38, 36},
    {39, 40},
    {40, 37},
    {41, 39},
    {42, 43},
    {43, 51},
    {44, 53},
    {45, 49},
    {46, 50},
    {47, 52},
    {48, 15},
    {49, 57},
    {50, 41},
    {51, 14},
    {53, 1},
    // Modifiers: right Command, left Command, left Shift, Caps Lock, left Option, left Control, right
    // Shift, right Option, right Control.
    {54, 126},
    {55, 125},
    {56, 42},
    {57, 58},
    {58, 56},
    {59, 29},
    {60, 54},
    {61, 100},
    {62, 97},
    {64, 187},
    {65, 83},
    {67, 55},
    {69, 78},
    {71, 69},
    {72, 115},
    {73, 114},
    {74, 113},
    {75, 98},
    {76, 96},
    {78, 74},
    {79, 188},
    {80, 189},
    {81, 117},
    {82, 82},
    {83, 79},
    {84, 80},
    {85, 81},
    {86, 75},
    {87, 76},
    {88, 77},
    {89, 71},
    {90, 190},
    {91, 72},
    {92, 73},
    {93, 124},
    {94, 89},
    {95, 121},
    {96, 63},
    {97, 64},
    {98, 65},
    {99, 61},
    {100, 66},
    {101, 67},
    {103, 87},
    {105, 183},
    {106, 186},
    {107, 184},
    {109, 68},
    {110, 127},
    {111, 88},
    {113, 185},
    {114, 110},
    {115, 102},
    {116, 104},
    {117, 111},
    {118, 62},
    {119, 107},
    {120, 60},
    {121, 109},
    {122, 59},
    {123, 105},
    {124, 106},
    {125, 108},
    {126, 103},
}};

constexpr bool tableIsOneToOne()
{
    for (size_t i = 0; i < kTable.size(); ++i) {
        for (size_t j = i + 1; j < kTable.size(); ++j) {
            if (kTable[i].first == kTable[j].first || kTable[i].second == kTable[j].second) {
                return false;
            }
        }
    }
    return true;
}
static_assert(tableIsOneToOne(), "each key position appears once on each side");

} // namespace

std::optional<int> evdevFromWireKey(uint16_t wireKey)
{
    for (const auto& [wire, evdev] : kTable) {
        if (wire == wireKey) {
            return evdev;
        }
    }
    return std::nullopt;
}

std::optional<uint16_t> wireKeyFromEvdev(int evdevCode)
{
    for (const auto& [wire, evdev] : kTable) {
        if (evdev == evdevCode) {
            return wire;
        }
    }
    return std::nullopt;
}

uint64_t modifierFlagOfWireKey(uint16_t wireKey)
{
    switch (wireKey) {
    case wirekey::rightCommand:
    case wirekey::command: return wireflag::command;
    case wirekey::shift:
    case wirekey::rightShift: return wireflag::shift;
    case wirekey::capsLock: return wireflag::capsLock;
    case wirekey::option:
    case wirekey::rightOption: return wireflag::option;
    case wirekey::control:
    case wirekey::rightControl: return wireflag::control;
    case wirekey::function: return wireflag::function;
    default: return 0;
    }
}

uint64_t sideBitOfWireKey(uint16_t wireKey)
{
    switch (wireKey) {
    case wirekey::rightCommand: return wireflag::rightCommandSide;
    case wirekey::command: return wireflag::leftCommandSide;
    case wirekey::shift: return wireflag::leftShiftSide;
    case wirekey::rightShift: return wireflag::rightShiftSide;
    case wirekey::option: return wireflag::leftOptionSide;
    case wirekey::rightOption: return wireflag::rightOptionSide;
    case wirekey::control: return wireflag::leftControlSide;
    case wirekey::rightControl: return wireflag::rightControlSide;
    default: return 0;
    }
}

const std::vector<FlagKey>& synchronisedFlagKeys()
{
    static const std::vector<FlagKey> keys = {
        {wireflag::shift, wirekey::shift, wirekey::rightShift},
        {wireflag::control, wirekey::control, wirekey::rightControl},
        {wireflag::option, wirekey::option, wirekey::rightOption},
        {wireflag::command, wirekey::command, wirekey::rightCommand},
    };
    return keys;
}

} // namespace vornix::platform
