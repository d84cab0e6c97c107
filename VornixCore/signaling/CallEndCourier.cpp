#include "VornixCore/signaling/CallEndCourier.h"

#include "VornixCore/signaling/WebSocketSignalingText.h"

#include <algorithm>
#include <set>

namespace vornix::signaling {

void CallEndCourier::forgetExpired(double now)
{
    std::erase_if(m_entries, [now](const Entry& e) { return now - e.sentAt > returnWindow; });
}

void CallEndCourier::noteSent(const WireDict& message, double now)
{
    if (detail::textMember(message, "type") != QLatin1String("call-end")) {
        return;
    }
    const QString target = detail::textMember(message, "target");
    if (target.isEmpty()) {
        return;
    }
    forgetExpired(now);
    WireDict kept = message;
    kept.erase("action");
    // The latest call-end to a peer is the one that counts; the same one sent again keeps its first
    // time, so a peer that keeps coming and going is not chased past the window.
    double sentAt = now;
    std::erase_if(m_entries, [&](const Entry& e) {
        if (e.target != target) {
            return false;
        }
        if (e.message == kept) {
            sentAt = e.sentAt;
        }
        return true;
    });
    while (m_entries.size() >= capacity) {
        m_entries.pop_front();
    }
    m_entries.push_back(Entry{target, std::move(kept), sentAt, false});
}

bool CallEndCourier::noteReceived(const WireDict& message, double now)
{
    // Only the service's own refusal counts: a relayed message carries the sender's stamp.
    if (detail::textMember(message, "type") != QLatin1String("error") || message.contains("from")
        || detail::textMember(message, "context") != QLatin1String("call-end")
        || detail::textMember(message, "code") != QLatin1String("offline")) {
        return false;
    }
    forgetExpired(now);
    const QString target = detail::textMember(message, "target");
    for (auto& e : m_entries) {
        if (e.target == target && !e.refused) {
            e.refused = true;
            return true;
        }
    }
    return false;
}

std::vector<WireDict> CallEndCourier::takeReturned(const QList<PresenceUser>& users, double now)
{
    forgetExpired(now);
    std::set<QString> online;
    for (const auto& user : users) {
        if (const auto it = user.constFind(QStringLiteral("id")); it != user.constEnd()) {
            online.insert(*it);
        }
    }
    std::vector<WireDict> due;
    for (auto& e : m_entries) {
        if (e.refused && online.count(e.target) > 0) {
            // Kept, no longer refused: sent again, it keeps its first time and may be refused again.
            e.refused = false;
            due.push_back(e.message);
        }
    }
    return due;
}

} // namespace vornix::signaling
