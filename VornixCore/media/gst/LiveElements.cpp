#include "VornixCore/media/gst/LiveElements.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gsttracer.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

namespace vornix::media::gst {

namespace {

struct Registry {
    std::mutex lock; // guards the sets; taken by hooks on streaming threads, never across a callback
    std::set<GstElement*> pipelines;
    std::set<GstElement*> webrtcbins;
};

Registry& registry()
{
    static auto* r = new Registry; // outlives every element: weak notifies may come at exit
    return *r;
}

std::atomic<bool> g_counting{false};

void forgetPipeline(gpointer, GObject* gone)
{
    std::lock_guard guard(registry().lock);
    registry().pipelines.erase(reinterpret_cast<GstElement*>(gone));
}

void forgetWebrtcbin(gpointer, GObject* gone)
{
    std::lock_guard guard(registry().lock);
    registry().webrtcbins.erase(reinterpret_cast<GstElement*>(gone));
}

// The tracer's "element-new" hook, on the thread that made the element.
void onElementNew(GObject*, GstClockTime, GstElement* element)
{
    const bool pipeline = GST_IS_PIPELINE(element);
    const bool webrtcbin = !pipeline && std::strcmp(G_OBJECT_TYPE_NAME(element), "GstWebRTCBin") == 0;
    if (!pipeline && !webrtcbin) {
        return;
    }
    {
        std::lock_guard guard(registry().lock);
        (pipeline ? registry().pipelines : registry().webrtcbins).insert(element);
    }
    g_object_weak_ref(G_OBJECT(element), pipeline ? forgetPipeline : forgetWebrtcbin, nullptr);
}

struct CountingTracer {
    GstTracer parent;
};
struct CountingTracerClass {
    GstTracerClass parent;
};

void tracerInit(CountingTracer* self)
{
    gst_tracing_register_hook(GST_TRACER(self), "element-new", G_CALLBACK(onElementNew));
}

} // namespace

bool callAccountingSwitch()
{
    static const bool on = qEnvironmentVariable("VORNIX_CALL_ACCOUNTING") == QLatin1String("1");
    return on;
}

void countLiveElements()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const GType type = g_type_register_static_simple(
            GST_TYPE_TRACER, "VornixLiveElementTracer", sizeof(CountingTracerClass), nullptr, sizeof(CountingTracer),
            reinterpret_cast<GInstanceInitFunc>(
                +[](GTypeInstance* instance, gpointer) { tracerInit(reinterpret_cast<CountingTracer*>(instance)); }),
            GTypeFlags(0));
        // Kept for the process: the hook list holds it.
        gst_object_ref_sink(g_object_new(type, nullptr));
        g_counting = true;
    });
}

bool countingLiveElements()
{
    return g_counting;
}

LiveElements liveElements()
{
    LiveElements live;
    std::lock_guard guard(registry().lock);
    live.pipelines = int(registry().pipelines.size());
    live.webrtcbins = int(registry().webrtcbins.size());
    for (GstElement* p : registry().pipelines) {
        // The name is read under the registry's lock: the weak notify that removes an element
        // takes it before the element's memory goes.
        gchar* name = gst_object_get_name(GST_OBJECT(p));
        live.pipelineNames << QString::fromUtf8(name ? name : "?");
        g_free(name);
    }
    live.pipelineNames.sort();
    return live;
}

} // namespace vornix::media::gst
