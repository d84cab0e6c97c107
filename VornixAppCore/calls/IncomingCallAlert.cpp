#include "VornixAppCore/calls/IncomingCallAlert.h"

#include "Platform/Log.h"
#include "VornixCore/callflow/CoreNotifications.h"

namespace vornix::calls {

namespace {
void print(const QString& line)
{
    platform::Log::print(line);
}

// The list as an array literal: ["Ana", "Ben"].
QString arrayText(const QStringList& names)
{
    QStringList quoted;
    for (const QString& n : names) {
        quoted << QLatin1Char('"') + n + QLatin1Char('"');
    }
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

QString IncomingCallContent::title() const
{
    if (!isGroup()) {
        return callerName;
    }
    QStringList names;
    for (const auto& p : participants) {
        names << p.name;
    }
    return names.join(QStringLiteral(" and "));
}

QString IncomingCallContent::subtitle() const
{
    return isGroup() ? QStringLiteral("want to connect") : QStringLiteral("wants to connect");
}

const QStringList& IncomingCallAlert::cannedReplies()
{
    static const QStringList replies = {QStringLiteral("Give me 5 min"), QStringLiteral("In a meeting"),
                                        QStringLiteral("Not now, maybe later")};
    return replies;
}

IncomingCallAlert::IncomingCallAlert(IncomingCallSession session, IncomingCallCard& card, platform::Clock& clock,
                                     platform::NotificationCenter& center)
    : m_session(std::move(session))
    , m_card(card)
    , m_clock(clock)
    // The observer goes with the alert, so the handler never runs for an alert that is gone.
    , m_observer(
          vornixIncomingCall, [this](const platform::Notification&) { handleIncomingCall(); }, center)
{
}

void IncomingCallAlert::handleIncomingCall()
{
    const callflow::CallState state = m_session.callState();
    print(QStringLiteral("[IncomingCallAlert] Notification received, callState=") + state.description());
    if (!state.isRinging()) {
        print(QStringLiteral("[IncomingCallAlert] Not ringing — ignoring"));
        return;
    }
    const QString fromId = state.peerId();
    const QString fromName = state.peerName();
    const auto friends = m_session.friends ? m_session.friends() : std::vector<callflow::Friend>{};
    const auto caller =
        std::find_if(friends.begin(), friends.end(), [&](const callflow::Friend& f) { return f.id == fromId; });
    const QStringList participants =
        m_session.pendingCallParticipants ? m_session.pendingCallParticipants() : QStringList{};
    print(QStringLiteral("[IncomingCallAlert] Showing panel for ") + fromName + QStringLiteral(", participants: ")
          + arrayText(participants));
    if (m_session.startRinging) {
        m_session.startRinging();
    }

    IncomingCallContent content;
    content.callerName = fromName;
    content.callerId = fromId;
    if (caller != friends.end()) {
        content.callerAvatarURL = caller->avatarURL;
    }
    for (const QString& name : participants) {
        const auto match =
            std::find_if(friends.begin(), friends.end(), [&](const callflow::Friend& f) { return f.name == name; });
        content.participants.push_back({name, match != friends.end() ? match->avatarURL : std::optional<QUrl>()});
    }
    m_card.show(content);

    m_rejectTimer = m_clock.singleShot(platform::fromSeconds(autoRejectSeconds), [this] { autoReject(); });
}

void IncomingCallAlert::autoReject()
{
    const callflow::CallState state = m_session.callState();
    if (!state.isRinging()) {
        return;
    }
    m_session.recordMissedCall(state.peerId(), state.peerName());
    m_session.rejectIncomingCall(std::nullopt);
    finish();
}

void IncomingCallAlert::finish()
{
    if (m_session.stopRinging) {
        m_session.stopRinging();
    }
    dismiss();
}

void IncomingCallAlert::dismiss()
{
    m_rejectTimer.cancel();
    m_card.close();
}

void IncomingCallAlert::acceptTapped()
{
    m_session.acceptIncomingCall();
    finish();
}

void IncomingCallAlert::declineTapped()
{
    m_session.rejectIncomingCall(std::nullopt);
    finish();
}

void IncomingCallAlert::cannedReplyTapped(int index)
{
    if (index < 0 || index >= cannedReplies().size()) {
        return;
    }
    m_session.rejectIncomingCall(cannedReplies().at(index));
    finish();
}

} // namespace vornix::calls
