#pragma once
// Ink and click frames that peers send this participant: each goes through the ink router to the
// viewer window showing the screen it was drawn on, or, drawn on this participant's own shared
// screen, into the host's ink and on to the other peers. The first message of each stroke is
// logged with its sender. Main thread only.
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/InkRouter.h"

#include <functional>
#include <optional>

namespace vornix::session {

class InkDesk final : public collaboration::InkRouteTarget {
public:
    struct Parts {
        std::function<collaboration::InkManager*()> hostInkManager;
        // The ink of the viewer window showing `owner`'s screen; null when none shows it.
        std::function<collaboration::InkManager*(const QString& owner)> viewerInk;
        std::function<void(const QString& owner, const collaboration::ClickMessage&)> showClick;
        std::function<std::optional<QString>()> myId;
        std::function<bool()> isHosting;
    };

    InkDesk(callflow::PeerSessionStore& peerStore, Parts parts);

    void receiveInk(const QString& senderId, const QByteArray& frame);
    void receiveClick(const QByteArray& frame);

    // collaboration::InkRouteTarget
    collaboration::InkManager* inkManagerWatching(const QString& owner) override;
    collaboration::InkManager* hostInkManager() override;
    QStringList inkPeerIds() override;
    void sendInk(const QString& peerId, const QByteArray& frame) override;
    void showClick(const QString& owner, const collaboration::ClickMessage& click) override;

private:
    collaboration::InkRoutingState state() const;

    callflow::PeerSessionStore& m_peerStore;
    collaboration::InkRouter m_router;
    Parts m_parts;
};

} // namespace vornix::session
