/*
 * Keeps the live sockets, call rooms, seats and knocks in maps, and turns each incoming text frame
 * into a change of that state and messages to other users. A frame goes from onText, which unwraps
 * the cable envelope, to handleMessage and on to relay, enterRoom or answerKnock. Rooms are learnt
 * from relayed call messages as well as from "room_ready", so trackRelay, joinRoom and leaveRoom
 * are where membership changes. Presence is not stored: it is computed from connections and rooms
 * at each send, so state has to be changed before presence is refreshed. A socket must be attached
 * and then subscribed before channel messages reach it.
 */
#include "tools/devserver/lib/SignalingHub.h"
#include "Platform/Log.h"

#include <QDateTime>
#include <QTimer>
#include <QWebSocket>
#include <utility>

namespace vornix::devserver {

using nlohmann::json;

namespace {

std::string utf8(const QString& s)
{
    return s.toStdString();
}
// Expects a JSON string: get throws a type error on any other kind, so callers check the member
// first, as stringMember does.
QString qstr(const json& j)
{
    return QString::fromStdString(j.get<std::string>());
}

// Gives nothing both for an absent key and for a value that is not a string, so client input is
// checked without exceptions. `obj` has to be an object.
std::optional<QString> stringMember(const json& obj, const char* key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) {
        return std::nullopt;
    }
    return qstr(*it);
}

void serverLog(const QString& line)
{
    vornix::platform::Log::print(QStringLiteral("[cable] ") + line);
}

} // namespace

SignalingHub::SignalingHub(const SignalingDirectory& directory, QObject* parent)
    : QObject(parent)
    , m_directory(directory)
    , m_pingTimer(new QTimer(this))
{
    m_pingTimer->setInterval(3000);
    connect(m_pingTimer, &QTimer::timeout, this, &SignalingHub::sendPing);
    m_pingTimer->start();
}

SignalingHub::~SignalingHub()
{
    // The hub's slots are cut before the abort, because abort emits disconnected and onClosed
    // would then erase from the map this loop is walking.
    for (auto& [socket, conn] : m_connections) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

void SignalingHub::setPingInterval(int ms)
{
    m_pingTimer->setInterval(ms);
}
void SignalingHub::setPingsPaused(bool paused)
{
    m_pingsPaused = paused;
}

// True from the moment a socket is attached, even before it subscribes. Presence and relays go by
// isSubscribed instead.
bool SignalingHub::isOnline(const QString& userId) const
{
    for (const auto& [s, c] : m_connections) {
        if (c.user.id == userId) {
            return true;
        }
    }
    return false;
}

// A user may have several connections, and one subscribed connection is enough.
bool SignalingHub::isSubscribed(const QString& userId) const
{
    for (const auto& [s, c] : m_connections) {
        if (c.user.id == userId && c.subscribed) {
            return true;
        }
    }
    return false;
}

// A room with a single member does not count, so a caller whose invitation is still unanswered is
// not shown as in a call. For a user in several such rooms, the lowest session id wins, as m_rooms
// is ordered by it.
std::optional<QString> SignalingHub::callSessionOf(const QString& userId) const
{
    for (const auto& [id, room] : m_rooms) {
        if (room.members.size() >= 2 && room.members.count(userId)) {
            return id;
        }
    }
    return std::nullopt;
}

void SignalingHub::attach(std::unique_ptr<QWebSocket> owned, const SignalingUser& user)
{
    if (!owned) {
        return;
    }
    QWebSocket* socket = owned.release();
    // The hub takes over ownership here as the QObject parent. The map holds a plain pointer,
    // which onClosed and the destructor release.
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(maxFrameBytes);
    socket->setMaxAllowedIncomingFrameSize(maxFrameBytes);
    // The entry stays after the user disconnects and a later login overwrites it, so nameOf can
    // still name someone who has gone.
    m_names.insert(user.id, user.name);
    // Starts unsubscribed: the socket gets the welcome and pings, but sendToUser passes over it
    // until a "subscribe" is confirmed.
    m_connections.emplace(socket, Connection{socket, user, false});
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [socket](const QByteArray&) {
        socket->close(QWebSocketProtocol::CloseCodeDatatypeNotSupported, QStringLiteral("text frames only"));
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
    serverLog(QStringLiteral("%1 connected").arg(user.id));
    sendFrame(socket, json{{"type", "welcome"}});
}

// Only the connection goes; room membership, seats and knocks are left as they are. Someone who
// drops out of a call and reconnects is therefore still a member, and a new "room_ready" passes
// enterRoom without a seat.
void SignalingHub::onClosed(QWebSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        return;
    }
    const QString userId = it->second.user.id;
    const bool wasSubscribed = it->second.subscribed;
    // Erased before isSubscribed is asked below, so that the answer covers only the user's other
    // connections. The user id and flag are copied first because the erase destroys the entry.
    m_connections.erase(it);
    socket->disconnect(this);
    // This runs inside the socket's own disconnected signal, so deletion has to wait for the event
    // loop.
    socket->deleteLater();
    serverLog(QStringLiteral("%1 disconnected").arg(userId));
    // Contacts are told only when the last subscribed connection goes. With two clients
    // subscribed, closing one changes nothing in their lists.
    if (wasSubscribed && !isSubscribed(userId)) {
        refreshPresenceAround(userId);
    }
}

void SignalingHub::dropAllConnections()
{
    // The pointers are copied out first, since each abort below leads to onClosed, which changes
    // m_connections.
    std::vector<QWebSocket*> sockets;
    for (const auto& [s, c] : m_connections) {
        sockets.push_back(s);
    }
    for (QWebSocket* s : sockets) {
        s->abort(); // emits disconnected, which removes the connection
    }
}

// A frame for a socket that is closing or closed is dropped without notice, so callers need not
// check the state.
void SignalingHub::sendFrame(QWebSocket* socket, const json& frame)
{
    if (socket->state() == QAbstractSocket::ConnectedState) {
        socket->sendTextMessage(QString::fromStdString(frame.dump()));
    }
}

void SignalingHub::sendChannel(QWebSocket* socket, const json& message)
{
    sendFrame(socket, json{{"identifier", channelIdentifier}, {"message", message}});
}

// Reaches each subscribed connection of the user, so several clients of one account all get the
// message. With none subscribed, nothing is sent and nothing is reported.
void SignalingHub::sendToUser(const QString& userId, const json& message)
{
    for (const auto& [s, c] : m_connections) {
        if (c.user.id == userId && c.subscribed) {
            sendChannel(s, message);
        }
    }
}

void SignalingHub::sendError(QWebSocket* socket, const QString& message, const QString& context, const QString& code,
                             const json& extra)
{
    // Starts from the extra members so that the fixed keys written afterwards win over any of the
    // same name. `extra` has to be a JSON object.
    json error = extra;
    error["type"] = "error";
    error["message"] = utf8(message);
    if (!context.isEmpty()) {
        error["context"] = utf8(context);
    }
    error["code"] = utf8(code);
    sendChannel(socket, error);
}

// Goes to every connection, subscribed or not. Pausing only skips the send while the timer keeps
// running, so pings resume at the next tick.
void SignalingHub::sendPing()
{
    if (m_pingsPaused) {
        return;
    }
    const json ping{{"type", "ping"}, {"message", QDateTime::currentSecsSinceEpoch()}};
    for (const auto& [s, c] : m_connections) {
        sendFrame(s, ping);
    }
}

// Handles one cable frame, which is JSON holding further JSON as text: "identifier" and "data" are
// strings parsed a second time under the same limits. Errors in the envelope are answered with
// plain frames, while errors in the data go through sendError inside the channel.
void SignalingHub::onText(QWebSocket* socket, const QString& text)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        return;
    }
    Connection& conn = it->second;
    const QByteArray bytes = text.toUtf8();
    // Everything parsed here is bounded in size and depth before it becomes a value: relayed
    // messages are copied and dumped, which recurse once per level.
    const vornix::json::Limits limits{vornix::json::maxSignalingFrameBytes, vornix::json::maxDepth};
    const auto parsed =
        vornix::json::parseWithin(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), limits);
    const vornix::json::Refusal refusal = parsed ? vornix::json::Refusal::none : parsed.refusal().limit;
    // Text that does not parse becomes a JSON null, which is no object and so ends up as
    // "malformed command" below. Only the size and depth refusals get an answer of their own.
    const json frame = parsed.value_or(json());
    if (refusal == vornix::json::Refusal::tooLarge || refusal == vornix::json::Refusal::tooDeep) {
        serverLog(QStringLiteral("%1 sent a frame of %2 bytes that is %3; dropped")
                      .arg(conn.user.id)
                      .arg(bytes.size())
                      .arg(QLatin1String(vornix::json::refusalText(refusal))));
        sendFrame(socket,
                  json{{"type", "error"}, {"message", std::string("frame ") + vornix::json::refusalText(refusal)}});
        return;
    }
    const auto command = frame.is_object() ? stringMember(frame, "command") : std::nullopt;
    const auto identifier = frame.is_object() ? stringMember(frame, "identifier") : std::nullopt;
    if (!command || !identifier) {
        sendFrame(socket, json{{"type", "error"}, {"message", "malformed command"}});
        return;
    }
    // The identifier is compared by its parsed content, so spacing in the client's text does not
    // matter. It must hold the one key "channel" and nothing else.
    const json channel = vornix::json::parseWithin(identifier->toStdString(), limits).value_or(json());
    const bool signalingChannel =
        channel.is_object() && channel.size() == 1 && channel.value("channel", "") == "SignalingChannel";

    if (*command == QLatin1String("subscribe")) {
        if (!signalingChannel || m_rejectSubscriptions) {
            // Echoes the identifier as the client wrote it, so that the client can match the
            // refusal to its request. The confirmation below uses the hub's own channelIdentifier
            // text.
            sendFrame(socket, json{{"identifier", utf8(*identifier)}, {"type", "reject_subscription"}});
            return;
        }
        // Has to be read before the flag is set, or it would always be false. A second client of
        // the same user gets the presence list, but the contacts are not told again because
        // nothing changed for them.
        const bool first = !isSubscribed(conn.user.id);
        conn.subscribed = true;
        sendFrame(socket, json{{"identifier", channelIdentifier}, {"type", "confirm_subscription"}});
        sendPresenceTo(conn.user.id);
        if (first) {
            refreshPresenceAround(conn.user.id);
        }
        return;
    }
    if (*command == QLatin1String("unsubscribe")) {
        conn.subscribed = false;
        refreshPresenceAround(conn.user.id);
        return;
    }
    if (*command != QLatin1String("message")) {
        sendFrame(socket, json{{"type", "error"}, {"message", "unknown command"}});
        return;
    }
    if (!signalingChannel || !conn.subscribed) {
        sendFrame(socket, json{{"type", "error"}, {"message", "not subscribed to this channel"}});
        return;
    }
    // A missing, non-text or unparsable "data" ends as JSON null and takes the same "malformed
    // data" answer.
    const auto dataText = stringMember(frame, "data");
    const json data = dataText ? vornix::json::parseWithin(dataText->toStdString(), limits).value_or(json()) : json();
    if (!data.is_object()) {
        sendError(socket, QStringLiteral("malformed data"), QString(), QStringLiteral("bad_request"));
        return;
    }
    handleMessage(conn, data);
}

// Called by onText for a subscribed connection with an object as data, so the actions below need
// not check either again.
void SignalingHub::handleMessage(Connection& from, const json& data)
{
    const auto action = stringMember(data, "action");
    if (!action) {
        sendError(from.socket, QStringLiteral("missing action"), QString(), QStringLiteral("bad_request"));
        return;
    }
    if (*action == QLatin1String("relay")) {
        json message = data;
        // "action" is meant for the hub alone, and the addressee gets the rest of the message.
        message.erase("action");
        relay(from, std::move(message));
    } else if (*action == QLatin1String("ping")) {
        sendChannel(from.socket, json{{"type", "pong"}});
    } else if (*action == QLatin1String("resync")) {
        sendPresenceTo(from.user.id);
    } else if (*action == QLatin1String("room_ready")) {
        const auto sessionId = stringMember(data, "sessionId");
        if (!sessionId || sessionId->isEmpty()) {
            sendError(from.socket, QStringLiteral("sessionId required"), QStringLiteral("room_ready"),
                      QStringLiteral("bad_request"));
            return;
        }
        enterRoom(from, *sessionId);
    } else if (*action == QLatin1String("answer_knock")) {
        const auto joinRequestId = stringMember(data, "joinRequestId");
        const auto admit = data.find("admit");
        if (!joinRequestId || admit == data.end() || !admit->is_boolean()) {
            sendError(from.socket, QStringLiteral("joinRequestId and admit required"), QStringLiteral("knock"),
                      QStringLiteral("bad_request"));
            return;
        }
        answerKnock(from, *joinRequestId, admit->get<bool>());
    } else {
        sendError(from.socket, QStringLiteral("Unknown action: ") + *action, *action, QStringLiteral("bad_request"));
    }
}

// A room that does not exist yet can be opened by anyone, who becomes its first member. With A and
// B inside, a seated C is let in and announced to both, while an unseated D is refused. A member
// sending "room_ready" again changes no membership and just gets the waiting knocks once more.
void SignalingHub::enterRoom(Connection& from, const QString& sessionId)
{
    const QString& user = from.user.id;
    const auto room = m_rooms.find(sessionId);
    const bool member = room != m_rooms.end() && room->second.members.count(user);
    const auto seats = m_seats.find(sessionId);
    const bool seated = seats != m_seats.end() && seats->second.count(user);
    // A room that holds people takes only its members and those a join or an admission seated;
    // anyone else would otherwise walk into a call and read its knocks.
    if (room != m_rooms.end() && !room->second.members.empty() && !member && !seated) {
        serverLog(QStringLiteral("%1 is not seated in %2; room_ready refused").arg(user, sessionId));
        sendError(from.socket, QStringLiteral("Not seated in this room"), QStringLiteral("room_ready"),
                  QStringLiteral("forbidden"));
        return;
    }
    // A seat is good for one entry. From then on membership lets the user back in, and the
    // session's entry is dropped with its last seat so that m_seats does not keep empty sets.
    if (seated) {
        seats->second.erase(user);
        if (seats->second.empty()) {
            m_seats.erase(seats);
        }
    }
    // Someone entering a room that holds others is announced, so that they connect to the newcomer.
    joinRoom(sessionId, user, room != m_rooms.end() && !room->second.members.empty() && !member);
    // Knocks that arrived before this member was ready are shown now.
    for (const auto& [id, knock] : m_knocks) {
        // A guest's knock has no user id, which compares unequal to any user, so it is shown. Only
        // the user's own request is passed over.
        if (knock.sessionId == sessionId && knock.userId != user) {
            sendChannel(from.socket, json{{"type", "room-knock"},
                                          {"joinRequestId", utf8(id)},
                                          {"name", utf8(knock.name)},
                                          {"guest", !knock.userId.has_value()},
                                          {"sessionId", utf8(sessionId)}});
        }
    }
}

// The first answer settles the request. Any current member of the room may give it, and an unknown
// request, a vanished room and an answer from a non-member all get the same "not_found".
void SignalingHub::answerKnock(Connection& from, const QString& joinRequestId, bool admit)
{
    const auto knock = m_knocks.find(joinRequestId);
    const auto room = knock == m_knocks.end() ? m_rooms.end() : m_rooms.find(knock->second.sessionId);
    if (knock == m_knocks.end() || room == m_rooms.end() || !room->second.members.count(from.user.id)) {
        sendError(from.socket, QStringLiteral("Join request not found"), QStringLiteral("knock"),
                  QStringLiteral("not_found"), json{{"joinRequestId", utf8(joinRequestId)}});
        return;
    }
    // Copied and erased before anything is sent, so that a second answer finds no request and the
    // callback can run at most once.
    const Knock resolved = knock->second;
    m_knocks.erase(knock);
    const json answer{{"type", "room-knock-resolved"},
                      {"joinRequestId", utf8(joinRequestId)},
                      {"status", admit ? "admitted" : "denied"},
                      {"byName", utf8(from.user.name)}};
    const std::set<QString> members = room->second.members;
    for (const QString& member : members) {
        sendToUser(member, answer);
    }
    serverLog(QStringLiteral("%1 %2 %3")
                  .arg(from.user.id, admit ? QStringLiteral("admitted") : QStringLiteral("denied"), joinRequestId));
    // For a link's knock the seat is set before the callback runs, since the asker may send
    // "room_ready" as soon as it hears the answer and enterRoom would refuse it without one.
    if (resolved.answered) {
        // The asker enters with its own "room_ready", once its join has the answer.
        if (admit && resolved.userId) {
            m_seats[resolved.sessionId].insert(*resolved.userId);
        }
        resolved.answered(admit);
        return;
    }
    // A knock without a callback puts an admitted user straight into the room and announces them.
    // A guest has no user id, so the hub has no one to tell or to add.
    if (admit && resolved.userId) {
        sendToUser(*resolved.userId, answer);
        joinRoom(resolved.sessionId, *resolved.userId, true);
    }
}

void SignalingHub::relay(Connection& from, json message)
{
    const auto type = stringMember(message, "type");
    const auto target = stringMember(message, "target");
    if (!type || !target || target->isEmpty()) {
        sendError(from.socket, QStringLiteral("A relay needs a text type and target"), type.value_or(QString()),
                  QStringLiteral("bad_request"));
        return;
    }
    // Permission is checked before the lost and held filters, so a forbidden relay gets its error
    // even while those are set.
    if (*target == from.user.id || !mayReach(from.user.id, *target)) {
        sendError(from.socket, QStringLiteral("Not allowed to signal this user"), *type, QStringLiteral("forbidden"),
                  json{{"target", utf8(*target)}});
        return;
    }
    if (m_lostRelays && m_lostRelays(from.user.id, *type)) {
        return;
    }
    if (m_heldRelays && m_heldRelays(from.user.id, *type)) {
        // Keeps the sender's id rather than the connection, which may be closed by the time the
        // message is released.
        m_held.emplace_back(from.user.id, std::move(message));
        return;
    }
    deliverRelay(from.user.id, *type, *target, std::move(message), from.socket);
}

void SignalingHub::releaseHeldRelays()
{
    // The list is emptied first and delivered from a local copy. Permission was checked when each
    // message arrived, but whether the target is subscribed is decided now.
    auto held = std::exchange(m_held, {});
    for (auto& [sender, message] : held) {
        // Both members were checked as text in relay before the message was held, so qstr cannot
        // throw here.
        const QString type = qstr(message["type"]);
        const QString target = qstr(message["target"]);
        // With no socket for errors, a released message whose target has gone offline is dropped
        // silently. A "call-end" is still tracked.
        deliverRelay(sender, type, target, std::move(message), nullptr);
    }
}

void SignalingHub::deliverRelay(const QString& senderId, const QString& type, const QString& target, json message,
                                QWebSocket* errorsTo)
{
    if (!isSubscribed(target)) {
        if (type == QLatin1String("call-end")) {
            // The sender leaves its call even when the other side is gone (its app died): else the
            // room outlives the call and both look busy to each other from then on.
            trackRelay(senderId, target, message);
        }
        if (errorsTo) {
            sendError(errorsTo, QStringLiteral("User is offline"), type, QStringLiteral("offline"),
                      json{{"target", utf8(target)}});
        }
        return;
    }
    // The sender is who the token says, whatever the client wrote.
    message["from"] = utf8(senderId);
    // Rooms are updated before the message goes out, so any presence change it causes is sent
    // ahead of the message itself.
    trackRelay(senderId, target, message);
    sendToUser(target, message);
}

// Call and room membership, learnt from the call-control messages the server relays.
void SignalingHub::trackRelay(const QString& sender, const QString& target, const json& message)
{
    const QString type = qstr(message["type"]);
    const auto sessionId = stringMember(message, "sessionId");
    if (type == QLatin1String("call-invite") && sessionId) {
        // The inviter is put in directly, not through joinRoom, because a room of one changes
        // nobody's presence. The subscript creates the room if this is its first invitation.
        Room& room = m_rooms[*sessionId];
        room.members.insert(sender);
        room.invited.insert(target);
    } else if (type == QLatin1String("call-add") && sessionId) {
        const auto it = m_rooms.find(*sessionId);
        // Only a member can add people to a room; a "call-add" from anyone else is still delivered
        // but invites nobody.
        if (it != m_rooms.end() && it->second.members.count(sender)) {
            it->second.invited.insert(target);
        }
    } else if (type == QLatin1String("call-accept") && sessionId) {
        const auto it = m_rooms.find(*sessionId);
        // Accepting counts only for someone invited, and only when addressed to a member. In a
        // one-to-one call the room holds one member at this point, so nothing is announced. If A
        // added C to a call with B, the size is 2 and B alone gets "room-peer-joined", as A is
        // left out.
        if (it != m_rooms.end() && it->second.invited.count(sender) && it->second.members.count(target)) {
            // Accepting a call-add enters a room that already holds a call. The adder learns of it
            // from the accept and offers then; a second offer from an announcement would replace
            // the connection it is making.
            joinRoom(*sessionId, sender, it->second.members.size() >= 2, target);
        }
    } else if (type == QLatin1String("call-reject") || type == QLatin1String("call-cancel")) {
        for (auto& [id, room] : m_rooms) {
            if (!sessionId || id == *sessionId) {
                // The invited person is the sender of a reject but the target of a cancel. Without
                // a session id the invitation is withdrawn in every room.
                room.invited.erase(type == QLatin1String("call-reject") ? sender : target);
            }
        }
    } else if (type == QLatin1String("call-end")) {
        // Ids are collected first because leaveRoom may erase the room, which would break the loop
        // over m_rooms.
        std::vector<QString> left;
        for (const auto& [id, room] : m_rooms) {
            if ((!sessionId || id == *sessionId) && room.members.count(sender)) {
                left.push_back(id);
            }
        }
        for (const QString& id : left) {
            leaveRoom(id, sender);
        }
    }
}

void SignalingHub::joinRoom(const QString& sessionId, const QString& userId, bool announce,
                            const QString& offersOnAccept)
{
    Room& room = m_rooms[sessionId];
    room.invited.erase(userId);
    // Joining twice has no effect: a member already inside causes neither an announcement nor a
    // presence refresh.
    if (!room.members.insert(userId).second) {
        return;
    }
    if (announce) {
        // Someone entered a running call or a meeting room: the others learn who to expect.
        const json joined{{"type", "room-peer-joined"},
                          {"newPeerId", utf8(userId)},
                          {"sessionId", utf8(sessionId)},
                          {"newPeerName", utf8(nameOf(userId))}};
        for (const QString& member : room.members) {
            if (member != userId && member != offersOnAccept) {
                sendToUser(member, joined);
            }
        }
    }
    // Everyone's contacts are refreshed, not only the newcomer's: when B joins A, the count goes
    // from 1 to 2 and A too starts to show as in a call.
    for (const QString& member : room.members) {
        refreshPresenceAround(member);
    }
}

// Two members are the least a room can have after someone leaves. From {A, B, C}, C leaving keeps
// the room; B leaving next erases it along with its invitations, and A is no longer in a call.
void SignalingHub::leaveRoom(const QString& sessionId, const QString& userId)
{
    const auto it = m_rooms.find(sessionId);
    if (it == m_rooms.end()) {
        return;
    }
    // Copied because the room may be erased below, and the one who left needs a refresh as much as
    // those who stay.
    const std::set<QString> before = it->second.members;
    it->second.members.erase(userId);
    const bool closed = it->second.members.size() < 2;
    if (closed) {
        m_rooms.erase(it);
    }
    for (const QString& member : before) {
        refreshPresenceAround(member);
    }
    // Emitted last, when the room is gone and presence has been sent, so that a slot asking
    // membersOf for this session gets an empty set.
    if (closed) {
        emit roomClosed(sessionId);
    }
}

bool SignalingHub::areContacts(const QString& a, const QString& b) const
{
    return m_directory.contactsOf(a).contains(b);
}

// Contacts are looked up in the sender's list. Failing that, both must be in one room as member or
// invited, and at least one as a member. With members {A} and invited {B, C}, B may signal A but
// not C.
bool SignalingHub::mayReach(const QString& sender, const QString& target) const
{
    if (areContacts(sender, target)) {
        return true;
    }
    for (const auto& [id, room] : m_rooms) {
        const bool senderIn = room.members.count(sender) || room.invited.count(sender);
        const bool targetIn = room.members.count(target) || room.invited.count(target);
        if (senderIn && targetIn && (room.members.count(sender) || room.members.count(target))) {
            return true;
        }
    }
    return false;
}

QString SignalingHub::nameOf(const QString& userId) const
{
    return m_names.value(userId, userId);
}

// Builds the full list each time, not a difference: a contact who is missing from it is offline,
// and one without "call_session_id" is not in a call.
json SignalingHub::presenceFor(const QString& userId) const
{
    json users = json::array();
    for (const QString& contact : m_directory.contactsOf(userId)) {
        if (!isSubscribed(contact)) {
            continue;
        }
        json entry{{"id", utf8(contact)}, {"name", utf8(nameOf(contact))}};
        if (const auto session = callSessionOf(contact)) {
            entry["call_session_id"] = utf8(*session);
        }
        users.push_back(std::move(entry));
    }
    return json{{"type", "presence"}, {"users", std::move(users)}};
}

void SignalingHub::sendPresenceTo(const QString& userId)
{
    sendToUser(userId, presenceFor(userId));
}

// Sends each subscribed contact its own complete list, worked out afresh, so it has to run after
// the change it reports.
void SignalingHub::refreshPresenceAround(const QString& userId)
{
    for (const QString& contact : m_directory.contactsOf(userId)) {
        if (isSubscribed(contact)) {
            sendPresenceTo(contact);
        }
    }
}

void SignalingHub::notifyContactsChanged(const QString& userId)
{
    sendToUser(userId, json{{"type", "contacts-updated"}});
    sendPresenceTo(userId);
    refreshPresenceAround(userId);
}

QString SignalingHub::submitKnock(const QString& sessionId, const std::optional<QString>& userId, const QString& name,
                                  bool guest, const std::optional<QString>& client,
                                  const std::optional<QString>& avatarUrl)
{
    const QString id = QStringLiteral("jr-%1").arg(m_nextKnock++);
    // Stored even when the room does not exist or is empty; enterRoom shows it to whoever comes in
    // later. The client and avatar are not kept, so they appear only in the message sent now.
    m_knocks.emplace(id, Knock{sessionId, userId, name});
    json knock{{"type", "room-knock"},
               {"joinRequestId", utf8(id)},
               {"name", utf8(name)},
               {"guest", guest},
               {"sessionId", utf8(sessionId)}};
    if (client) {
        knock["client"] = utf8(*client);
    }
    if (avatarUrl) {
        knock["avatarUrl"] = utf8(*avatarUrl);
    }
    if (const auto room = m_rooms.find(sessionId); room != m_rooms.end()) {
        for (const QString& member : room->second.members) {
            sendToUser(member, knock);
        }
    }
    return id;
}

QString SignalingHub::submitLinkKnock(const QString& sessionId, const QString& userId, const QString& name,
                                      std::function<void(bool admitted)> answered)
{
    const QString id = submitKnock(sessionId, userId, name, false);
    // The entry was just made by submitKnock. Setting the callback is what marks it as a link's
    // knock and makes answerKnock give a seat rather than join the user at once.
    m_knocks[id].answered = std::move(answered);
    return id;
}

// Does nothing once the request has been answered or withdrawn. The callback is dropped unheard,
// so a caller waiting on it has to settle its own side.
void SignalingHub::withdrawKnock(const QString& joinRequestId, const QString& status)
{
    const auto knock = m_knocks.find(joinRequestId);
    if (knock == m_knocks.end()) {
        return;
    }
    const QString sessionId = knock->second.sessionId;
    m_knocks.erase(knock);
    if (const auto room = m_rooms.find(sessionId); room != m_rooms.end()) {
        const json closed{
            {"type", "room-knock-resolved"}, {"joinRequestId", utf8(joinRequestId)}, {"status", utf8(status)}};
        for (const QString& member : room->second.members) {
            sendToUser(member, closed);
        }
    }
}

// May come before the room exists. Seating a user twice still gives one seat, which enterRoom uses
// up.
void SignalingHub::seat(const QString& sessionId, const QString& userId)
{
    m_seats[sessionId].insert(userId);
}

std::set<QString> SignalingHub::membersOf(const QString& sessionId) const
{
    const auto room = m_rooms.find(sessionId);
    // Returns a copy, so the caller may keep it or walk it while the room changes.
    return room == m_rooms.end() ? std::set<QString>{} : room->second.members;
}

} // namespace vornix::devserver
