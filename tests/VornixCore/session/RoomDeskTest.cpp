// The room as the user changes it and the names its members get: adding a contact only while the
// call flow allows it, who a file transfer comes from, and one host-side transfer manager per peer
// that goes with its peer.
#include "SessionPieces.h"

#include "Platform/MainQueue.h"
#include "VornixCore/session/RoomDesk.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/RunningCallTosslets.h"
#include "support/TestUtil.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::PeerClientKind;
using vornix::callflow::PeerIdentity;
using vornix::platform::LogCapture;
using vornix::test::logged;
namespace transfer = vornix::transfer;

namespace {

// A barrier: what the main queue held before it has run.
void drainMainQueue()
{
    // The flag is set by a task queued last, so once it is seen the tasks queued earlier have run.
    // The wait gives up after 10 seconds, and the assertion then leaves this helper but not the
    // calling test.
    bool reached = false;
    vornix::platform::MainQueue::async([&] { reached = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return reached; }, 10000));
}

// Writes offers, failures and dismissals to a journal and ignores the other steps, so the tests
// can check what a prompt was told without any window.
class SilentPrompt final : public transfer::TossletPromptSurface {
public:
    // The journal is held by reference and belongs to the factory, which must therefore outlive
    // its prompts.
    explicit SilentPrompt(QStringList& journal) : m_journal(journal) {}
    void configure(const transfer::TossletMessage::Request& offer, const transfer::TossletSender& sender) override
    {
        // Passing the three texts in one arg() call fills the places in a single pass, so a name
        // that contains "%2" is not expanded again.
        m_journal << QStringLiteral("offer %1 from %2 (%3)").arg(offer.id, sender.name, sender.label);
    }
    void show() override {}
    void transitionToProgress() override {}
    void update(const transfer::TossletProgress&) override {}
    void setSavedFilePath(const QString&) override {}
    void showSuccess() override {}
    void showFailure(const QString& reason) override { m_journal << QStringLiteral("failure ") + reason; }
    void showCancelled() override {}
    void dismiss() override { m_journal << QStringLiteral("dismiss"); }

private:
    QStringList& m_journal;
};

class PromptViews final : public transfer::TossletViewFactory {
public:
    // Shared by the prompts made here, so it keeps its entries after a prompt is gone.
    QStringList journal;
    std::shared_ptr<transfer::TossletPromptSurface> makePrompt() override
    {
        return std::make_shared<SilentPrompt>(journal);
    }
    std::shared_ptr<transfer::TossletStripSurface> makeStrip() override { return nullptr; }
    void playSound(const QString&) override {}
    void revealFile(const QString&) override {}
};

class RoomDeskTest : public SessionPieces {
protected:
    RoomDeskTest()
    {
        // Contact 2 gets the full name "Ben Ames" and a picture, contact 3 has no picture. The
        // expected names and the empty avatar below come from here.
        presence.mergeFetchedFriends(
            {{QStringLiteral("2"), QStringLiteral("Ben Ames"), QUrl(QStringLiteral("https://example.test/ben.png"))},
             {QStringLiteral("3"), QStringLiteral("Cyd"), std::nullopt}});
    }

    // Returns the very client that the new session holds. That matters because the desk recognises
    // a sender by this object and not just by its id.
    std::shared_ptr<vornix::test::FakeWebRTCClient> member(const QString& id, PeerIdentity identity)
    {
        auto client = std::make_shared<vornix::test::FakeWebRTCClient>(id);
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(
            vornix::callflow::PeerID(id), client, id, true, vornix::callflow::PeerSession::State::connected, identity));
        return client;
    }
    // Walks the call through its real steps: invite, accept with the current session id, add the
    // peer, mark connected. The records are emptied last, so a test sees just what its own actions
    // sent and posted.
    void connectedWithBen()
    {
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
        member(QStringLiteral("2"), PeerIdentity::unknown());
        callFlow.markConnected();
        link->sent.clear();
        posted.clear();
    }

    std::shared_ptr<PromptViews> views = std::make_shared<PromptViews>();
    struct Notices final : HostNotices {
        QStringList shown;
        void showNotice(const QString& text) override { shown << text; }
    } notices;
    NoViewerTransfers noViewer;
    vornix::test::RunningCallTosslets call;
    // Comes last because it is built from the members above it, which also outlive it.
    RoomDesk room{callFlow, *peerStore, presence, account, center, views, noViewer, call, notices, clock};
};

TEST_F(RoomDeskTest, AContactIsAddedOnlyToAConnectedCallWithRoomAndNoAddPending)
{
    LogCapture capture;
    // No call is running yet, so the add is refused: the log gives the state, and nothing is sent
    // or posted.
    room.addPeerToRoom(QStringLiteral("3"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] addPeerToRoom invoked for 3 (Cyd) canAddPeerToRoom=false")));
    EXPECT_TRUE(logged(
        capture, QStringLiteral("[Session] addPeerToRoom denied — canAddPeerToRoom=false (state=idle, rackPeers=0)")));
    EXPECT_TRUE(link->sent.isEmpty());
    EXPECT_TRUE(posted.isEmpty());

    connectedWithBen();
    room.addPeerToRoom(QStringLiteral("3"));
    // Exactly one message goes out, and observers hear of the changed state once.
    EXPECT_EQ(link->sent, QStringList{QStringLiteral("call-add 3")});
    EXPECT_EQ(posted, QStringList{QStringLiteral("vornixCallStateChanged")});

    // An add is pending: a second one is denied and sends nothing.
    capture.clear();
    // Id 9 is no contact, so the log calls it "Peer". The size below stays at 1 from the first
    // add.
    room.addPeerToRoom(QStringLiteral("9"));
    EXPECT_TRUE(logged(capture, QStringLiteral("addPeerToRoom invoked for 9 (Peer) canAddPeerToRoom=false")));
    EXPECT_EQ(link->sent.size(), 1);
}

TEST_F(RoomDeskTest, ATransferComesFromTheContactTheGuestOrSomeone)
{
    // Has no name of its own: the guest flag supplies "Guest" and the web client kind adds "in a
    // browser" to the label, while the plain name stays "Guest".
    PeerIdentity browserGuest;
    browserGuest.isGuest = true;
    browserGuest.client = PeerClientKind::web;
    PeerIdentity introducedAsBob;
    introducedAsBob.name = QStringLiteral("Bob");
    // The session knows this peer as "Bob", yet the contact entry for id 2 gives both name and
    // picture.
    auto ben = member(QStringLiteral("2"), introducedAsBob);
    auto guest = member(QStringLiteral("g1"), browserGuest);

    const auto fromBen = room.tossletSender(*ben);
    EXPECT_EQ(fromBen.name, QStringLiteral("Ben Ames")); // the contact's name wins
    EXPECT_EQ(fromBen.label, QStringLiteral("Ben Ames"));
    EXPECT_EQ(fromBen.peerId, QStringLiteral("2"));
    EXPECT_EQ(fromBen.avatarURL, QStringLiteral("https://example.test/ben.png"));

    const auto fromGuest = room.tossletSender(*guest);
    EXPECT_EQ(fromGuest.name, QStringLiteral("Guest"));
    EXPECT_EQ(fromGuest.label, QStringLiteral("Guest \u00b7 in a browser"));
    EXPECT_EQ(fromGuest.avatarURL, std::nullopt);

    // A client that is not the one its peer's session holds, and one without a peer id.
    vornix::test::FakeWebRTCClient impostor(QStringLiteral("2"));
    vornix::test::FakeWebRTCClient nobody;
    EXPECT_EQ(room.tossletSender(impostor), transfer::TossletSender::unknown());
    EXPECT_EQ(room.tossletSender(nobody), transfer::TossletSender::unknown());
}

TEST_F(RoomDeskTest, EachPeerHasOneHostManagerThatGoesWithThePeer)
{
    auto ben = member(QStringLiteral("2"), PeerIdentity::unknown());
    // A plain pointer to a manager that the desk's transfers own. It is compared just before the
    // peer is removed and must not be used after that.
    auto* first = room.tosslets().makeHostManagerIfNeeded(ben);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(room.tosslets().makeHostManagerIfNeeded(ben), first);

    // An offer names its sender as the session knows it, not as the offer claims.
    const auto offer =
        transfer::TossletMessage::request({QStringLiteral("t1"),
                                           QStringLiteral("Mallory"),
                                           {{QStringLiteral("a.txt"), 3, QStringLiteral("text/plain"), std::nullopt}}})
            .toJSON();
    // The offer above calls itself "Mallory"; the journal must show "Ben Ames", taken from the
    // session's client and the contacts.
    room.tosslets().controlMessage(ben, *offer);
    // The prompt is set up through the main queue, so the journal is read after the queue has been
    // emptied.
    drainMainQueue();
    // value(0) gives an empty string when the journal has no entry, so a missing offer fails the
    // comparison instead of aborting the run.
    EXPECT_EQ(views->journal.value(0), QStringLiteral("offer t1 from Ben Ames (Ben Ames)"));

    // Removing the peer drops its manager and closes the prompt that was still open.
    room.peerRemoved(QStringLiteral("2"));
    EXPECT_EQ(room.tosslets().hostManager(vornix::callflow::PeerID(QStringLiteral("2"))), nullptr);
    EXPECT_TRUE(views->journal.contains(QStringLiteral("dismiss")));
    // The removal is not final: the same client can get a new manager. Ending the call then clears
    // that one too, without the peer being removed.
    EXPECT_NE(room.tosslets().makeHostManagerIfNeeded(ben), nullptr);
    call.endCall();
    EXPECT_EQ(room.tosslets().hostManager(vornix::callflow::PeerID(QStringLiteral("2"))), nullptr);
}

TEST_F(RoomDeskTest, WithoutViewsNoManagerIsMadeAndThePeerIsToldOfOnce)
{
    // A second desk with the same collaborators but no view factory, so there is nothing to show
    // an offer with.
    RoomDesk bare{callFlow, *peerStore, presence, account, center, nullptr, noViewer, call, notices, clock};
    auto ben = member(QStringLiteral("2"), PeerIdentity::unknown());
    LogCapture capture;
    EXPECT_EQ(bare.tosslets().makeHostManagerIfNeeded(ben), nullptr);
    // Asked again on purpose: the answer is still null, but the log line for this peer must not be
    // repeated, hence the count of 1.
    EXPECT_EQ(bare.tosslets().makeHostManagerIfNeeded(ben), nullptr);
    EXPECT_EQ(capture.count(QStringLiteral("[Tosslet] no transfer views — offers from 2 stay unanswered")), 1);
}

} // namespace
