#pragma once
// What the audio and video send branches both do to reach webrtcbin: link their last element to
// its sink pad, and give their payloader the RTP header extensions the session negotiated.
#include <gst/gst.h>

#include <string>

namespace vornix::media {

// Links `last`'s source pad to webrtcbin's `sinkPad`; false (and a log line naming `what`) when not.
bool linkSrcTo(GstElement* last, GstPad* sinkPad, const char* what);
// The mid extension under `id` (1-255); false when the id or mid is unusable or GStreamer has none.
bool addMidExtensionTo(GstElement* payloader, int id, const std::string& mid);
// Transport-wide sequence numbers under `id` (1-255); false when unusable or GStreamer has none.
bool addTransportCcExtensionTo(GstElement* payloader, int id);

} // namespace vornix::media
