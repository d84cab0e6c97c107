// GLib's log (g_warning, g_critical and friends, from GLib itself and from every library built on
// it: GStreamer's "GStreamer-CRITICAL" lines, libsecret, GIO) through the one pipeline. GLib's own
// writer prints to standard error without redaction; this writer replaces it for the process.
#include "Platform/Log.h"

#include <glib.h>

#include <cstring>
#include <mutex>

namespace vornix::platform {

namespace {

const char* levelName(GLogLevelFlags level)
{
    switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_ERROR: return "error";
    case G_LOG_LEVEL_CRITICAL: return "critical";
    case G_LOG_LEVEL_WARNING: return "warning";
    case G_LOG_LEVEL_MESSAGE: return "message";
    case G_LOG_LEVEL_INFO: return "info";
    case G_LOG_LEVEL_DEBUG: return "debug";
    default: return "log";
    }
}

QString fieldText(const GLogField& field)
{
    if (field.value == nullptr) {
        return {};
    }
    const auto* text = static_cast<const char*>(field.value);
    return QString::fromUtf8(text, field.length < 0 ? qsizetype(std::strlen(text)) : qsizetype(field.length));
}

thread_local bool inGLibWriter = false;

// Called on whatever thread logged. An error-level or fatal message aborts in GLib once this returns,
// so the line is flushed before that.
GLogWriterOutput glibLine(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer /*userData*/)
{
    QString domain;
    QString message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
            domain = fieldText(fields[i]);
        } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
            message = fieldText(fields[i]);
        }
    }
    // Debug and info lines only when G_MESSAGES_DEBUG asks for their domain, as GLib's own writer does.
    if (g_log_writer_default_would_drop(level, domain.isEmpty() ? nullptr : domain.toUtf8().constData())) {
        return G_LOG_WRITER_HANDLED;
    }
    if (inGLibWriter) {
        return G_LOG_WRITER_HANDLED; // a message raised while writing one would recurse
    }
    inGLibWriter = true;
    QString line = QStringLiteral("[GLib] ") + QLatin1String(levelName(level)) + QStringLiteral(": ");
    if (!domain.isEmpty()) {
        line += domain + QStringLiteral(": ");
    }
    Log::print(line + message);
    if ((level & (G_LOG_FLAG_FATAL | G_LOG_LEVEL_ERROR)) != 0) {
        Log::flush(); // GLib aborts once this returns: the line must be out first
    }
    inGLibWriter = false;
    return G_LOG_WRITER_HANDLED;
}

} // namespace

void Log::routeGLib()
{
    // GLib takes one writer per process.
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(&glibLine, nullptr, nullptr); });
}

} // namespace vornix::platform
