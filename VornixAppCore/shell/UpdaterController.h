#pragma once
// The application's one updater, made on first use with the build's feed and key, the running
// copy's installer and UpdateDelegate::shared() as its delegate. A build without a feed has no
// updater: its "Check for Updates…" item stays disabled. Main thread only; lives for the process.
#include "VornixCore/update/Updater.h"

#include <memory>

namespace vornix::shell {

class UpdaterController {
public:
    // Whether this build names an https feed and a key.
    static bool isConfigured();
    // The controller, made on first use; nothing when the build has no feed.
    static UpdaterController* shared();

    update::Updater& updater() { return *m_updater; }
    // The menu item's action: the user's check.
    void checkForUpdates();

private:
    UpdaterController();

    std::unique_ptr<update::UpdateTransport> m_transport;
    std::unique_ptr<update::UpdateInstaller> m_installer;
    std::unique_ptr<update::Updater> m_updater;
};

} // namespace vornix::shell
