// GStreamer's debug log through the one pipeline. Its own printer is removed, so nothing GStreamer
// logs reaches a terminal or file without redaction (relay URIs carry credentials).
#include "Platform/Log.h"

#include <gst/gst.h>

#include <cstdlib>
#include <mutex>

namespace vornix::platform {

namespace {

const char* levelName(GstDebugLevel level)
{
    switch (level) {
    case GST_LEVEL_ERROR: return "ERROR";
    case GST_LEVEL_WARNING: return "WARNING";
    case GST_LEVEL_FIXME: return "FIXME";
    case GST_LEVEL_INFO: return "INFO";
    case GST_LEVEL_DEBUG: return "DEBUG";
    case GST_LEVEL_LOG: return "LOG";
    case GST_LEVEL_TRACE: return "TRACE";
    case GST_LEVEL_MEMDUMP: return "MEMDUMP";
    default: return "?";
    }
}

// Called on whatever thread logged; it only formats and hands the line on. The object is not
// touched (it may be half-finalised); GStreamer's own id text names it.
void gstLine(GstDebugCategory* category, GstDebugLevel level, const gchar* file, const gchar* function, gint line,
             GObject* /*object*/, GstDebugMessage* message, gpointer /*userData*/)
{
    const gchar* text = gst_debug_message_get(message);
    const gchar* id = gst_debug_message_get_id(message);
    QString out = QStringLiteral("[GStreamer] %1 %2 %3:%4:%5:")
                      .arg(QLatin1String(levelName(level)), QLatin1String(gst_debug_category_get_name(category)),
                           QString::fromUtf8(file != nullptr ? file : ""))
                      .arg(line)
                      .arg(QString::fromUtf8(function != nullptr ? function : ""));
    if (id != nullptr) {
        out += QLatin1Char('<') + QString::fromUtf8(id) + QLatin1Char('>');
    }
    out += QLatin1Char(' ') + QString::fromUtf8(text != nullptr ? text : "");
    Log::print(out);
}

} // namespace

void Log::routeGStreamer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&gstLine, nullptr, nullptr);
        // Without GST_DEBUG, warnings and errors still come through; finer levels only when asked for.
        const char* asked = std::getenv("GST_DEBUG");
        if (asked == nullptr || *asked == '\0') {
            gst_debug_set_default_threshold(GST_LEVEL_WARNING);
        }
    });
}

} // namespace vornix::platform
