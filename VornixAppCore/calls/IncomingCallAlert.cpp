/*
 * Runs a ringing call from its notification to its answer. handleIncomingCall() reads the call
 * state, starts the ringtone, fills the card from the friends list and arms the timer. An answer,
 * whether from a button or the timer, goes to m_calls first and then through finish(), which stops
 * the ringtone and lets dismiss() cancel the timer and close the card.
 */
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
    // With no participants or just one the caller's name stands alone; three give "Ana and Ben and
    // Cy".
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
    // Static because callers get a reference. The order matters: the index a row reports picks the
    // text here, and the panel pairs its symbols by the same index.
    static const QStringList replies = {QStringLiteral("Give me 5 min"), QStringLiteral("In a meeting"),
                                        QStringLiteral("Not now, maybe later")};
    return replies;
}

IncomingCallAlert::IncomingCallAlert(roles::IncomingCalls& calls, IncomingCallRinging& ringing, IncomingCallCard& card,
                                     platform::Clock& clock, platform::NotificationCenter& center)
    : m_calls(calls)
    , m_ringing(ringing)
    , m_card(card)
    , m_clock(clock)
    // The observer goes with the alert, so the handler never runs for an alert that is gone.
    , m_observer(
          vornixIncomingCall, [this](const platform::Notification&) { handleIncomingCall(); }, center)
{
}

void IncomingCallAlert::handleIncomingCall()
{
    const callflow::CallState state = m_calls.callState();
    print(QStringLiteral("[IncomingCallAlert] Notification received, callState=") + state.description());
    // The notification's content is not used, so the state read now decides; a call that ended
    // before the handler ran shows nothing.
    if (!state.isRinging()) {
        print(QStringLiteral("[IncomingCallAlert] Not ringing — ignoring"));
        return;
    }
    const QString fromId = state.peerId();
    const QString fromName = state.peerName();
    const auto friends = m_calls.friends();
    const auto caller =
        std::find_if(friends.begin(), friends.end(), [&](const callflow::Friend& f) { return f.id == fromId; });
    const QStringList participants = m_calls.pendingCallParticipants();
    print(QStringLiteral("[IncomingCallAlert] Showing panel for ") + fromName + QStringLiteral(", participants: ")
          + arrayText(participants));
    m_ringing.startRinging();

    IncomingCallContent content;
    content.callerName = fromName;
    content.callerId = fromId;
    // A caller who is not among the friends still rings, with no picture URL.
    if (caller != friends.end()) {
        content.callerAvatarURL = caller->avatarURL;
    }
    for (const QString& name : participants) {
        // Participants come as bare names, so the match is by exact name and takes the first
        // friend found.
        const auto match =
            std::find_if(friends.begin(), friends.end(), [&](const callflow::Friend& f) { return f.name == name; });
        content.participants.push_back({name, match != friends.end() ? match->avatarURL : std::optional<QUrl>()});
    }
    m_card.show(content);

    m_rejectTimer = m_clock.singleShot(platform::fromSeconds(autoRejectSeconds), [this] { autoReject(); });
}

void IncomingCallAlert::autoReject()
{
    const callflow::CallState state = m_calls.callState();
    // The call may have been settled during the 30 seconds; then neither a missed call nor a
    // rejection may be sent.
    if (!state.isRinging()) {
        return;
    }
    m_calls.recordMissedCall(state.peerId(), state.peerName());
    m_calls.rejectIncomingCall(std::nullopt);
    finish();
}

void IncomingCallAlert::finish()
{
    m_ringing.stopRinging();
    dismiss();
}

void IncomingCallAlert::dismiss()
{
    // The ringtone is not touched here; finish() stops it before calling this.
    m_rejectTimer.cancel();
    m_card.close();
}

void IncomingCallAlert::acceptTapped()
{
    m_calls.acceptIncomingCall();
    finish();
}

void IncomingCallAlert::declineTapped()
{
    m_calls.rejectIncomingCall(std::nullopt);
    finish();
}

void IncomingCallAlert::cannedReplyTapped(int index)
{
    // Checked first because at() requires a valid index: with three replies, 0 to 2 pass.
    if (index < 0 || index >= cannedReplies().size()) {
        return;
    }
    m_calls.rejectIncomingCall(cannedReplies().at(index));
    finish();
}

} // namespace vornix::calls
