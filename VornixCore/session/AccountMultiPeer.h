#pragma once
// Whether calls of more than two people are allowed, read from the signed-in user's account each
// time: the account's own switch, on when nobody is signed in.
//
// Main thread only.
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/session/SessionSeams.h"

namespace vornix::session {

class AccountMultiPeer final : public callflow::MultiPeerPolicy {
public:
    // `account` outlives the policy.
    explicit AccountMultiPeer(const AccountService& account) : m_account(account) {}

    bool multiPeerEnabled() const override
    {
        const auto user = m_account.currentUser();
        return user ? user->multiPeerEnabled : true;
    }

private:
    const AccountService& m_account;
};

} // namespace vornix::session
