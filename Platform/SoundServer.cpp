#include "Platform/SoundServer.h"

#include <gst/gst.h>

namespace vornix::platform::SoundServer {

bool answers()
{
    if (!gst_is_initialized()) {
        return false;
    }
    GstElement* sink = gst_element_factory_make(sinkElement, nullptr);
    if (sink == nullptr) {
        return false;
    }
    gst_object_ref_sink(sink);
    // Opening the sink (NULL -> READY) connects to the server; a refusal means there is none.
    const GstStateChangeReturn ret = gst_element_set_state(sink, GST_STATE_READY);
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return ret != GST_STATE_CHANGE_FAILURE;
}

} // namespace vornix::platform::SoundServer
