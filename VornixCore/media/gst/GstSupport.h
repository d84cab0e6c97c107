#pragma once
// Internal helpers for the GStreamer side of the media engine. Only media .cpp files include it.
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API // webrtcbin's library API is marked unstable; 1.22 is what we build on
#endif
#include <gst/gst.h>

#include "VornixCore/media/audio/GstHelpers.h"

#include <functional>
#include <memory>
#include <string>

namespace vornix::media::gst {

// Initialises GStreamer once for the process (safe from any thread).
inline void ensureInitialized() { (void)ensureGstInitialized(); }

// One set of GStreamer helpers serves the whole media engine; these names are the peer-connection side's.
template <typename T>
using ObjectPtr = GstRef<T>;
using CapsPtr = GstCapsRef;

// A GstPromise whose outcome is handed to `fn` on the thread that answers it (a GStreamer thread).
// `fn` gets the error text (empty on success; a replied promise without a structure is a success)
// and the reply structure (may be null); it must only copy what it needs and hop threads.
GstPromise* promiseWith(std::function<void(const std::string& error, const GstStructure* reply)> fn);

// Makes an element or returns null with a log line.
inline GstElement* make(const char* factory, const char* name = nullptr) { return makeGstElement(factory, name); }

// Whether an element factory exists in the registry.
inline bool hasFactory(const char* factory) { return gstElementAvailable(factory); }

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

// Calls `fn` for `element` when `factory` made it and, when it is a bin, for every such element
// inside it: an element can join a pipeline already inside a bin, and then only the bin is
// announced as added.
void forEachFromFactory(GstElement* element, const char* factory, const std::function<void(GstElement*)>& fn);

// Calls `fn` for every element `factory` made inside `bin`: those there now, and each one added
// later (on the thread that adds it). Returns the signal handler on `bin`.
gulong watchElements(GstElement* bin, const char* factory, std::function<void(GstElement*)> fn);

} // namespace vornix::media::gst
