/*
 * Puts pad probes on transport elements as the pipeline creates them, so elements made later are
 * covered too. One tap only notes that something arrived; the other shows each packet's bytes to a
 * filter and drops what it rejects. Each probe owns a heap-held shared pointer, freed by its
 * destroy callback, so the monitor or filter lives as long as a probe uses it.
 */
#include "VornixCore/media/connection/TransportTaps.h"

#include "VornixCore/media/gst/GstSupport.h"

namespace vornix::media {

unsigned long tapPeerTraffic(GstElement* pipeline, std::shared_ptr<LivenessMonitor> monitor)
{
    using Monitor = std::shared_ptr<LivenessMonitor>;
    return gst::watchElements(pipeline, "nicesrc", [monitor = std::move(monitor)](GstElement* element) {
        gst::ObjectPtr<GstPad> src(gst_element_get_static_pad(element, "src"));
        if (!src) {
            return;
        }
        gst_pad_add_probe(
            src.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo*, gpointer user) -> GstPadProbeReturn {
                (*static_cast<Monitor*>(user))->noteTraffic();
                return GST_PAD_PROBE_OK;
            },
            new Monitor(monitor), [](gpointer p) { delete static_cast<Monitor*>(p); });
    });
}

unsigned long filterPackets(GstElement* pipeline, const char* factory, const char* pad,
                            std::shared_ptr<PacketFilter> filter)
{
    using Filter = std::shared_ptr<PacketFilter>;
    // The pad name is captured as a bare pointer, so the string must outlive the watch, as a
    // literal does.
    return gst::watchElements(pipeline, factory, [filter = std::move(filter), pad](GstElement* element) {
        gst::ObjectPtr<GstPad> target(gst_element_get_static_pad(element, pad));
        if (!target) {
            return;
        }
        gst_pad_add_probe(
            target.get(), GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
                PacketFilter& keep = **static_cast<Filter*>(user);
                auto passes = [&keep](GstBuffer* buffer) {
                    GstMapInfo map;
                    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                        // A buffer that cannot be mapped goes through unfiltered.
                        return true;
                    }
                    const bool pass = keep.passes(map.data, map.size);
                    gst_buffer_unmap(buffer, &map);
                    return pass;
                };
                if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
                    return passes(GST_PAD_PROBE_INFO_BUFFER(info)) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
                }
                // This call takes over the old list and may return a copy, so the probe's data
                // must point at the result before the pad goes on with it.
                GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
                GST_PAD_PROBE_INFO_DATA(info) = list;
                // Walks backwards so that a removal only shifts packets already checked: with
                // three packets, removing index 1 moves the old index 2 down, and index 0 is next.
                for (guint i = gst_buffer_list_length(list); i > 0; --i) {
                    if (!passes(gst_buffer_list_get(list, i - 1))) {
                        gst_buffer_list_remove(list, i - 1, 1);
                    }
                }
                return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            },
            new Filter(filter), [](gpointer p) { delete static_cast<Filter*>(p); });
    });
}

} // namespace vornix::media
