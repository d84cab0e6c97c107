#include "VornixCore/callflow/AccountLinks.h"

#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/events/VUru.h"

#include <stdexcept>

namespace vornix::callflow {

QCoro::Task<std::optional<std::vector<FetchedContact>>> AccountContactSource::fetchContacts()
{
    auto result = co_await m_api.fetchFriends();
    if (!result.ok()) {
        // The kind only: the service's own text stays out of the log.
        VUru::log(QStringLiteral("[Presence] contact list request failed (kind=%1)")
                      .arg(static_cast<int>(result.error().kind)));
        co_return std::nullopt;
    }
    std::vector<FetchedContact> contacts;
    contacts.reserve(result.value().size());
    for (const auto& f : result.value()) {
        contacts.push_back(FetchedContact{f.id, f.name, f.avatarURL});
    }
    co_return contacts;
}

QCoro::Task<bool> AccountFirstCallClaim::claimFirstCall()
{
    auto result = co_await m_api.claimFirstCall();
    if (!result.ok()) {
        throw std::runtime_error(result.error().errorDescription().toStdString());
    }
    co_return result.value();
}

} // namespace vornix::callflow
