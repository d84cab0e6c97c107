#pragma once
// Where a call stands. Equality compares the case and its values.
#include <QString>

namespace vornix::callflow {

class CallState {
public:
    enum class Kind { idle, inviting, ringing, connecting, connected, ended };

    CallState() = default;

    static CallState idle() { return CallState(Kind::idle); }
    static CallState inviting(const QString& targetId) { return CallState(Kind::inviting, targetId); }
    static CallState ringing(const QString& fromId, const QString& fromName)
    {
        return CallState(Kind::ringing, fromId, fromName);
    }
    static CallState connecting() { return CallState(Kind::connecting); }
    static CallState connected() { return CallState(Kind::connected); }
    static CallState ended() { return CallState(Kind::ended); }

    Kind kind() const { return m_kind; }
    // inviting: the invited user; ringing: the caller. Empty otherwise.
    const QString& peerId() const { return m_peerId; }
    // ringing: the caller's display name. Empty otherwise.
    const QString& peerName() const { return m_peerName; }

    bool isIdle() const { return m_kind == Kind::idle; }
    bool isInviting() const { return m_kind == Kind::inviting; }
    bool isRinging() const { return m_kind == Kind::ringing; }
    // A call is under way: accepted or entered, and not yet over.
    bool isActive() const { return m_kind == Kind::connecting || m_kind == Kind::connected; }

    // The log form: the case name with its values, e.g. "inviting(targetId: u2)".
    QString description() const;

    bool operator==(const CallState&) const = default;

private:
    explicit CallState(Kind kind, QString peerId = {}, QString peerName = {})
        : m_kind(kind)
        , m_peerId(std::move(peerId))
        , m_peerName(std::move(peerName))
    {
    }

    Kind m_kind = Kind::idle;
    QString m_peerId;
    QString m_peerName;
};

} // namespace vornix::callflow
