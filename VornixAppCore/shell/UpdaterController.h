#pragma once
// The application's one updater, with the build's feed and key, the running copy's installer and
// the delegate it is made with. The application's assembly makes it only when the build names a
// feed; without one its "Check for Updates…" item stays disabled. Main thread only.
#include "VornixCore/update/Updater.h"

#include <memory>

namespace vornix::shell {

class UpdateDelegate;

class UpdaterController {
public:
    // Whether this build names an https feed and a key.
    static bool isConfigured();
    // Over `delegate`, which outlives it; only for a build that isConfigured().
    explicit UpdaterController(UpdateDelegate& delegate);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    update::Updater& updater() { return *m_updater; }
    // The menu item's action: the user's check.
    void checkForUpdates();

private:
    UpdateDelegate& m_delegate;
    std::unique_ptr<update::UpdateTransport> m_transport;
    std::unique_ptr<update::UpdateInstaller> m_installer;
    std::unique_ptr<update::Updater> m_updater;
};

} // namespace vornix::shell
