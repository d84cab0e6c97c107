#pragma once
// What the panel's account menu and sign-in page ask of the application: who is signed in, the
// settings and the feedback form, logging out and quitting, and a fresh sign-in screen once the
// session is gone. The application delegate answers it.
#include "VornixCore/api/AccountRecords.h"

#include <optional>

namespace vornix::panel {

class PanelAccount {
public:
    virtual ~PanelAccount() = default;

    virtual std::optional<api::VornixUser> currentUser() const = 0;
    virtual void showPreferences() = 0;
    virtual void sendFeedback() = 0;
    virtual void logOut() = 0;
    virtual void quit() = 0;
    // The session ended (signed out here or elsewhere): the sign-in screen starts over.
    virtual void signedOut() = 0;
};

} // namespace vornix::panel
