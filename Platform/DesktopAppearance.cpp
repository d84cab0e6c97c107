/*
 * Settles dark or light in steps: the environment variable, then the color scheme, then the
 * theme's name. The watch listens to both keys because either can change the answer.
 */
#include "Platform/DesktopAppearance.h"

#include "Platform/DesktopSetting.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace vornix::platform::DesktopAppearance {

namespace {

constexpr char kSchemeKey[] = "color-scheme";
constexpr char kThemeKey[] = "gtk-theme";

bool endsWithDark(const std::string& theme)
{
    constexpr char kSuffix[] = "-dark";
    // Without this the unsigned `size() - 5` would wrap around for short names.
    if (theme.size() < 5) {
        return false;
    }
    for (size_t i = 0; i < 5; ++i) {
        const char c = theme[theme.size() - 5 + i];
        // Folds ASCII capitals, so a name ending in "-Dark" matches too.
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != kSuffix[i]) {
            return false;
        }
    }
    return true;
}

bool desktopPrefersDark()
{
    // Older desktops have no color-scheme: the theme's name tells alone.
    if (!DesktopSetting::exists(kThemeKey)) {
        return false;
    }
    const std::string scheme = DesktopSetting::text(kSchemeKey).value_or(std::string());
    if (scheme == "prefer-dark") {
        return true;
    }
    if (scheme == "prefer-light") {
        return false;
    }
    // Reached when the scheme is missing or names neither preference.
    return endsWithDark(DesktopSetting::text(kThemeKey).value_or(std::string()));
}

} // namespace

bool prefersDark()
{
    const char* forced = std::getenv("VORNIX_APPEARANCE");
    if (forced != nullptr && *forced != '\0') {
        // A set value other than "dark" means light, and the desktop is not asked.
        return std::strcmp(forced, "dark") == 0;
    }
    return desktopPrefersDark();
}

Watch::Watch(std::function<void()> changed) : DesktopSetting::Watch({kThemeKey, kSchemeKey}, std::move(changed)) {}

} // namespace vornix::platform::DesktopAppearance
