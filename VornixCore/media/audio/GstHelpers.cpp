/*
 * Wraps GStreamer's start-up, element creation and clean-up so that callers deal in a plain bool,
 * null or text. Looking up and making elements both go through the one-time initialisation first,
 * so callers need not arrange that order themselves.
 */
#include "VornixCore/media/audio/GstHelpers.h"

#include "VornixCore/events/VUru.h"

#include <mutex>

namespace vornix::media {

bool ensureGstInitialized()
{
    static std::once_flag once;
    static bool ok = false;
    // Threads that arrive during the first call wait for it to finish and then read the settled
    // result. A failure is kept too: later calls return false without another attempt.
    std::call_once(once, [] {
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error) != FALSE;
        if (!ok) {
            VUru::log(QStringLiteral("[Media] GStreamer could not be initialised: %1")
                          .arg(error != nullptr ? QString::fromUtf8(error->message) : QStringLiteral("unknown")));
            g_clear_error(&error);
        }
    });
    return ok;
}

bool gstElementAvailable(const char* factoryName)
{
    if (!ensureGstInitialized()) {
        return false;
    }
    GstElementFactory* factory = gst_element_factory_find(factoryName);
    if (factory == nullptr) {
        return false;
    }
    gst_object_unref(factory);
    return true;
}

GstElement* makeGstElement(const char* factoryName, const char* name)
{
    if (!ensureGstInitialized()) {
        return nullptr;
    }
    GstElement* element = gst_element_factory_make(factoryName, name);
    if (element == nullptr) {
        VUru::log(QStringLiteral("[Media] GStreamer element missing: %1").arg(QString::fromUtf8(factoryName)));
    }
    return element;
}

void discardGstElements(std::initializer_list<GstElement*> elements)
{
    for (GstElement* element : elements) {
        if (element != nullptr) {
            // Sinking turns the floating reference into an owned one, which the unref then gives
            // back, freeing the element.
            gst_object_unref(gst_object_ref_sink(element));
        }
    }
}

QString gstMessageText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        gst_message_parse_error(message, &error, &debug);
        break;
    case GST_MESSAGE_WARNING:
        gst_message_parse_warning(message, &error, &debug);
        break;
    default:
        // Other message types carry no GError here and give an empty string.
        return {};
    }
    // The text is copied out before the error that owns it is freed.
    QString text = error != nullptr ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    g_free(debug);
    return text;
}

} // namespace vornix::media
