#include "VornixCore/signaling/PeerReachability.h"

namespace vornix::signaling {

namespace {

QString textMember(const WireDict& object, const char* key)
{
    if (!object.is_object()) {
        return {};
    }
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

void PeerReachability::noteReceived(const WireDict& message)
{
    if (!message.is_object()) {
        return;
    }
    if (message.contains("from")) {
        // A relayed message: its sender is there.
        m_gone.erase(textMember(message, "from"));
        return;
    }
    if (textMember(message, "type") == QLatin1String("error")
        && textMember(message, "code") == QLatin1String("offline")) {
        const QString target = textMember(message, "target");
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
