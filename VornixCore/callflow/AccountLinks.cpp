/*
 * Forwards the first-call claim to the account client and throws when the request fails, so a
 * returned false is an answer, not an error.
 */
#include "VornixCore/callflow/AccountLinks.h"

#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/VUru.h"

#include <stdexcept>

namespace vornix::callflow {

QCoro::Task<bool> AccountFirstCallClaim::claimFirstCall()
{
    auto result = co_await m_api.claimFirstCall();
    if (!result.ok()) {
        throw std::runtime_error(result.error().errorDescription().toStdString());
    }
    co_return result.value();
}

} // namespace vornix::callflow
