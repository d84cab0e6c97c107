#pragma once
// Tells when applications open their first window or close their last one, and when another
// application comes to the front. Reports arrive on the thread that made the watcher (which must
// run an event loop); they stop when the watcher is destroyed.
#include <QString>

#include <functional>
#include <memory>

namespace vornix::platform {

struct WorkspaceHandlers {
    std::function<void(const QString& applicationId)> launchedOrTerminated;
    std::function<void(const QString& applicationId)> activated;
};

class WorkspaceWatcher {
public:
    virtual ~WorkspaceWatcher() = default;
};

// Watches the display `displayName` (empty: the session's own); nothing, with the reason, when it
// cannot be reached.
std::unique_ptr<WorkspaceWatcher> watchWorkspace(WorkspaceHandlers handlers, const QString& displayName = {},
                                                 QString* error = nullptr);

} // namespace vornix::platform
