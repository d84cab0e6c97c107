#include "VornixCore/media/gst/GstSupport.h"

#include "VornixCore/events/VUru.h"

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

} // namespace vornix::media::gst
