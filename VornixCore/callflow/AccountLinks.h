#pragma once
// The account service as the call flow reaches it: the contact list for presence and the
// first-call claim.
#include "VornixCore/callflow/FirstCallClaimer.h"
#include "VornixCore/callflow/PresenceManager.h"

namespace vornix::api {
class VornixAPI;
}

namespace vornix::callflow {

// The signed-in user's contacts from the account service. The client must outlive the source.
class AccountContactSource : public ContactSource {
public:
    explicit AccountContactSource(api::VornixAPI& api) : m_api(api) {}
    QCoro::Task<std::optional<std::vector<FetchedContact>>> fetchContacts() override;

private:
    api::VornixAPI& m_api;
};

// The claim the first-call claimer makes: the account service's answer, or an exception carrying
// the failure's description. The client must outlive the claim.
class AccountFirstCallClaim : public FirstCallClaim {
public:
    explicit AccountFirstCallClaim(api::VornixAPI& api) : m_api(api) {}
    QCoro::Task<bool> claimFirstCall() override;

private:
    api::VornixAPI& m_api;
};

} // namespace vornix::callflow
