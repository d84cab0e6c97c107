#pragma once
// The media engine's one set of GStreamer helpers: start-up, making elements, reference holders,
// building element chains, promises, signal connections and element watches. Only media .cpp
// files include it (GStreamer types stay out of the other headers).
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API // webrtcbin's library API is marked unstable; 1.22 is what we build on
#endif
#include <gst/gst.h>

#include "VornixCore/media/gst/GstStart.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vornix::media::gst {

// Initialises GStreamer once for the process; safe from any thread, and waits for a start-up under
// way on another one (so not for the main thread: see GstStart.h). False (logged) when it cannot.
bool initialize();

// Whether an element factory exists in the registry.
bool hasFactory(const char* factory);

// Makes an element (a floating reference), or returns null with a log line.
GstElement* make(const char* factory, const char* name = nullptr);

// Drops elements that were made but never added to a bin (floating or not); nulls are skipped.
void discard(const std::vector<GstElement*>& elements);

struct ObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr) {
            gst_object_unref(object);
        }
    }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct CapsUnref {
    void operator()(GstCaps* caps) const
    {
        if (caps != nullptr) {
            gst_caps_unref(caps);
        }
    }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

// The one way elements become a chain. When any element is null (a factory is missing) every
// other one is discarded and the answer is false. Otherwise all go into `bin` and are linked in
// order; a failed link is logged under `what` and answers false (the elements stay in the bin,
// which releases them). States are left alone: see syncChain.
bool addChain(GstElement* bin, const std::vector<GstElement*>& elements, const QString& what);
// Brings every element of a chain added to a running bin to the bin's state, the last one first.
void syncChain(const std::vector<GstElement*>& elements);
// Stops elements of a running bin before they are taken out of it. Each is locked in its state
// first: the bin may be finishing a state change of its own on a worker thread, which would
// otherwise start it again between the stop and the removal, and it would be destroyed running.
void stopForRemoval(const std::vector<GstElement*>& elements);

// Text of an error or warning message's GError, for log lines.
QString messageText(GstMessage* message);

// A GstPromise whose outcome is handed to `fn` on the thread that answers it (a GStreamer thread).
// `fn` gets the error text (empty on success; a replied promise without a structure is a success)
// and the reply structure (may be null); it must only copy what it needs and hop threads.
GstPromise* promiseWith(std::function<void(const std::string& error, const GstStructure* reply)> fn);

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
    return g_signal_connect_data(
        instance, signal, cb, data, [](gpointer d, GClosure*) { delete static_cast<F*>(d); }, GConnectFlags(0));
}

// Calls `fn` for `element` when `factory` made it and, when it is a bin, for every such element
// inside it: an element can join a pipeline already inside a bin, and then only the bin is
// announced as added.
void forEachFromFactory(GstElement* element, const char* factory, const std::function<void(GstElement*)>& fn);

// Calls `fn` once for every element `factory` made inside `bin`: those there now, and each one
// added later, alone or inside a bin (on the thread that adds it). Returns the signal handler on
// `bin`.
gulong watchElements(GstElement* bin, const char* factory, std::function<void(GstElement*)> fn);

} // namespace vornix::media::gst
