#include "Platform/DesktopAppearance.h"

// No Qt header here: GIO's headers use `signals` as a name.
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vornix::platform::DesktopAppearance {

namespace {

constexpr char kSchema[] = "org.gnome.desktop.interface";
constexpr char kSchemeKey[] = "color-scheme";
constexpr char kThemeKey[] = "gtk-theme";

// Asking GSettings for a schema that is not installed aborts the process, so its presence (and
// the key's: older desktops have no color-scheme) is checked first.
bool hasKey(const char* key)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default(); // not owned
    if (source == nullptr) {
        return false;
    }
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (schema == nullptr) {
        return false;
    }
    const bool has = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return has;
}

std::string stringSetting(GSettings* settings, const char* key)
{
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value != nullptr ? value : "";
    g_free(value);
    return out;
}

bool desktopPrefersDark()
{
    if (!hasKey(kThemeKey)) {
        return false;
    }
    GSettings* settings = g_settings_new(kSchema);
    bool dark = false;
    const std::string scheme = hasKey(kSchemeKey) ? stringSetting(settings, kSchemeKey) : std::string();
    if (scheme == "prefer-dark") {
        dark = true;
    } else if (scheme != "prefer-light") {
        const std::string theme = stringSetting(settings, kThemeKey);
        dark = theme.size() >= 5 && g_ascii_strcasecmp(theme.c_str() + theme.size() - 5, "-dark") == 0;
    }
    g_object_unref(settings);
    return dark;
}

} // namespace

bool prefersDark()
{
    const char* forced = std::getenv("VORNIX_APPEARANCE");
    if (forced != nullptr && *forced != '\0') {
        return std::strcmp(forced, "dark") == 0;
    }
    return desktopPrefersDark();
}

struct Watch::State {
    std::function<void()> changed;
    GSettings* settings = nullptr;
    gulong handler = 0;

    static void onChanged(GSettings*, gchar* key, gpointer data)
    {
        if (std::strcmp(key, kSchemeKey) == 0 || std::strcmp(key, kThemeKey) == 0) {
            static_cast<State*>(data)->changed();
        }
    }
};

Watch::Watch(std::function<void()> changed) : m_state(std::make_unique<State>())
{
    m_state->changed = std::move(changed);
    if (!m_state->changed || !hasKey(kThemeKey)) {
        return;
    }
    m_state->settings = g_settings_new(kSchema);
    m_state->handler = g_signal_connect(m_state->settings, "changed", G_CALLBACK(&State::onChanged), m_state.get());
    // GSettings only reports changes of a key read since the handler was connected.
    if (hasKey(kSchemeKey)) {
        g_free(g_settings_get_string(m_state->settings, kSchemeKey));
    }
    g_free(g_settings_get_string(m_state->settings, kThemeKey));
}

Watch::~Watch()
{
    if (m_state->settings != nullptr) {
        g_signal_handler_disconnect(m_state->settings, m_state->handler);
        g_object_unref(m_state->settings);
    }
}

} // namespace vornix::platform::DesktopAppearance
