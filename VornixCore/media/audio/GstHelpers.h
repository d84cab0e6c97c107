#pragma once
// Small GStreamer conveniences shared by the voice, video and webcam paths.
#include <gst/gst.h>

#include <QString>

#include <initializer_list>
#include <memory>

namespace vornix::media {

// Initialises GStreamer once per process; safe from any thread.
bool ensureGstInitialized();

// True when an element factory of that name is installed.
bool gstElementAvailable(const char* factoryName);

// Makes an element (a floating reference); logs and returns null when the factory is missing.
GstElement* makeGstElement(const char* factoryName, const char* name = nullptr);

// Drops elements that were made but never added to a bin (floating or not); nulls are skipped.
void discardGstElements(std::initializer_list<GstElement*> elements);

struct GstObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr) {
            gst_object_unref(object);
        }
    }
};
template <typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;

struct GstCapsUnref {
    void operator()(GstCaps* caps) const
    {
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
    }
};
using GstCapsRef = std::unique_ptr<GstCaps, GstCapsUnref>;

// Text of the first error or warning message's GError, for log lines.
QString gstMessageText(GstMessage* message);

} // namespace vornix::media
