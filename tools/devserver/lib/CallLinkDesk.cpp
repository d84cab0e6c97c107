/*
 * Makes links to running calls and holds a join request open while the people in the call decide.
 * A join that passes the checks becomes a knock at the signaling hub, and its pending response is
 * parked in m_waiting under the knock's id. The hub's answer, the timer, a requester who goes away
 * and the end of the call all lead to finish, which removes the entry before it acts, so the first
 * of them settles the join. Meeting records stay in the store, shared with the call routes, and
 * are marked closed when their call is over.
 */
#include "tools/devserver/lib/CallLinkDesk.h"

#include "Platform/Log.h"
#include "tools/devserver/lib/SignalingEndpoint.h"
#include "tools/devserver/lib/SignalingHub.h"

#include <QRandomGenerator>

namespace vornix::devserver {

namespace {

// Eight lower-case letters and digits: the shape the app takes as a meeting code.
QString newLinkCode()
{
    // The 36 in the draw is the number of characters here without the closing null, so the two
    // must change together. isLinkCode in CallRoutes.cpp has to accept the same shape.
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString code;
    for (int i = 0; i < 8; ++i) {
        code += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    }
    return code;
}

// The code tells refusals of one status apart: three different ones here are 409 and two are 403.
DevResponse refusal(int status, const char* code, const char* message)
{
    return DevResponse::json(status, Json{{"code", code}, {"error", message}});
}

void deskLog(const QString& line)
{
    vornix::platform::Log::print(QStringLiteral("[call-link] ") + line);
}

} // namespace

CallLinkDesk::CallLinkDesk(DevServer& server) : QObject(&server), m_server(server), m_clock(&platform::Clock::system())
{
    // callLinkDesk() finds the desk by this name, so both texts must stay equal.
    setObjectName(QStringLiteral("callLinkDesk"));
}

CallLinkDesk::~CallLinkDesk() = default;

SignalingHub* CallLinkDesk::hub() const
{
    return signalingHub(m_server);
}

DevResponse CallLinkDesk::createLink(qint64 userId)
{
    const Account& me = *m_server.store().account(userId);
    if (!me.callLinksEnabled) {
        return DevResponse::error(403, QStringLiteral("Call links are turned off for this account"));
    }
    const auto session = m_server.callOf(userId);
    if (!session) {
        return DevResponse::error(409, QStringLiteral("You are not in a call"));
    }
    auto& meetings = m_server.store().meetings();
    QString code;
    // The match is on the call and not on the user, so a second member who asks gets the same
    // code. A closed link is passed over.
    for (const auto& [slug, meeting] : meetings) {
        if (meeting.callLink && meeting.sessionId == *session && !meeting.closed) {
            code = slug;
        }
    }
    if (code.isEmpty()) {
        // A code in use is drawn again, because emplace would leave the existing record in place
        // and drop the new one.
        do {
            code = newLinkCode();
        } while (meetings.count(code));
        MeetingRecord link;
        link.slug = code;
        // With three records stored the new id is 4. This stays unique as long as ended meetings
        // are marked closed and not erased.
        link.roomId = static_cast<qint64>(meetings.size()) + 1;
        link.sessionId = *session;
        link.capacity = 3; // the app holds calls of three
        link.callLink = true;
        meetings.emplace(code, std::move(link));
        deskLog(QStringLiteral("%1 made link %2 for %3").arg(userId).arg(code, *session));
    }
    const QString url = m_server.baseURL() + QStringLiteral("/j/") + code;
    return DevResponse::json(200, Json{{"url", url.toStdString()}, {"code", code.toStdString()}});
}

DevResponse CallLinkDesk::roomAnswer(qint64 roomId, const QString& sessionId, qint64 userId) const
{
    Json peers = Json::array();
    if (SignalingHub* h = hub()) {
        for (const QString& member : h->membersOf(sessionId)) {
            // The hub keeps members as text, hence the conversion.
            if (member != QString::number(userId)) {
                peers.push_back(member.toStdString());
            }
        }
    }
    return DevResponse::json(200, Json{{"room_id", roomId}, {"session_id", sessionId.toStdString()}, {"peers", peers}});
}

std::optional<DevResponse> CallLinkDesk::join(MeetingRecord& meeting, qint64 userId,
                                              const std::shared_ptr<PendingResponse>& pending)
{
    SignalingHub* h = hub();
    // Without a hub the set is empty, so the test below returns before h is used.
    const std::set<QString> members = h ? h->membersOf(meeting.sessionId) : std::set<QString>{};
    if (members.size() < 2) {
        meeting.closed = true; // the call it opened has ended
        return DevResponse::error(410, QStringLiteral("the meeting has ended"));
    }
    const QString me = QString::number(userId);
    // This comes before the capacity test, so a member of a full call can still get the room
    // again.
    if (members.count(me)) {
        return roomAnswer(meeting.roomId, meeting.sessionId, userId);
    }
    if (const auto elsewhere = m_server.callOf(userId); elsewhere && *elsewhere != meeting.sessionId) {
        return refusal(409, "already_in_call", "You are in another call");
    }
    if (static_cast<int>(members.size()) >= meeting.capacity) {
        return refusal(409, "room_full", "The call is full");
    }
    for (const auto& [id, waiting] : m_waiting) {
        if (waiting.userId == userId && waiting.sessionId == meeting.sessionId) {
            return refusal(409, "already_knocking", "You already asked to join this call");
        }
    }
    // Connected once, at the first knock, when a hub is sure to exist. Connecting at each knock
    // would run callEnded several times for one closed room.
    if (!m_followsHub) {
        m_followsHub = true;
        connect(h, &SignalingHub::roomClosed, this, &CallLinkDesk::callEnded);
    }
    const Account& account = *m_server.store().account(userId);
    const qint64 roomId = meeting.roomId;
    const QString sessionId = meeting.sessionId;
    QPointer<CallLinkDesk> self(this);
    // The callback is built before the knock has an id, so it shares this text, which is filled in
    // after submitLinkKnock returns. It relies on the answer coming later than that.
    auto requestId = std::make_shared<QString>();
    const QString id = h->submitLinkKnock(
        sessionId, me, signalingName(account), [self, requestId, roomId, sessionId, userId](bool admitted) {
            if (self) {
                self->finish(*requestId,
                             admitted ? self->roomAnswer(roomId, sessionId, userId)
                                      : refusal(403, "knock_denied", "The people in the call did not let you in"),
                             std::nullopt);
            }
        });
    *requestId = id;
    deskLog(QStringLiteral("%1 knocks on %2 (%3)").arg(me, sessionId, id));
    Waiting waiting;
    waiting.response = pending;
    waiting.sessionId = sessionId;
    waiting.roomId = roomId;
    waiting.userId = userId;
    waiting.expiry = m_clock->singleShot(
        std::chrono::milliseconds(answerWaitMs),
        [this, id] { finish(id, refusal(403, "knock_expired", "Nobody answered in time"), QStringLiteral("expired")); },
        this);
    pending->setOnGone([self, id] {
        if (self) {
            self->finish(id, std::nullopt, QStringLiteral("withdrawn"));
        }
    });
    m_waiting.emplace(id, std::move(waiting));
    // An empty result tells the server that the answer will come through pending.
    return std::nullopt;
}

void CallLinkDesk::finish(const QString& joinRequestId, const std::optional<DevResponse>& answer,
                          const std::optional<QString>& withdrawStatus)
{
    // An answer without a status comes from the hub, a status without an answer from a requester
    // who left, and both together from the expiry or the call's end.
    const auto it = m_waiting.find(joinRequestId);
    if (it == m_waiting.end()) {
        return;
    }
    // Held here because erasing the entry drops its own reference.
    const std::shared_ptr<PendingResponse> response = it->second.response;
    m_waiting.erase(it); // stops the expiry
    if (withdrawStatus) {
        deskLog(QStringLiteral("%1 %2").arg(joinRequestId, *withdrawStatus));
        if (SignalingHub* h = hub()) {
            h->withdrawKnock(joinRequestId, *withdrawStatus);
        }
    }
    if (answer) {
        response->answer(*answer);
    }
}

void CallLinkDesk::callEnded(const QString& sessionId)
{
    // The ids are collected first, since finish erases from the map this loop walks.
    std::vector<QString> ended;
    for (const auto& [id, waiting] : m_waiting) {
        if (waiting.sessionId == sessionId) {
            ended.push_back(id);
        }
    }
    for (const QString& id : ended) {
        finish(id, DevResponse::error(410, QStringLiteral("the meeting has ended")), QStringLiteral("closed"));
    }
    for (auto& [slug, meeting] : m_server.store().meetings()) {
        if (meeting.callLink && meeting.sessionId == sessionId) {
            meeting.closed = true;
        }
    }
}

CallLinkDesk* callLinkDesk(DevServer& server)
{
    return server.findChild<CallLinkDesk*>(QStringLiteral("callLinkDesk"), Qt::FindDirectChildrenOnly);
}

} // namespace vornix::devserver
