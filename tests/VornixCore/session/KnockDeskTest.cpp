// Join requests: taken only during a call and only for its own session, turned into cards, and the
// service's refusals handed on; the queue is a recording fake.
#include "SessionPieces.h"

#include "VornixCore/session/KnockDesk.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::platform::LogCapture;
using vornix::signaling::RoomKnockPayload;
using vornix::test::logged;

namespace {

// Keeps cards whole for checking field by field, and turns the other calls into text lines in one
// list, so their order can be compared too.
class RecordingQueue final : public KnockQueue {
public:
    std::vector<Knock> added;
    QStringList events;
    void add(const Knock& knock) override { added.push_back(knock); }
    void refused(const QString& id, const std::optional<QString>& code, const QString& message) override
    {
        // An absent code is written as nil, which keeps it apart from an empty one.
        events << QStringLiteral("refused %1 %2 %3").arg(id, code.value_or(QStringLiteral("nil")), message);
    }
    void resolve(const QString& id, const QString& status, const std::optional<QString>& byName) override
    {
        events << QStringLiteral("resolve %1 %2 %3").arg(id, status, byName.value_or(QStringLiteral("nil")));
    }
    void clearAll() override { events << QStringLiteral("clearAll"); }
};

class KnockDeskTest : public SessionPieces {
protected:
    // A guest's request with every field a card is made from. The spaces around the name would
    // show any trimming, and the picture is a valid URL, so a card without one must have lost it
    // because of the guest flag.
    RoomKnockPayload knock(const char* id, std::optional<QString> sessionId) const
    {
        RoomKnockPayload p;
        p.joinRequestId = QString::fromUtf8(id);
        p.name = QStringLiteral(" Guest Gil ");
        p.guest = true;
        p.client = QStringLiteral("web");
        p.avatarUrl = QStringLiteral("https://example.test/a.png");
        p.sessionId = std::move(sessionId);
        return p;
    }

    // Declared before the desk, which is built on it and must be gone before it.
    RecordingQueue queue;
    KnockDesk desk{callFlow, queue};
};

TEST_F(KnockDeskTest, AKnockCountsOnlyDuringACallAndOnlyForItsOwnSession)
{
    LogCapture capture;
    // An invitation that is not yet accepted is no call to knock on, even though a session id
    // already exists.
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    desk.handleRoomKnock(knock("k1", std::nullopt));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Knock] room-knock k1 ignored — not in a call (state=inviting")));

    // Accepting is enough: markConnected is never called here, and k3 and k4 below are still
    // taken.
    callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    desk.handleRoomKnock(knock("k2", QStringLiteral("other-session")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Knock] room-knock k2 ignored — session other-session is not ours")));
    // Checked before the good requests, so that neither k1 nor k2 can hide among them.
    EXPECT_TRUE(queue.added.empty());

    desk.handleRoomKnock(knock("k3", callFlow.sessionId()));
    desk.handleRoomKnock(knock("k4", std::nullopt)); // no session named: taken
    ASSERT_EQ(queue.added.size(), 2u);
    const Knock& card = queue.added[0];
    EXPECT_EQ(card.joinRequestId, QStringLiteral("k3"));
    EXPECT_EQ(card.name, QStringLiteral(" Guest Gil ")); // not trimmed
    EXPECT_TRUE(card.isGuest);
    EXPECT_EQ(card.client, vornix::callflow::PeerClientKind::web);
    EXPECT_FALSE(card.avatarURL) << "a guest's picture is never fetched";
}

TEST_F(KnockDeskTest, OnlyASignedInKnockersPictureIsKept)
{
    // The same payload is used twice. With the guest flag off its picture is kept, and with the
    // flag on even another well-formed URL is dropped.
    RoomKnockPayload p = knock("k", std::nullopt);
    p.guest = false;
    EXPECT_EQ(KnockDesk::knockFrom(p).avatarURL, QUrl(QStringLiteral("https://example.test/a.png")));
    p.guest = true;
    p.avatarUrl = QStringLiteral("http://127.0.0.1:1/anything");
    EXPECT_FALSE(KnockDesk::knockFrom(p).avatarURL);
}

TEST_F(KnockDeskTest, CardsTakeOnlyARealAvatarURLAndDefaultToTheDesktopClient)
{
    // The guest flag and the client are left unset. The knocker therefore counts as signed in, and
    // the picture can only be refused for its text.
    RoomKnockPayload p;
    p.joinRequestId = QStringLiteral("k");
    p.avatarUrl = QStringLiteral("not a url");
    const Knock card = KnockDesk::knockFrom(p);
    EXPECT_FALSE(card.avatarURL);
    EXPECT_EQ(card.client, vornix::callflow::PeerClientKind::mac);
    EXPECT_FALSE(card.isGuest);
}

TEST_F(KnockDeskTest, RefusalsWithARequestIdReachTheQueueAndTheRestAreLogged)
{
    LogCapture capture;
    vornix::signaling::ErrorPayload refused;
    refused.message = QStringLiteral("too late");
    refused.code = QStringLiteral("expired");
    refused.joinRequestId = QStringLiteral("k1");
    desk.handleKnockError(refused);
    // An error without a request id belongs to no card, so the desk can only log it.
    vornix::signaling::ErrorPayload anonymous;
    anonymous.message = QStringLiteral("?");
    desk.handleKnockError(anonymous);
    desk.handleRoomKnockResolved({QStringLiteral("k1"), QStringLiteral("admitted"), QStringLiteral("Ada")});
    desk.callBecameIdle();
    // Comparing the whole list proves both the order and that the anonymous error added no line.
    // The end of the call clears the queue last.
    EXPECT_EQ(queue.events, (QStringList{QStringLiteral("refused k1 expired too late"),
                                         QStringLiteral("resolve k1 admitted Ada"), QStringLiteral("clearAll")}));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Knock] answer for k1 refused code=expired message=too late")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Knock] answer refused code=nil with no joinRequestId — ignored")));
}

} // namespace
