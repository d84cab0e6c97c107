// Wire key positions against Linux input codes: both directions, the named keys, the modifiers.
#include "Platform/KeyPositions.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

using namespace vornix::platform;

namespace {

TEST(KeyPositions, NamedKeysMapByPositionBothWays)
{
    const struct {
        uint16_t wire;
        int evdev;
    } keys[] = {
        {0, KEY_A},          {1, KEY_S},           {6, KEY_Z},          {7, KEY_X},          {8, KEY_C},
        {9, KEY_V},          {12, KEY_Q},          {18, KEY_1},         {29, KEY_0},         {36, KEY_ENTER},
        {48, KEY_TAB},       {49, KEY_SPACE},      {50, KEY_GRAVE},     {51, KEY_BACKSPACE}, {53, KEY_ESC},
        {54, KEY_RIGHTMETA}, {55, KEY_LEFTMETA},   {56, KEY_LEFTSHIFT}, {57, KEY_CAPSLOCK},  {58, KEY_LEFTALT},
        {59, KEY_LEFTCTRL},  {60, KEY_RIGHTSHIFT}, {61, KEY_RIGHTALT},  {62, KEY_RIGHTCTRL}, {76, KEY_KPENTER},
        {117, KEY_DELETE},   {122, KEY_F1},        {111, KEY_F12},      {115, KEY_HOME},     {119, KEY_END},
        {123, KEY_LEFT},     {124, KEY_RIGHT},     {125, KEY_DOWN},     {126, KEY_UP},       {10, KEY_102ND},
    };
    for (const auto& k : keys) {
        EXPECT_EQ(evdevFromWireKey(k.wire), k.evdev) << "wire " << k.wire;
        EXPECT_EQ(wireKeyFromEvdev(k.evdev), k.wire) << "evdev " << k.evdev;
    }
}

TEST(KeyPositions, EveryMappedKeyRoundTripsAndUnmappedKeysAnswerNothing)
{
    std::size_t mapped = 0;
    for (int w = 0; w <= 0xFFFF; ++w) {
        if (const auto evdev = evdevFromWireKey(static_cast<uint16_t>(w))) {
            ++mapped;
            EXPECT_EQ(wireKeyFromEvdev(*evdev), w);
        }
    }
    EXPECT_GT(mapped, 100u);
    EXPECT_FALSE(evdevFromWireKey(wirekey::function)) << "no Function key here";
    EXPECT_FALSE(evdevFromWireKey(52));
    EXPECT_FALSE(evdevFromWireKey(65535));
    EXPECT_FALSE(wireKeyFromEvdev(KEY_SYSRQ));
    EXPECT_FALSE(wireKeyFromEvdev(0));
}

TEST(KeyPositions, ModifierKeysTheirFlagsAndSides)
{
    const struct {
        uint16_t key;
        uint64_t flag;
        uint64_t side;
    } mods[] = {
        {54, wireflag::command, wireflag::rightCommandSide},
        {55, wireflag::command, wireflag::leftCommandSide},
        {56, wireflag::shift, wireflag::leftShiftSide},
        {60, wireflag::shift, wireflag::rightShiftSide},
        {57, wireflag::capsLock, 0},
        {58, wireflag::option, wireflag::leftOptionSide},
        {61, wireflag::option, wireflag::rightOptionSide},
        {59, wireflag::control, wireflag::leftControlSide},
        {62, wireflag::control, wireflag::rightControlSide},
        {63, wireflag::function, 0},
        {0, 0, 0},
        {36, 0, 0},
    };
    for (const auto& m : mods) {
        EXPECT_EQ(modifierFlagOfWireKey(m.key), m.flag) << m.key;
        EXPECT_EQ(sideBitOfWireKey(m.key), m.side) << m.key;
    }
    for (const auto& fk : synchronisedFlagKeys()) {
        EXPECT_EQ(modifierFlagOfWireKey(fk.leftKey), fk.flag);
        EXPECT_EQ(modifierFlagOfWireKey(fk.rightKey), fk.flag);
    }
}

} // namespace
