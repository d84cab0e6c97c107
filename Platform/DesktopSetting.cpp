/*
 * Reads string and boolean keys of one GSettings schema and reports changes to chosen keys. text()
 * and flag() first ask exists(), then open a settings object for that single read and release it.
 * Watch keeps its own settings object open for as long as it lives and passes the change signal on
 * to the callback.
 */
#include "Platform/DesktopSetting.h"

// No Qt header here: GIO's headers use `signals` as a name.
#include <gio/gio.h>

#include <algorithm>

namespace vornix::platform::DesktopSetting {

namespace {
constexpr char kSchema[] = "org.gnome.desktop.interface";
} // namespace

bool exists(const char* key)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default(); // not owned
    if (source == nullptr) {
        return false;
    }
    // TRUE searches the parent sources too. The schema found is a reference owned here, so it is
    // released once the key has been looked up.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (schema == nullptr) {
        return false;
    }
    const bool has = g_settings_schema_has_key(schema, key);
    g_settings_schema_unref(schema);
    return has;
}

std::optional<std::string> text(const char* key)
{
    if (!exists(key)) {
        return std::nullopt;
    }
    GSettings* settings = g_settings_new(kSchema);
    // The string is a newly allocated copy to be freed here. exists() does not check the type, so
    // `key` must name a string key.
    gchar* value = g_settings_get_string(settings, key);
    std::string out = value != nullptr ? value : "";
    g_free(value);
    g_object_unref(settings);
    return out;
}

std::optional<bool> flag(const char* key)
{
    if (!exists(key)) {
        return std::nullopt;
    }
    GSettings* settings = g_settings_new(kSchema);
    const bool value = g_settings_get_boolean(settings, key) != 0;
    g_object_unref(settings);
    return value;
}

// Kept on the heap because GLib holds its address as the signal's user data, which must stay the
// same until the handler is disconnected.
struct Watch::State {
    std::vector<std::string> keys;
    std::function<void()> changed;
    GSettings* settings = nullptr;
    gulong handler = 0;

    static void onChanged(GSettings*, gchar* key, gpointer data)
    {
        auto* state = static_cast<State*>(data);
        // The signal is connected without naming a key, so it arrives for other keys of the schema
        // too and has to be filtered.
        if (std::find(state->keys.begin(), state->keys.end(), key) != state->keys.end()) {
            state->changed();
        }
    }
};

Watch::Watch(std::vector<std::string> keys, std::function<void()> changed) : m_state(std::make_unique<State>())
{
    m_state->keys = std::move(keys);
    m_state->changed = std::move(changed);
    // Returning here leaves `settings` null, which tells the destructor that there is nothing to
    // disconnect.
    if (!m_state->changed || m_state->keys.empty() || !exists(m_state->keys.front().c_str())) {
        return;
    }
    m_state->settings = g_settings_new(kSchema);
    m_state->handler = g_signal_connect(m_state->settings, "changed", G_CALLBACK(&State::onChanged), m_state.get());
    // GSettings only reports changes of a key read since the handler was connected.
    for (const std::string& key : m_state->keys) {
        // Only the first key was checked above; a later one that is not installed is skipped, as
        // reading it would abort.
        if (exists(key.c_str())) {
            g_variant_unref(g_settings_get_value(m_state->settings, key.c_str()));
        }
    }
}

Watch::~Watch()
{
    // The handler goes first: anything else holding the settings object could keep it alive, and a
    // later signal would then reach a freed State.
    if (m_state->settings != nullptr) {
        g_signal_handler_disconnect(m_state->settings, m_state->handler);
        g_object_unref(m_state->settings);
    }
}

} // namespace vornix::platform::DesktopSetting
