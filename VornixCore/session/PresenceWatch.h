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
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <functional>
#include <set>

namespace vornix::session {

class PresenceWatch {
public:
    static constexpr double grace = 15.0;

    PresenceWatch(callflow::CallFlowMachine& callFlow, callflow::PeerSessionStore& peerStore,
                  callflow::PresenceManager& presence, CallSounds& sounds, CallWindows& windows, CallEnder& ender,
                  ServerLink& server, platform::Clock& clock = platform::Clock::system());

    void handlePresence(const QList<signaling::PresenceUser>& users);
    void contactsUpdated();
    void scheduleOfflineConfirmation(const std::set<QString>& onlineIds);
    void confirmPresenceOffline(const QString& peerId);

private:
    callflow::CallFlowMachine& m_callFlow;
    callflow::PeerSessionStore& m_peerStore;
    callflow::PresenceManager& m_presence;
    CallSounds& m_sounds;
    CallWindows& m_windows;
    platform::Clock& m_clock;
    callflow::Scheduler m_scheduler;
    CallEnder& m_ender;
    ServerLink& m_server;
    AliveToken m_alive = makeAliveToken();
};

} // namespace vornix::session
