#include "Platform/ReduceMotion.h"

#include "Platform/DesktopSetting.h"

#include <cstdlib>
#include <cstring>

namespace vornix::platform::ReduceMotion {

namespace {
constexpr char kKey[] = "enable-animations";
} // namespace

bool isOn()
{
    const char* forced = std::getenv("VORNIX_REDUCE_MOTION");
    if (forced != nullptr && *forced != '\0') {
        return std::strcmp(forced, "0") != 0;
    }
    // Animations off means reduce; a desktop without the setting asks for nothing.
    return !DesktopSetting::flag(kKey).value_or(true);
}

Watch::Watch(std::function<void()> changed) : DesktopSetting::Watch({kKey}, std::move(changed)) {}

} // namespace vornix::platform::ReduceMotion
