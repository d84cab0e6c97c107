/*
 * Updates the set of gone peer ids from two sources: single messages, and the difference between
 * each presence list and the one before. The first list after forget() has nothing to differ from,
 * so it marks nobody gone. Both sources can also clear an id again.
 */
#include "VornixCore/signaling/PeerReachability.h"

#include "VornixCore/signaling/WebSocketSignalingText.h"

namespace vornix::signaling {

void PeerReachability::noteReceived(const WireDict& message)
{
    if (!message.is_object()) {
        return;
    }
    // Tested before the type, so a relayed "error" only clears its sender and cannot mark its
    // target gone.
    if (message.contains("from")) {
        // A relayed message: its sender is there.
        m_gone.erase(detail::textMember(message, "from"));
        return;
    }
    if (detail::textMember(message, "type") == QLatin1String("error")
        && detail::textMember(message, "code") == QLatin1String("offline")) {
        const QString target = detail::textMember(message, "target");
        if (!target.isEmpty()) {
            if (m_gone.size() >= capacity) {
                m_gone.clear();
            }
            m_gone.insert(target);
        }
    }
}

void PeerReachability::notePresence(const QList<PresenceUser>& users)
{
    std::set<QString> present;
    for (const auto& user : users) {
        if (const auto it = user.constFind(QStringLiteral("id")); it != user.constEnd() && present.size() < capacity) {
            present.insert(*it);
        }
    }
    // With {A, B} before and {B, C} now, A becomes gone; this must run before m_present is
    // replaced.
    for (const auto& id : m_present) {
        if (present.count(id) == 0) {
            if (m_gone.size() >= capacity) {
                m_gone.clear();
            }
            m_gone.insert(id);
        }
    }
    for (const auto& id : present) {
        m_gone.erase(id);
    }
    m_present = std::move(present);
}

void PeerReachability::forget()
{
    m_present.clear();
    m_gone.clear();
}

} // namespace vornix::signaling
