#pragma once
// The host's side of remote control: a viewer's request or release, the standing of each peer
// decided by the host policy and carried out (the consent card, the reply on the control channel,
// held input released), consent answers checked against their ticket, the peers that control this
// computer, and the gate in front of injected input: a peer's input is injected only while this
// side shares, that peer is granted and injection works on this display.
//
// Main thread only. What the gate reads is also published to the input path for the control
// channel's thread (HostInputPath::publish) each time it changes here.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/HostInputPath.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"
#include "VornixCore/session/ChannelNotices.h"
#include "VornixCore/session/SessionRoles.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace vornix::session {

// The consent cards of the host's screen (the interface module shows them).
class ControlConsent {
public:
    virtual ~ControlConsent() = default;

    // Replaces an earlier card of the same peer.
    virtual void present(const collaboration::ControlConsentTicket& ticket, const QString& name,
                         const QStringList& badges) = 0;
    // Whether a card was removed.
    virtual bool removeModel(const QString& peerId) = 0;
    virtual void dismissAll() = 0;
};

class ControlDesk final : public RemoteControlRequests {
public:
    // Every host-side event applied is posted as a call-state change (the menu bar and popover refresh).
    ControlDesk(callflow::PeerSessionStore& peerStore, ControlConsent& consent, const ShareState& share,
                const callflow::ContactNames& contacts, InjectionGate& injection, platform::NotificationCenter& center,
                platform::Clock& clock = platform::Clock::system());

    // A viewer's {"remoteControl": Bool} from `client`.
    void handleRemoteControlRequest(const media::WebRTCClientProtocol& client, bool enabled) override;
    void applyHostControl(const collaboration::HostControlEvent& event, callflow::PeerSession& session);
    // A consent card's answer; applied only while its ticket still names the pending request.
    void answerConsent(const collaboration::HostControlEvent& event, const collaboration::ControlConsentTicket& ticket);

    // Every peer granted control of this computer, by peer id.
    std::vector<callflow::PeerSessionPtr> peersControllingMe() const;
    // On the latency channel: whether this computer can take the viewer's input yet.
    static void sendRemoteControlPermission(bool allowed, media::ChannelsRole& client);

    // What the input gate reads for a peer's input event.
    collaboration::HostInputConditions hostInputConditions(const QString& peerId) const;
    collaboration::HostInputPath& inputPath() { return m_inputPath; }

private:
    friend class CallControl;

    // The gate's conditions as they are now, for the thread that receives input.
    void publishInputGrants();

    void sendControlState(collaboration::RemoteControlState state, media::WebRTCClientProtocol& client);

    callflow::PeerSessionStore& m_peerStore;
    ControlConsent& m_consent;
    platform::Clock& m_clock;
    const ShareState& m_share;
    const callflow::ContactNames& m_contacts;
    InjectionGate& m_injection;
    platform::NotificationCenter& m_center;
    int m_lastConsentGeneration = 0;
    // The last answer of the injection gate while someone was granted: the channel thread goes by it.
    bool m_injectionAvailable = false;
    collaboration::HostInputPath m_inputPath;
};

// One call's part of remote control, the consent cards its peers' requests put up: made with the
// call (its context owns it). When it ends every card goes, and the control channel's thread hears
// from the desk that nobody is granted any more (the call's peers have left the store by then).
class CallControl {
public:
    explicit CallControl(ControlDesk& desk) : m_desk(desk) {}
    ~CallControl()
    {
        m_desk.m_consent.dismissAll();
        m_desk.publishInputGrants();
    }
    CallControl(const CallControl&) = delete;
    CallControl& operator=(const CallControl&) = delete;

private:
    ControlDesk& m_desk;
};

} // namespace vornix::session
