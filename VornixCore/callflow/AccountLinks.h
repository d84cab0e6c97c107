#pragma once
// The account service as the call flow reaches it: the first-call claim.
#include "VornixCore/callflow/FirstCallClaimer.h"

namespace vornix::api {
class VornixAPI;
}

namespace vornix::callflow {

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
