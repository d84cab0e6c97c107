#include "VornixCore/media/gst/LiveElements.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gsttracer.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace vornix::media::gst {

namespace {

struct Registry {
    std::mutex lock;                // guards the sets; taken by hooks on streaming threads, never across a callback
    std::set<GstElement*> elements; // every live element, the two below included
    std::set<GstElement*> pipelines;
    std::set<GstElement*> webrtcbins;
};

Registry& registry()
{
    static auto* r = new Registry; // outlives every element: weak notifies may come at exit
    return *r;
}

std::atomic<bool> g_counting{false};

void forgetElement(gpointer, GObject* gone)
{
    auto* element = reinterpret_cast<GstElement*>(gone);
    std::lock_guard guard(registry().lock);
    registry().elements.erase(element);
    registry().pipelines.erase(element);
    registry().webrtcbins.erase(element);
}

// The tracer's "element-new" hook, on the thread that made the element.
void onElementNew(GObject*, GstClockTime, GstElement* element)
{
    const bool pipeline = GST_IS_PIPELINE(element);
    const bool webrtcbin = !pipeline && std::strcmp(G_OBJECT_TYPE_NAME(element), "GstWebRTCBin") == 0;
    {
        std::lock_guard guard(registry().lock);
        registry().elements.insert(element);
        if (pipeline) {
            registry().pipelines.insert(element);
        } else if (webrtcbin) {
            registry().webrtcbins.insert(element);
        }
    }
    g_object_weak_ref(G_OBJECT(element), forgetElement, nullptr);
}

// "factory:name" of an element the caller holds.
QString describe(GstElement* element)
{
    GstElementFactory* factory = gst_element_get_factory(element);
    gchar* name = gst_object_get_name(GST_OBJECT(element));
    const QString text = QString::fromUtf8(factory ? GST_OBJECT_NAME(factory) : G_OBJECT_TYPE_NAME(element))
                         + QLatin1Char(':') + QString::fromUtf8(name ? name : "?");
    g_free(name);
    return text;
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
    // Counted and held under the registry's lock (the weak notify that removes an element takes it
    // before the element can go, so each is alive to be held), then read with the lock let go: an
    // element's own lock is never waited for under the registry's, which the hooks take on threads
    // that may hold an element's lock.
    std::vector<GstElement*> pipelines;
    std::vector<GstElement*> others;
    {
        std::lock_guard guard(registry().lock);
        live.elements = int(registry().elements.size());
        live.pipelines = int(registry().pipelines.size());
        live.webrtcbins = int(registry().webrtcbins.size());
        for (GstElement* e : registry().elements) {
            (registry().pipelines.count(e) > 0 ? pipelines : others).push_back(GST_ELEMENT(gst_object_ref(e)));
        }
    }
    for (GstElement* p : pipelines) {
        gchar* name = gst_object_get_name(GST_OBJECT(p));
        live.pipelineNames << QString::fromUtf8(name ? name : "?");
        g_free(name);
    }
    live.pipelineNames.sort();
    for (GstElement* e : others) {
        GST_OBJECT_LOCK(e);
        const bool loose = GST_OBJECT_PARENT(e) == nullptr;
        GST_OBJECT_UNLOCK(e);
        if (loose) {
            live.looseNames << describe(e);
        }
    }
    live.looseNames.sort();
    for (GstElement* e : pipelines) {
        gst_object_unref(e);
    }
    for (GstElement* e : others) {
        gst_object_unref(e);
    }
    return live;
}

} // namespace vornix::media::gst
