#include "VornixCore/media/gst/GstSupport.h"

#include "VornixCore/events/VUru.h"

#include <cstring>
#include <mutex>

namespace vornix::media::gst {

namespace {
struct PromiseData {
    std::function<void(const std::string&, const GstStructure*)> fn;
};

std::string errorOf(const GstStructure* reply)
{
    if (reply == nullptr || !gst_structure_has_field(reply, "error")) {
        return {};
    }
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error && error->message ? error->message : "unknown";
    if (error) {
        g_error_free(error);
    }
    return text;
}
} // namespace

GstPromise* promiseWith(std::function<void(const std::string& error, const GstStructure* reply)> fn)
{
    auto* data = new PromiseData{std::move(fn)};
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer user) {
            auto* d = static_cast<PromiseData*>(user);
            switch (gst_promise_wait(promise)) {
            case GST_PROMISE_RESULT_REPLIED: {
                const GstStructure* reply = gst_promise_get_reply(promise);
                d->fn(errorOf(reply), reply);
                break;
            }
            case GST_PROMISE_RESULT_INTERRUPTED: d->fn("interrupted", nullptr); break;
            case GST_PROMISE_RESULT_EXPIRED: d->fn("expired", nullptr); break;
            default: d->fn("no reply", nullptr); break;
            }
        },
        data, [](gpointer user) { delete static_cast<PromiseData*>(user); });
}

void forEachFromFactory(GstElement* element, const char* factory, const std::function<void(GstElement*)>& fn)
{
    auto made = [factory](GstElement* e) {
        GstElementFactory* f = gst_element_get_factory(e);
        return f && std::strcmp(GST_OBJECT_NAME(f), factory) == 0;
    };
    if (made(element)) {
        fn(element);
    }
    if (!GST_IS_BIN(element)) {
        return;
    }
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* inner = GST_ELEMENT(g_value_get_object(&item));
        if (made(inner)) {
            fn(inner);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

gulong watchElements(GstElement* bin, const char* factory, std::function<void(GstElement*)> fn)
{
    struct Watch {
        std::string factory;
        std::function<void(GstElement*)> fn;
    };
    auto* watch = new Watch{factory, std::move(fn)};
    const gulong id = connect(bin, "deep-element-added", callback(+[](GstBin*, GstBin*, GstElement* added, Watch* w) {
                                  forEachFromFactory(added, w->factory.c_str(), w->fn);
                              }),
                              watch);
    forEachFromFactory(bin, watch->factory.c_str(), watch->fn); // those there already
    return id;
}

} // namespace vornix::media::gst
