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
bool desktopAnimationsOff()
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
    if (!hasKey) {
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

} // namespace vornix::platform::ReduceMotion
