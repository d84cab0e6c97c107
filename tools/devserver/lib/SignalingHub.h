#pragma once
// The development service's signalling endpoint: ActionCable over the WebSockets accepted at
// "/cable" (the server has already checked the account token). The hub stamps each relayed
// message with the authenticated sender and delivers it only to its addressee, and only between
// contacts or members of the same call or meeting room. Main thread only.
#include "VornixCore/json/JsonLimits.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QTimer;
class QWebSocket;

namespace vornix::devserver {

struct SignalingUser {
    QString id;
    QString name;
};

// What the endpoint needs from the account data.
class SignalingDirectory {
public:
    virtual ~SignalingDirectory() = default;
    virtual QStringList contactsOf(const QString& userId) const = 0;
};

class SignalingHub : public QObject {
    Q_OBJECT
public:
    static constexpr const char* channelIdentifier = R"({"channel":"SignalingChannel"})";
    // Incoming WebSocket frame and message size; frames under it but over the JSON limit get an
    // error answer and the connection lives.
    static constexpr qint64 maxFrameBytes = vornix::json::maxSignalingSocketBytes;

    explicit SignalingHub(const SignalingDirectory& directory, QObject* parent = nullptr);
    ~SignalingHub() override;

    // Takes a socket accepted for an authenticated user and greets it.
    void attach(std::unique_ptr<QWebSocket> socket, const SignalingUser& user);

    void setPingInterval(int ms);
    // A silent service: no more pings until resumed.
    void setPingsPaused(bool paused);
    // Refuses every subscription until turned off (to exercise clients' handling of a refusal).
    void setRejectSubscriptions(bool reject) { m_rejectSubscriptions = reject; }
    // Closes every socket from the server's side.
    void dropAllConnections();
    // Relayed messages for which `lost(sender, type)` holds vanish on the way: nobody receives
    // them, no error answers them, no call or room learns from them (a message lost in transit).
    void setLostRelays(std::function<bool(const QString& sender, const QString& type)> lost)
    {
        m_lostRelays = std::move(lost);
    }
    // Relayed messages for which `held(sender, type)` holds wait on the way until released (a
    // message that is slow to arrive); releasing delivers them in the order they came.
    void setHeldRelays(std::function<bool(const QString& sender, const QString& type)> held)
    {
        m_heldRelays = std::move(held);
    }
    void releaseHeldRelays();
    int heldRelayCount() const { return int(m_held.size()); }
    // Tells a user's clients that their contact list changed, and refreshes presence around them.
    void notifyContactsChanged(const QString& userId);
    // Sends `message` to a user's subscribed clients as the service's own word, unstamped: tests
    // stand in for a service that sends what it should not (a presence list of thousands).
    void sendAsService(const QString& userId, const nlohmann::json& message) { sendToUser(userId, message); }
    // Someone asks to be let into a call or meeting room; the room's members get "room-knock".
    // Returns the join request's id.
    QString submitKnock(const QString& sessionId, const std::optional<QString>& userId, const QString& name, bool guest,
                        const std::optional<QString>& client = std::nullopt,
                        const std::optional<QString>& avatarUrl = std::nullopt);

    // A signed-in person who opened a call's link asks to come in: the members get "room-knock" and
    // `answered` hears the first member's answer. Admitted, the person holds a seat: their
    // "room_ready" for that session enters the room and the members learn of them then, once
    // they can take a connection.
    QString submitLinkKnock(const QString& sessionId, const QString& userId, const QString& name,
                            std::function<void(bool admitted)> answered);
    // Ends an unanswered request (it expired, or the asker gave up): the members' cards close.
    void withdrawKnock(const QString& joinRequestId, const QString& status);
    // Lets a user enter a room with "room_ready" (a seat a meeting join gave them).
    void seat(const QString& sessionId, const QString& userId);
    // The members of a call or room; empty when there is none.
    std::set<QString> membersOf(const QString& sessionId) const;

signals:
    // A call or room ended: fewer than two people are left in it.
    void roomClosed(const QString& sessionId);

public:
    int connectionCount() const { return static_cast<int>(m_connections.size()); }
    bool isOnline(const QString& userId) const;
    bool isSubscribed(const QString& userId) const;
    // The call or room a user is in with at least one other member, if any.
    std::optional<QString> callSessionOf(const QString& userId) const;

private:
    struct Connection {
        QWebSocket* socket = nullptr; // owned
        SignalingUser user;
        bool subscribed = false;
    };
    struct Room {
        std::set<QString> members;
        std::set<QString> invited;
    };
    struct Knock {
        QString sessionId;
        std::optional<QString> userId;
        QString name;
        std::function<void(bool admitted)> answered; // set for a link's knock
    };

    void onText(QWebSocket* socket, const QString& text);
    void onClosed(QWebSocket* socket);
    void handleMessage(Connection& from, const nlohmann::json& data);
    void relay(Connection& from, nlohmann::json message);
    void deliverRelay(const QString& senderId, const QString& type, const QString& target, nlohmann::json message,
                      QWebSocket* errorsTo);
    void trackRelay(const QString& sender, const QString& target, const nlohmann::json& message);
    void enterRoom(Connection& from, const QString& sessionId);
    void answerKnock(Connection& from, const QString& joinRequestId, bool admit);
    // `announce`: the room's other members get "room-peer-joined", except `offersOnAccept` (the
    // member whose call-add was accepted: it connects on the accept itself).
    void joinRoom(const QString& sessionId, const QString& userId, bool announce, const QString& offersOnAccept = {});
    void leaveRoom(const QString& sessionId, const QString& userId);
    bool mayReach(const QString& sender, const QString& target) const;
    bool areContacts(const QString& a, const QString& b) const;
    void sendPing();
    void sendFrame(QWebSocket* socket, const nlohmann::json& frame);
    void sendChannel(QWebSocket* socket, const nlohmann::json& message);
    void sendToUser(const QString& userId, const nlohmann::json& message);
    void sendError(QWebSocket* socket, const QString& message, const QString& context, const QString& code,
                   const nlohmann::json& extra = nlohmann::json::object());
    void sendPresenceTo(const QString& userId);
    void refreshPresenceAround(const QString& userId);
    nlohmann::json presenceFor(const QString& userId) const;
    QString nameOf(const QString& userId) const;

    const SignalingDirectory& m_directory;
    std::map<QWebSocket*, Connection> m_connections;
    std::map<QString, Room> m_rooms; // by call or meeting session id
    std::map<QString, Knock> m_knocks;
    std::map<QString, std::set<QString>> m_seats; // by session id: users a join or an admission let in
    QHash<QString, QString> m_names;              // user id -> name, as last authenticated
    QTimer* m_pingTimer = nullptr;
    bool m_pingsPaused = false;
    std::function<bool(const QString& sender, const QString& type)> m_lostRelays;
    std::function<bool(const QString& sender, const QString& type)> m_heldRelays;
    std::vector<std::pair<QString, nlohmann::json>> m_held; // sender, message
    bool m_rejectSubscriptions = false;
    quint64 m_nextKnock = 1;
};

} // namespace vornix::devserver
