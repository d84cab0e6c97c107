#pragma once
// Internal helpers for the GStreamer side of the media engine. Only media .cpp files include it.
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API // webrtcbin's library API is marked unstable; 1.22 is what we build on
#endif
#include <gst/gst.h>

#include <functional>
#include <memory>
#include <string>

namespace vornix::media::gst {

// Initialises GStreamer once for the process (safe from any thread).
void ensureInitialized();

struct ObjectUnref {
    void operator()(gpointer p) const
    {
        if (p) {
            gst_object_unref(p);
        }
    }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct CapsUnref {
    void operator()(GstCaps* c) const
    {
        if (c) {
            gst_caps_unref(c);
        }
    }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// A GstPromise whose outcome is handed to `fn` on the thread that answers it (a GStreamer thread).
// `fn` gets the error text (empty on success; a replied promise without a structure is a success)
// and the reply structure (may be null); it must only copy what it needs and hop threads.
GstPromise* promiseWith(std::function<void(const std::string& error, const GstStructure* reply)> fn);

// Makes an element or returns null with a log line.
GstElement* make(const char* factory, const char* name = nullptr);

// Whether an element factory exists in the registry.
bool hasFactory(const char* factory);

// A plain function pointer as a GCallback (a function, not the macro, so lambdas with commas pass).
template <typename Fn>
GCallback callback(Fn* fn)
{
    return reinterpret_cast<GCallback>(fn);
}

// Connects a signal with a heap-held callable freed when the handler goes.
template <typename F>
gulong connect(gpointer instance, const char* signal, GCallback cb, F* data)
{
    return g_signal_connect_data(instance, signal, cb, data, [](gpointer d, GClosure*) { delete static_cast<F*>(d); },
                                 GConnectFlags(0));
}

} // namespace vornix::media::gst
