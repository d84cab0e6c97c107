#pragma once
// The signalling service's presence lists and contact-list changes, and the two call decisions
// they feed: an invitation is cancelled when the invitee goes offline, and a peer of a connected
// call that stays absent from presence for 15 s while its media path is also down is taken out of
// the call (the whole call when it was the last peer). A desktop peer that only lost its signalling
// connection is never torn down here, and a browser peer is never judged by presence.
// Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/callflow/CallFlowMachine.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/session/MainTurn.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <functional>
#include <set>

namespace vornix::session {

class RingtonePlayer;

class PresenceWatch {
public:
    static constexpr double grace = 15.0;

    struct Parts {
        std::function<void(const QString& reason)> endSession;
        std::function<void()> refreshFriends;
        // The name to show for a peer: contact name, else none.
        std::function<std::optional<QString>(const QString& peerId)> contactName;
    };

    PresenceWatch(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                  callflow::PresenceManager& presence, RingtonePlayer& ringtone, CallWindows& windows, Parts parts,
                  platform::Clock& clock = platform::Clock::system());

    void handlePresence(const QList<signaling::PresenceUser>& users);
    void contactsUpdated();
    void scheduleOfflineConfirmation(const std::set<QString>& onlineIds);
    void confirmPresenceOffline(const QString& peerId);

private:
    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    callflow::PresenceManager& m_presence;
    RingtonePlayer& m_ringtone;
    CallWindows& m_windows;
    platform::Clock& m_clock;
    callflow::Scheduler m_scheduler;
    Parts m_parts;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
