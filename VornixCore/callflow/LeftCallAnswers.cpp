#include "VornixCore/callflow/LeftCallAnswers.h"

#include <iterator>

namespace vornix::callflow {

void LeftCallAnswers::remember(const std::set<QString>& peers, const QString& sessionId, double now)
{
    for (const auto& id : peers) {
        m_calls.remember(id, sessionId, now);
    }
}

std::optional<QString> LeftCallAnswers::callEndDue(const QString& from, const std::optional<QString>& currentSession,
                                                   double now)
{
    const auto sessionId = m_calls.latestSession(from, now);
    if (!sessionId || sessionId == currentSession) {
        return std::nullopt;
    }
    // Forget answers whose spacing is over, so the map holds no more than the peers answered lately.
    std::erase_if(m_answeredAt, [now](const auto& entry) { return now - entry.second >= spacing; });
    if (m_answeredAt.count(from) > 0) {
        return std::nullopt;
    }
    m_answeredAt[from] = now;
    return sessionId;
}

} // namespace vornix::callflow
