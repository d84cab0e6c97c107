#include "Platform/ReduceMotion.h"

// No Qt header here: GIO's headers use `signals` as a name.
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace vornix::platform::ReduceMotion {

namespace {

constexpr char kSchema[] = "org.gnome.desktop.interface";
constexpr char kKey[] = "enable-animations";

// Asking GSettings for a schema that is not installed aborts the process, so its presence is
// checked first; a desktop without it has no such setting.
bool schemaInstalled()
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default(); // not owned
    if (source == nullptr) {
        return false;
    }
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (schema == nullptr) {
        return false;
    }
    const bool hasKey = g_settings_schema_has_key(schema, kKey);
    g_settings_schema_unref(schema);
    return hasKey;
}

bool desktopAnimationsOff()
{
    if (!schemaInstalled()) {
        return false;
    }
    GSettings* settings = g_settings_new(kSchema);
    const bool off = !g_settings_get_boolean(settings, kKey);
    g_object_unref(settings);
    return off;
}

} // namespace

bool isOn()
{
    const char* forced = std::getenv("VORNIX_REDUCE_MOTION");
    if (forced != nullptr && *forced != '\0') {
        return std::strcmp(forced, "0") != 0;
    }
    return desktopAnimationsOff();
}

struct Watch::State {
    std::function<void()> changed;
    GSettings* settings = nullptr;
    gulong handler = 0;

    static void onChanged(GSettings*, gchar*, gpointer data) { static_cast<State*>(data)->changed(); }
};

Watch::Watch(std::function<void()> changed) : m_state(std::make_unique<State>())
{
    m_state->changed = std::move(changed);
    if (!m_state->changed || !schemaInstalled()) {
        return;
    }
    m_state->settings = g_settings_new(kSchema);
    m_state->handler =
        g_signal_connect(m_state->settings, "changed::enable-animations", G_CALLBACK(&State::onChanged), m_state.get());
    // GSettings only reports changes of a key read since the handler was connected.
    g_settings_get_boolean(m_state->settings, kKey);
}

Watch::~Watch()
{
    if (m_state->settings != nullptr) {
        g_signal_handler_disconnect(m_state->settings, m_state->handler);
        g_object_unref(m_state->settings);
    }
}

} // namespace vornix::platform::ReduceMotion
