// The desktop setting through GSettings' in-memory backend (test.env), so the test never writes a
// real desktop's setting.
#include "Platform/ReduceMotion.h"

// No Qt header here: GIO's headers use `signals` as a name.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using vornix::platform::ReduceMotion::isOn;

void setDesktopAnimations(bool enabled)
{
    GSettings* settings = g_settings_new("org.gnome.desktop.interface");
    g_settings_set_boolean(settings, "enable-animations", enabled);
    g_object_unref(settings);
}

// Both cases write the desktop setting: only ever to the in-memory backend, and put back after.
class ReduceMotion : public ::testing::Test {
protected:
    void SetUp() override
    {
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        GSettingsSchema* schema =
            source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE) : nullptr;
        if (schema == nullptr)
            GTEST_SKIP() << "the desktop interface schema is not installed (gsettings-desktop-schemas)";
        g_settings_schema_unref(schema);
        const char* backend = std::getenv("GSETTINGS_BACKEND");
        ASSERT_EQ(std::string(backend ? backend : ""), "memory") << "never write a real desktop's setting";
        setDesktopAnimations(true);
    }
    void TearDown() override
    {
        unsetenv("VORNIX_REDUCE_MOTION");
        if (!IsSkipped() && !HasFatalFailure())
            setDesktopAnimations(true);
    }
};

TEST_F(ReduceMotion, FollowsTheDesktopSettingUnlessTheEnvironmentOverrides)
{
    struct Case {
        const char* forced; // null: unset
        bool animations;
        bool reduce;
    };
    for (const Case& c : {Case{nullptr, true, false}, Case{nullptr, false, true}, Case{"1", true, true},
                          Case{"0", false, false}, Case{"", false, true}}) {
        setDesktopAnimations(c.animations);
        if (c.forced)
            setenv("VORNIX_REDUCE_MOTION", c.forced, 1);
        else
            unsetenv("VORNIX_REDUCE_MOTION");
        EXPECT_EQ(isOn(), c.reduce) << (c.forced ? c.forced : "(unset)") << " animations=" << c.animations;
    }
}

// A change while something shows is told, also when the environment overrides what it reads; a
// watch gone is told nothing.
TEST_F(ReduceMotion, AWatchIsToldOfAChange)
{
    int told = 0;
    const auto settle = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    {
        vornix::platform::ReduceMotion::Watch watch([&told] { ++told; });
        settle();
        EXPECT_EQ(told, 0);
        setDesktopAnimations(false);
        settle();
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(isOn());
    }
    setDesktopAnimations(true);
    settle();
    EXPECT_EQ(told, 1);
}

} // namespace
