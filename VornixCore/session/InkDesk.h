#pragma once
// Ink and click frames that peers send this participant: each goes through the ink router to the
// viewer window showing the screen it was drawn on, or, drawn on this participant's own shared
// screen, into the host's ink and on to the other peers. The first message of each stroke is
// logged with its sender, and a sender's first ink of a call and each route its ink takes once a
// call ("[E2E] drawingReceived", "[E2E] inkRouted"). Main thread only.
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/InkRouter.h"
#include "VornixCore/session/CallChannels.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SessionSeams.h"
#include "VornixCore/session/ViewerShareStatus.h"

#include <functional>
#include <optional>

namespace vornix::session {

class InkDesk final : public collaboration::InkRouteTarget {
public:
    // `hostInk` is this side's own shared screen's; `screens` hold the ink of the screens watched here;
    // `calls` keeps which once-a-call lines the running call wrote.
    InkDesk(callflow::PeerSessionStore& peerStore, collaboration::InkManager& hostInk, SharedScreenWindows& screens,
            const AccountService& account, const ShareState& share, const RunningCallChannels& calls);

    // Decoded already off this thread (`frame` empty when merged from several).
    void receiveInk(const QString& senderId, const collaboration::InkMessage& message, const QByteArray& frame);
    void receiveClick(const QByteArray& frame);

    // collaboration::InkRouteTarget
    collaboration::InkManager* inkManagerWatching(const QString& owner) override;
    collaboration::InkManager* hostInkManager() override;
    QStringList inkPeerIds() override;
    void sendInk(const QString& peerId, const QByteArray& frame) override;
    void showClick(const QString& owner, const collaboration::ClickMessage& click) override;

private:
    collaboration::InkRoutingState state() const;
    // Writes `line` the first time `key` comes in the running call; nothing between calls.
    void logOncePerCall(const QString& key, const QString& line);

    callflow::PeerSessionStore& m_peerStore;
    collaboration::InkRouter m_router;
    collaboration::InkManager& m_hostInk;
    SharedScreenWindows& m_screens;
    const AccountService& m_account;
    const ShareState& m_share;
    const RunningCallChannels& m_calls;
};

} // namespace vornix::session
