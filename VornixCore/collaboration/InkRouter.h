#pragma once
// The receive and send ends of the "ink" and "click" channels for one participant. A received ink
// frame is decoded, routed by its screen tag and handed to the ink manager of the viewer window
// that shows that screen, or to the host's own manager and passed on to the other peers (tagged
// with this participant's id when it came untagged). Received clicks go to the window that shows
// the clicked screen; each click that could be read says "[E2E] clickReceived". Undecodable frames
// are dropped with a bounded, content-free log line; routing drops are logged once per sender and
// reason. Used on one thread (the main thread).
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/DropLog.h"
#include "VornixCore/collaboration/InkMessage.h"
#include "VornixCore/collaboration/InkRouting.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <set>
#include <utility>

namespace vornix::collaboration {

class InkManager;

// What the router needs from its owner (the session's channel wiring).
class InkRouteTarget {
public:
    virtual ~InkRouteTarget() = default;
    // The manager of the viewer window showing `owner`'s screen; null when none.
    virtual InkManager* inkManagerWatching(const QString& owner) = 0;
    // The manager of this participant's own shared screen.
    virtual InkManager* hostInkManager() = 0;
    // The peers of the call, by user id.
    virtual QStringList inkPeerIds() = 0;
    virtual void sendInk(const QString& peerId, const QByteArray& frame) = 0;
    virtual void showClick(const QString& owner, const ClickMessage& click) = 0;
};

// Where this participant stands when a frame arrives.
struct InkRoutingState {
    QString myId; // empty when nobody is signed in
    bool isHosting = false;
    std::set<QString> watching;
};

class InkRouter {
public:
    explicit InkRouter(InkRouteTarget& target) : m_target(target) {}

    // `senderId` is "unknown" when the connection has no peer id.
    InkRoute receiveInk(const QByteArray& frame, const QString& senderId, const InkRoutingState& state);
    // A message decoded already (InkInbox); `frame` is the frame it came as, empty when it was
    // merged from several.
    InkRoute receiveInk(const InkMessage& message, const QByteArray& frame, const QString& senderId,
                        const InkRoutingState& state);
    std::optional<ClickRoute> receiveClick(const QByteArray& frame, const InkRoutingState& state);

    // The frame to send for a message drawn on `screen`'s picture; nothing when it cannot be
    // written (a number that is not finite).
    static std::optional<QByteArray> frameFor(const InkMessage& message, const QString& screen);

private:
    // Once per distinct key; at most maxRememberedDrops keys are kept, later ones are not logged.
    void logOnce(const QString& key, const QString& line);

    static constexpr size_t maxRememberedDrops = 64;

    InkRouteTarget& m_target;
    DropLog m_inkDrops{QStringLiteral("ink")};
    DropLog m_clickDrops{QStringLiteral("click")};
    std::set<QString> m_logged;
};

} // namespace vornix::collaboration
