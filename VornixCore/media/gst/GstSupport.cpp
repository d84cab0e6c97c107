/*
 * Starts GStreamer once for the process and gives media code the means to make elements, chain
 * them in a bin, read messages and promises, and watch a bin for elements of one factory.
 * initialize() does its work inside a call_once, so callers on other threads block there until it
 * ends; hasFactory() and make() go through it first. A chain goes from make() to addChain(), then
 * to syncChain() when the bin is already running, and to stopForRemoval() before it is taken out.
 * The hold flag is shared between threads under one mutex, and element watches leave their marks
 * on the elements themselves.
 */
#include "VornixCore/media/gst/GstSupport.h"

#include "Platform/Log.h"
#include "Platform/MediaLibraries.h"
#include "Platform/ProcessInfo.h"
#include "Platform/StartupTimeline.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/LiveElements.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace vornix::media::gst {

namespace {
// Set at the end of start-up even when it failed, so it says "finished", not "usable";
// initialize() gives the result. Atomic, so it can be polled without entering the call_once.
std::atomic<bool> g_initialized{false};
std::mutex g_holdLock;
std::condition_variable g_holdReleased;
bool g_held = false;

void waitWhileHeld()
{
    std::unique_lock lock(g_holdLock);
    // The predicate is tested before sleeping and after each wake-up, so this returns at once when
    // nothing is held, and a release that came before the wait is not missed.
    g_holdReleased.wait(lock, [] { return !g_held; });
}

bool onMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
} // namespace

bool isInitialized()
{
    return g_initialized.load();
}

// Has an effect only before the first initialize(): the flag is read once, at the top of the
// start-up.
void holdInitialization()
{
    std::lock_guard lock(g_holdLock);
    g_held = true;
}

void releaseInitialization()
{
    {
        std::lock_guard lock(g_holdLock);
        g_held = false;
    }
    // Notified after the lock is let go, so the woken thread does not run straight into a mutex
    // still held here.
    g_holdReleased.notify_all();
}

bool initialize()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // The wait happens inside the call_once, so while one thread is held here, others that
        // call initialize() queue behind it.
        waitWhileHeld();
        const double began = platform::ProcessInfo::millisecondsSinceStart();
        if (!platform::MediaLibraries::load()) {
            VUru::log(QStringLiteral("[Media] GStreamer could not be initialised: its libraries are missing"));
            // No GStreamer function is called on this path. The once flag is spent all the same,
            // so later callers get false without a second try.
            g_initialized.store(true);
            return;
        }
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error) != FALSE;
        if (ok) {
            platform::Log::routeGStreamer();
            platform::Log::routeGLib(); // GStreamer's assertion failures are GLib criticals
            if (callAccountingSwitch()) {
                countLiveElements(); // before the first element is made
            }
            const double done = platform::ProcessInfo::millisecondsSinceStart();
            platform::startup::print(QStringLiteral("[Startup] GStreamer initialised at %1 ms").arg(done, 0, 'f', 0));
            VUru::log(QStringLiteral("[Media] GStreamer initialised in %1 ms on %2")
                          .arg(done - began, 0, 'f', 0)
                          .arg(onMainThread() ? QStringLiteral("the main thread") : QStringLiteral("a worker thread")));
        } else {
            VUru::log(QStringLiteral("[Media] GStreamer could not be initialised: %1")
                          .arg(error != nullptr ? QString::fromUtf8(error->message) : QStringLiteral("unknown")));
            g_clear_error(&error);
        }
        g_initialized.store(true);
    });
    return ok;
}

bool hasFactory(const char* factory)
{
    if (!initialize()) {
        return false;
    }
    GstElementFactory* found = gst_element_factory_find(factory);
    if (found == nullptr) {
        return false;
    }
    // The lookup returned a reference of its own; only the factory's existence matters here, so it
    // is dropped.
    gst_object_unref(found);
    return true;
}

GstElement* make(const char* factory, const char* name)
{
    if (!initialize()) {
        // Quiet here, since the failed start-up has already logged its reason once.
        return nullptr;
    }
    GstElement* element = gst_element_factory_make(factory, name);
    if (element == nullptr) {
        VUru::log(QStringLiteral("[Media] GStreamer element missing: %1").arg(QString::fromUtf8(factory)));
    }
    return element;
}

void discard(const std::vector<GstElement*>& elements)
{
    for (GstElement* element : elements) {
        if (element != nullptr) {
            // A fresh element has one floating reference. Sinking it makes that reference an owned
            // one without raising the count, so the unref takes it from 1 to 0 and frees the
            // element.
            gst_object_unref(gst_object_ref_sink(element));
        }
    }
}

bool addChain(GstElement* bin, const std::vector<GstElement*>& elements, const QString& what)
{
    // Checked before anything is added, so a missing factory leaves the bin untouched.
    if (std::find(elements.begin(), elements.end(), nullptr) != elements.end()) {
        discard(elements);
        return false;
    }
    for (GstElement* e : elements) {
        // The bin sinks the floating reference and owns the element from here on, which is why the
        // link failure below must not discard anything.
        gst_bin_add(GST_BIN(bin), e);
    }
    // Three elements give two links, 0 to 1 and 1 to 2. Written as i + 1 < size() because size() -
    // 1 would wrap round for an empty list; an empty chain answers true.
    for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
        if (!gst_element_link(elements[i], elements[i + 1])) {
            VUru::log(QStringLiteral("[Media] %1: could not link %2 to %3")
                          .arg(what, QString::fromUtf8(GST_OBJECT_NAME(elements[i])),
                               QString::fromUtf8(GST_OBJECT_NAME(elements[i + 1]))));
            return false;
        }
    }
    return true;
}

void stopForRemoval(const std::vector<GstElement*>& elements)
{
    for (GstElement* e : elements) {
        // The lock shuts out only state changes that come down from the parent; the direct call on
        // the next line still takes effect.
        gst_element_set_locked_state(e, TRUE);
        gst_element_set_state(e, GST_STATE_NULL);
    }
}

void syncChain(const std::vector<GstElement*>& elements)
{
    // Downstream first: a source that starts before the elements after it would push into an
    // inactive pad, take "flushing" for an answer and stop its task for good.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        gst_element_sync_state_with_parent(*it);
    }
}

// Both parse calls hand over ownership of the error and the debug text, so both are freed here.
// Any other message type returns an empty string before anything is allocated.
QString messageText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: gst_message_parse_error(message, &error, &debug); break;
    case GST_MESSAGE_WARNING: gst_message_parse_warning(message, &error, &debug); break;
    default: return {};
    }
    QString text = error != nullptr ? QString::fromUtf8(error->message) : QString();
    g_clear_error(&error);
    g_free(debug);
    return text;
}

namespace {
// Heap-held so the callable outlives promiseWith(); the promise's destroy notify deletes it.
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
    // An empty string means success to the callback, so an error without a message must still
    // yield some text.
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
            // The change function runs once the promise has left its pending state, so this wait
            // returns the outcome without blocking.
            switch (gst_promise_wait(promise)) {
            case GST_PROMISE_RESULT_REPLIED: {
                const GstStructure* reply = gst_promise_get_reply(promise);
                // The reply belongs to the promise and is only lent to the callback for this call.
                // The other outcomes pass a non-empty error and a null reply.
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
        // Borrowed, so there is nothing to release; null for an element that no factory made,
        // which then does not match.
        GstElementFactory* f = gst_element_get_factory(e);
        return f && std::strcmp(GST_OBJECT_NAME(f), factory) == 0;
    };
    if (made(element)) {
        fn(element);
    }
    if (!GST_IS_BIN(element)) {
        return;
    }
    // The walk yields what is inside the bin at any depth but not the bin itself, hence the
    // separate test above.
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* inner = GST_ELEMENT(g_value_get_object(&item));
        if (made(inner)) {
            fn(inner);
        }
        // The value holds a reference to the current element. Resetting drops it before the next
        // turn, so a callback that wants to keep the element must take its own reference.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

namespace {

// The watches that took an element already, on the element itself (a pointer kept by the watch
// could name another element once the first is freed).
bool firstSeenBy(GstElement* element, std::uint64_t watch)
{
    static const GQuark key = g_quark_from_static_string("vornix-watched-by");
    static std::mutex mutex;
    // One mutex for all elements: it covers creating the list as well as searching it, since
    // elements can be added on several threads at once.
    std::lock_guard lock(mutex);
    auto* seen = static_cast<std::vector<std::uint64_t>*>(g_object_get_qdata(G_OBJECT(element), key));
    if (!seen) {
        seen = new std::vector<std::uint64_t>;
        // The list is freed with the element, so a later element at the same address starts with
        // no marks. With watches 1 and 2 on one element it grows to {1, 2}, and a second call for
        // 1 answers false.
        g_object_set_qdata_full(G_OBJECT(element), key, seen,
                                [](gpointer p) { delete static_cast<std::vector<std::uint64_t>*>(p); });
    }
    if (std::find(seen->begin(), seen->end(), watch) != seen->end()) {
        return false;
    }
    seen->push_back(watch);
    return true;
}

} // namespace

gulong watchElements(GstElement* bin, const char* factory, std::function<void(GstElement*)> fn)
{
    struct Watch {
        std::uint64_t id;
        std::string factory;
        std::function<void(GstElement*)> fn;
        void take(GstElement* e) const
        {
            // The mutex in firstSeenBy() is already released when the callback runs, so the
            // callback may itself add elements that set off a watch.
            if (firstSeenBy(e, id)) {
                fn(e);
            }
        }
    };
    static std::atomic<std::uint64_t> watches{0};
    // Ids start at 1 and are not reused, so a mark left by a watch that has gone cannot be taken
    // for a newer one's.
    auto* watch = new Watch{++watches, factory, std::move(fn)};
    // A bin added with elements already in it is told of for itself, and in this GStreamer also
    // for each of them: each element is taken once, or a packet filter on it would lose twice
    // the share it is set to, and a report watcher would read each packet twice.
    const gulong id = connect(bin, "deep-element-added", callback(+[](GstBin*, GstBin*, GstElement* added, Watch* w) {
                                  forEachFromFactory(added, w->factory.c_str(), [w](GstElement* e) { w->take(e); });
                              }),
                              watch);
    forEachFromFactory(bin, watch->factory.c_str(), [watch](GstElement* e) { watch->take(e); }); // those there already
    return id;
}

} // namespace vornix::media::gst
