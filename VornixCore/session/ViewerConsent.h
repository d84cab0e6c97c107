#pragma once
// The viewer's side of remote control: one control phase per host, moved by the viewer window's
// button, the host's answers and a no-answer timer through the viewer policy. It sends the request
// flag, sets the viewer window's control button and input forwarding, and shows the short notices.
// A desktop host that never answers is assumed to take input after 2 s (older hosts send no
// answer); a browser host always answers, so it never gets that fallback.
//
// Main thread only.
#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/callflow/Scheduler.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/ChannelNotices.h"
#include "VornixCore/session/SessionRoles.h"

#include <functional>
#include <memory>
#include <optional>

namespace vornix::session {

// The viewer windows as remote control reaches them (the interface module implements it).
class ViewerControlWindows {
public:
    virtual ~ViewerControlWindows() = default;

    // Whether a viewer window shows this peer's screen.
    virtual bool hasViewer(const QString& peerId) const = 0;
    // The window's control button and whether it forwards input.
    virtual void applyControlPhase(const QString& peerId, callflow::ViewerControlPhase phase) = 0;
    virtual void showNotice(const QString& peerId, const QString& text, double seconds) = 0;
};

class ViewerConsent final : public ControlAnswerNotices {
public:
    // The feature bit of asking for control.
    static constexpr int remoteControlFeature = 32;

    ViewerConsent(callflow::PeerSessionStore& peerStore, ViewerControlWindows& windows,
                  std::shared_ptr<events::SessionEventSink> eventSink, platform::Clock& clock,
                  platform::NotificationCenter& center, const callflow::ContactNames& contacts, InCallState& inCall);

    // A host's remote-control-state answer; ignored for a client that no longer has a session.
    void handleRemoteControlState(collaboration::RemoteControlState state,
                                  const media::WebRTCClientProtocol& client) override;
    // A host's remote-control-permission notice (whether its display takes input yet); only for a
    // host with a session whose screen a viewer window shows here.
    void handleRemoteControlPermission(const QString& peerId, bool allowed) override;
    void applyViewerControl(const collaboration::ViewerControlEvent& event, callflow::PeerSession& session);
    // The viewer window's button, by peer id; nothing for a peer without a session.
    void applyViewerControl(const collaboration::ViewerControlEvent& event, const QString& peerId);

    // The notice with the host's first name ("the host" without one), starting upper-case.
    QString viewerNoticeText(collaboration::ViewerControlNotice notice, const QString& peerId) const;

    // Seconds a request waits for any answer before control is assumed.
    double viewerNoAnswerDelay = 2.0;

private:
    void scheduleViewerNoAnswer(callflow::PeerSession& session);

    callflow::PeerSessionStore& m_peerStore;
    ViewerControlWindows& m_windows;
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    callflow::Scheduler m_scheduler;
    platform::NotificationCenter& m_center;
    const callflow::ContactNames& m_contacts;
    InCallState& m_inCall;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::session
