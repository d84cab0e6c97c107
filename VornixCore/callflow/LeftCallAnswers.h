#pragma once
// Calls this side left and the peers it told so. Connection traffic from one of them for such a
// call means its call-end was lost on the way: the call-end is due again, at most once per
// `spacing` per peer, so a peer's burst of candidates costs one answer, not one each.
#include "VornixCore/callflow/SessionMemory.h"

#include <QString>

#include <map>
#include <optional>
#include <set>

namespace vornix::callflow {

class LeftCallAnswers {
public:
    static constexpr double spacing = 2.0; // seconds

    LeftCallAnswers(double memorySeconds, std::size_t capacity) : m_calls(memorySeconds, capacity) {}

    void remember(const std::set<QString>& peers, const QString& sessionId, double now);
    // The call whose call-end should go to `from` again now: the one it left lately, unless that
    // is `currentSession` (entered again) or it was answered within `spacing`.
    std::optional<QString> callEndDue(const QString& from, const std::optional<QString>& currentSession, double now);

private:
    SessionMemory m_calls;
    std::map<QString, double> m_answeredAt; // by peer id, monotonic seconds
};

} // namespace vornix::callflow
