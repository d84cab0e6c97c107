#pragma once
// What a viewer window works with besides the call it shows: the session's event log, whether the
// run is automated, and the clock, notification centre and defaults it reads. The window reaches
// the call itself through `roles::ViewerCalls`.
#include "VornixCore/events/SessionEventSink.h"

#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"

#include <memory>

namespace vornix::viewer {

struct ViewerSettings {
    std::shared_ptr<events::SessionEventSink> eventSink; // none: nothing is logged
    bool automated = false;
    platform::Clock* clock = nullptr;               // none: the system clock
    platform::NotificationCenter* center = nullptr; // none: the default centre
    platform::UserDefaults* defaults = nullptr;     // none: the standard defaults (the window's frame)
};

} // namespace vornix::viewer
