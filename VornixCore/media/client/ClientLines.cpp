/*
 * Fetches statistics from the current connection, either for a collaborator on the main thread,
 * with outdated answers dropped, or straight through for the statistics poll.
 */
#include "VornixCore/media/client/ClientLines.h"

#include "Platform/MainQueue.h"

#include <utility>

namespace vornix::media {

void ClientLines::withStats(std::weak_ptr<int> alive, std::function<void(const stats::StatReport& report)> fn)
{
    if (!connection) {
        return;
    }
    // If the generation goes from 4 to 5 before the answer arrives, the comparison below fails and
    // fn does not run.
    const std::uint64_t asked = generation;
    connection->getStats([this, alive = std::move(alive), asked, fn = std::move(fn)](stats::StatReport report, double) {
        platform::MainQueue::runOrPost([this, alive, asked, fn, report = std::move(report)] {
            // The token is checked first: these lines are only read while it is held.
            if (!alive.expired() && connection && generation == asked) {
                fn(report);
            }
        });
    });
}

void ClientLines::requestStats(std::function<void(stats::StatReport entries, double reportTimeMs)> done)
{
    if (!connection) {
        // Completing with an empty report keeps the caller from waiting for an answer.
        done({}, 0);
        return;
    }
    connection->getStats(std::move(done));
}

} // namespace vornix::media
