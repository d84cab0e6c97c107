// The popover model over a scripted source on its own notification centre: which notification
// re-reads what, the call-state mirror's rules, the notices' payloads and one change per routine.
#include <gtest/gtest.h>

#include "PanelFixtures.h"
#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "support/QtPrinters.h"

#include <QSignalSpy>

namespace vornix::test {
namespace {

using namespace panel;
using callflow::CallState;
using session::ServerConnectionStatus;

// A test changes these public fields and then posts a notification; until a handler reads the
// source again, the model keeps its old values. That gap is what the tests below measure.
class ScriptedSource final : public PopoverSource {
public:
    std::vector<Friend> friends;
    bool fetched = false;
    std::optional<MissedCall> missed;
    bool authenticated = true;
    std::optional<QString> userName = QStringLiteral("ada");
    ServerConnectionStatus status = ServerConnectionStatus::connected;
    CallReading call;
    // Counts reads of the contacts and of the call, not the small getters; mutable because those
    // reads are const.
    mutable int reads = 0;

    std::vector<Friend> allFriends() const override
    {
        ++reads;
        return friends;
    }
    bool hasFetchedFriends() const override { return fetched; }
    std::optional<MissedCall> missedCall() const override { return missed; }
    bool isAuthenticated() const override { return authenticated; }
    std::optional<QString> currentUserName() const override { return userName; }
    ServerConnectionStatus connectionStatus() const override { return status; }
    CallReading readCall() const override
    {
        ++reads;
        return call;
    }
    std::optional<ConnectionQuality> connectionQuality() const override { return call.connectionQuality; }
};

class PopoverModel : public ::testing::Test {
protected:
    // Script the source before calling this where the starting state matters, since the model
    // reads it while being made.
    FriendsListModel& make()
    {
        model = std::make_unique<FriendsListModel>(source, center);
        return *model;
    }
    ScriptedSource source;
    platform::NotificationCenter center;
    // Last member, so it goes first, while the source and the centre it refers to still exist.
    std::unique_ptr<FriendsListModel> model;
};

TEST_F(PopoverModel, StartsFromAFullReadInDisplayOrder)
{
    // Given in the reverse of the expected order. Zed comes before bo because upper-case Z sorts
    // before lower-case b, and Cy, which would lead by name, goes last for being offline.
    source.friends = {contact("c", "Cy", offline), contact("b", "bo"), contact("a", "Zed")};
    source.fetched = true;
    // No name at all: the state shows Unknown instead of an empty text.
    source.userName.reset();
    source.status = ServerConnectionStatus::notConnected;
    const auto& s = make().state();
    ASSERT_EQ(s.friends.size(), 3u);
    EXPECT_EQ(s.friends[0].id, QStringLiteral("a")) << "plain text order: upper case first";
    EXPECT_EQ(s.friends[2].id, QStringLiteral("c")) << "offline last";
    EXPECT_TRUE(s.hasFetchedFriends);
    EXPECT_EQ(s.userName, QStringLiteral("Unknown"));
    EXPECT_TRUE(s.isNotConnected);
}

TEST_F(PopoverModel, EachNotificationReReadsOnlyItsPart)
{
    auto& m = make();
    QSignalSpy changes(&m, &FriendsListModel::changed);

    // A server-connection change touches only isNotConnected.
    source.status = ServerConnectionStatus::notConnected;
    // The call and the contacts change in the source at the same time, without their own
    // notifications, so a handler that read too much would give itself away in the checks below.
    source.call.state = CallState::inviting(QStringLiteral("b"));
    source.friends = {contact("b", "Bo")};
    center.post(vornixServerConnectionChanged);
    EXPECT_TRUE(m.state().isNotConnected);
    EXPECT_FALSE(m.state().isCalling);
    EXPECT_TRUE(m.state().friends.empty());
    EXPECT_EQ(changes.size(), 1);

    // The call state: calling, but the contacts stay as they were.
    center.post(vornixCallStateChanged);
    EXPECT_TRUE(m.state().isCalling);
    EXPECT_EQ(m.state().callPeerId, QStringLiteral("b"));
    EXPECT_TRUE(m.state().friends.empty());
    EXPECT_EQ(changes.size(), 2);

    // Mute goes through the call state too.
    source.call.isMuted = true;
    center.post(QStringLiteral("vornixMuteStateChanged"));
    EXPECT_TRUE(m.state().isMuted);

    // A missed call reads only the tracker.
    source.missed = MissedCall{QStringLiteral("b"), QStringLiteral("Bo"), at(0)};
    // Unmuted in the source but not announced as a call change. The state must go on saying muted
    // through the missed call and the sign-in, until presence re-reads the lot.
    source.call.isMuted = false;
    center.post(vornixMissedCall);
    EXPECT_EQ(m.state().missedCall->id, QStringLiteral("b"));
    EXPECT_TRUE(m.state().isMuted);

    // Sign-in: name, add-ability and connection, not the call.
    source.userName = QStringLiteral("Ada");
    // canAddPeer belongs to the call reading, yet the sign-in handler takes it over while leaving
    // isMuted from the same reading alone.
    source.call.canAddPeer = true;
    center.post(api::vornixAuthStateChanged);
    EXPECT_EQ(m.state().userName, QStringLiteral("Ada"));
    EXPECT_TRUE(m.state().canAddPeer);
    EXPECT_TRUE(m.state().isMuted);

    // Presence and the panel's showing re-read everything, with one change each.
    const qsizetype before = changes.size();
    // The contact set at the start and the unmute made later both reach the state only here.
    center.post(vornixPresenceUpdated);
    EXPECT_EQ(m.state().friends.size(), 1u);
    EXPECT_FALSE(m.state().isMuted);
    center.post(vornixMenuPanelDidShow);
    // The second post finds nothing new in the source and still emits its change.
    EXPECT_EQ(changes.size(), before + 2);
}

TEST_F(PopoverModel, NoticesTakeTheirPayloadOrTheDefault)
{
    auto& m = make();
    center.post(vornixCallError);
    EXPECT_EQ(m.state().callErrorMessage, QStringLiteral("Call failed"));
    center.post(vornixCallError, {{QStringLiteral("message"), 42}});
    EXPECT_EQ(m.state().callErrorMessage, QStringLiteral("Call failed")) << "a message that is not text";
    center.post(vornixCallError, {{QStringLiteral("message"), QStringLiteral("Busy")}});
    EXPECT_EQ(m.state().callErrorMessage, QStringLiteral("Busy"));
    m.clearCallErrorMessage();
    EXPECT_FALSE(m.state().callErrorMessage);

    center.post(vornixCaptureModeFallback, {{QStringLiteral("reason"), QStringLiteral("Display gone")}});
    EXPECT_TRUE(m.state().showCaptureFallbackBanner);
    EXPECT_EQ(m.state().captureFallbackReason, QStringLiteral("Display gone"));
    // A reason that is not text counts as none and replaces the earlier one; the banner itself
    // stays.
    center.post(vornixCaptureModeFallback, {{QStringLiteral("reason"), QVariantList{}}});
    EXPECT_FALSE(m.state().captureFallbackReason);
    EXPECT_TRUE(m.state().showCaptureFallbackBanner);

    // A call-state refresh while not hosting takes the banner down; while hosting it stays.
    source.call.isHosting = true;
    center.post(vornixCallStateChanged);
    EXPECT_TRUE(m.state().showCaptureFallbackBanner);
    source.call.isHosting = false;
    center.post(vornixCallStateChanged);
    EXPECT_FALSE(m.state().showCaptureFallbackBanner);

    // A share refused because the session cannot capture: the banner stays while the call runs
    // without a share, and goes once a share runs or the call ends.
    source.call.state = CallState::connected();
    center.post(vornixCaptureModeFallback, {{QStringLiteral("refused"), true}});
    EXPECT_TRUE(m.state().captureRefused);
    EXPECT_FALSE(m.state().captureDenied);
    center.post(vornixCaptureModeFallback, {{QStringLiteral("refused"), true}, {QStringLiteral("denied"), true}});
    EXPECT_TRUE(m.state().captureDenied) << "the user said no in the desktop's dialog";
    // isHosting is false here, which took the banner down a moment ago; the refusal is what keeps
    // it up during this connected call.
    center.post(vornixCallStateChanged);
    EXPECT_TRUE(m.state().showCaptureFallbackBanner) << "not hosting, but the refusal is still news";
    EXPECT_TRUE(m.state().captureRefused);
    source.call.state = CallState::ended();
    center.post(vornixCallStateChanged);
    EXPECT_FALSE(m.state().captureRefused);
    EXPECT_FALSE(m.state().captureDenied);
    EXPECT_FALSE(m.state().showCaptureFallbackBanner);
    source.call.state = CallState::connected();
    center.post(vornixCaptureModeFallback, {{QStringLiteral("refused"), true}});
    // The second way out: the call is still connected, so the refusal can be cleared here only by
    // the share now running.
    source.call.isSharing = source.call.isHosting = true;
    center.post(vornixCallStateChanged);
    EXPECT_FALSE(m.state().captureRefused) << "a share runs";
}

TEST_F(PopoverModel, ObserversLeaveWithTheModel)
{
    make();
    model.reset();
    // Taken after the model is gone, so any later increase could come only from a handler left
    // behind on the centre.
    const int reads = source.reads;
    center.post(vornixPresenceUpdated);
    center.post(vornixCallStateChanged);
    center.post(vornixCallError);
    EXPECT_EQ(source.reads, reads);
}

// introduced is the name the peer gave for itself and sharing the name of its share; leaving
// either out means there is none.
PeerReading peer(const char* id, std::optional<QString> introduced = std::nullopt, bool guest = false,
                 std::optional<QString> sharing = std::nullopt)
{
    callflow::PeerIdentity identity;
    identity.name = std::move(introduced);
    identity.isGuest = guest;
    return {QString::fromUtf8(id), identity, std::move(sharing)};
}

TEST(CallMirror, CallPeerByState)
{
    // The primary peer is p in every row, so the expected id tells where it came from: b and c are
    // carried by the inviting and ringing states themselves, p is taken from the reading. A solo
    // share has the connected state but no peer, and does not count as being in a call.
    const struct {
        CallState state;
        bool solo;
        std::optional<QString> callPeerId;
        bool inCall, calling, connecting;
        std::optional<QString> ringingFrom;
    } cases[] = {
        {CallState::idle(), false, std::nullopt, false, false, false, std::nullopt},
        {CallState::inviting("b"), false, QStringLiteral("b"), false, true, false, std::nullopt},
        {CallState::ringing("c", "Cy"), false, QStringLiteral("c"), false, false, false, QStringLiteral("c")},
        {CallState::connecting(), false, QStringLiteral("p"), false, true, true, std::nullopt},
        {CallState::connected(), false, QStringLiteral("p"), true, false, false, std::nullopt},
        {CallState::connected(), true, std::nullopt, false, false, false, std::nullopt},
        {CallState::ended(), false, std::nullopt, false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.description().toStdString() + (c.solo ? " solo" : ""));
        CallReading r;
        r.state = c.state;
        r.isSoloSharing = c.solo;
        r.primaryPeerId = QStringLiteral("p");
        // A new state per row, so nothing a previous row mirrored can make this one pass.
        PopoverState s;
        mirrorCallState(s, r, {});
        EXPECT_EQ(s.callPeerId, c.callPeerId);
        EXPECT_EQ(s.isInCall, c.inCall);
        EXPECT_EQ(s.isCalling, c.calling);
        EXPECT_EQ(s.isConnecting, c.connecting);
        EXPECT_EQ(s.ringingFromId, c.ringingFrom);
        // The quality is not set in the reading, and good is what results in each state.
        EXPECT_EQ(s.connectionQuality, ConnectionQuality::good);
    }
}

TEST(CallMirror, PeerNamesFromContactsIdentityOrKind)
{
    CallReading r;
    r.state = CallState::connected();
    r.browserJoinEnabled = true;
    // One peer for each source of a name: a is a contact and introduced as Annie, g is a guest
    // with no name, n has neither, and s is present twice, first with a share and then without.
    r.peers = {peer("a", QStringLiteral("Annie")), peer("g", std::nullopt, true), peer("n"),
               peer("s", QStringLiteral("Sam"), false, QStringLiteral("Sam's screen")),
               peer("s", QStringLiteral("Sam"))};
    // x controls without being among the peers, so it falls through to Peer as n does.
    r.controllingPeerIds = {QStringLiteral("a"), QStringLiteral("g"), QStringLiteral("n"), QStringLiteral("x")};
    r.connectionQuality = ConnectionQuality::fair;
    PopoverState s;
    mirrorCallState(s, r, {contact("a", "Ann")});
    // The contact's name beats the introduced one: Ann, not Annie.
    EXPECT_EQ(s.controllingPeers,
              (std::vector<ControllingPeerRow>{{"a", "Ann"}, {"g", "Guest"}, {"n", "Peer"}, {"x", "Peer"}}));
    EXPECT_EQ(s.roomPeerNames.at(QStringLiteral("a")), QStringLiteral("Ann"));
    EXPECT_EQ(s.roomPeerNames.at(QStringLiteral("g")), QStringLiteral("Guest"));
    EXPECT_EQ(s.roomPeerNames.at(QStringLiteral("s")), QStringLiteral("Sam"));
    // A later session without a share does not erase the earlier one's.
    EXPECT_EQ(s.remoteSharingPeers, (std::map<QString, QString>{{"s", "Sam's screen"}}));
    EXPECT_TRUE(s.showsInviteLink);
    EXPECT_EQ(s.connectionQuality, ConnectionQuality::fair);

    r.state = CallState::connecting();
    // The same state is mirrored again, so the flag set by the connected pass has to be taken
    // back.
    mirrorCallState(s, r, {});
    EXPECT_FALSE(s.showsInviteLink) << "only a connected call offers the link";
}

} // namespace
} // namespace vornix::test
