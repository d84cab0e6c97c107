#include "Platform/MediaLibraries.h"

#include "Platform/Log.h"
#include "Platform/ProcessInfo.h"
#include "Platform/StartupTimeline.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>

#include <dlfcn.h>
#include <gst/gst.h>

namespace vornix::platform::MediaLibraries {

namespace {

std::atomic<bool> g_loaded{false};

bool loadAll()
{
    const double began = ProcessInfo::millisecondsSinceStart();
    for (const QByteArray& name : QByteArray(VORNIX_MEDIA_LIBRARIES).split(':')) {
        if (name.isEmpty()) {
            continue;
        }
        // Global, so that the project's libraries' calls find them; bound at once, so a library
        // that lacks something fails here and not at some later call.
        if (dlopen(name.constData(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
            const char* error = dlerror();
            Log::print(QStringLiteral("[Media] The media libraries cannot be loaded, calls and shares stay off: ")
                       + (error != nullptr ? QString::fromLocal8Bit(error) : QString::fromLatin1(name)));
            return false;
        }
    }
    const double done = ProcessInfo::millisecondsSinceStart();
    startup::print(QStringLiteral("[Startup] media libraries loaded at %1 ms, in %2 ms")
                       .arg(done, 0, 'f', 0)
                       .arg(done - began, 0, 'f', 0));
    return true;
}

} // namespace

bool load()
{
    static std::once_flag once;
    std::call_once(once, [] { g_loaded.store(loadAll(), std::memory_order_release); });
    return g_loaded.load(std::memory_order_acquire);
}

bool loaded()
{
    return g_loaded.load(std::memory_order_acquire);
}

bool startGStreamer()
{
    return load() && (gst_is_initialized() || gst_init_check(nullptr, nullptr, nullptr));
}

} // namespace vornix::platform::MediaLibraries
