// The peer negotiation over scripted clients: the offering and answering sides, offers on a running
// connection, answers, rollback after a failed step, removal, and re-made connections.
#include "SessionPieces.h"

#include "VornixCore/session/PeerRack.h"
#include "VornixCore/stats/CodecRule.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::media::SdpType;
using vornix::media::SessionDescription;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// A client whose negotiation answers as the test says; held answers wait until released.
class ScriptedClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;

    // Both descriptions succeed by default. A test resets one to make that step fail, since an
    // empty optional is how a client reports that it could not create a description.
    std::optional<SessionDescription> offer = SessionDescription{SdpType::offer, QStringLiteral("v=0 offer")};
    std::optional<SessionDescription> answer = SessionDescription{SdpType::answer, QStringLiteral("v=0 answer")};
    bool remoteAccepted = true;
    vornix::media::RemoteOfferOutcome remoteOffer = vornix::media::RemoteOfferOutcome::set;
    // Borrowed, not owned: when set, createOffer suspends until the test releases an answer, so
    // the pointed-to object must outlive any offer still being made.
    HeldAnswers<std::optional<SessionDescription>>* heldOffers = nullptr;

    void setup(bool isHost, const std::vector<vornix::media::IceServer>& servers, bool) override
    {
        calls << (isHost ? QStringLiteral("setup host") : QStringLiteral("setup viewer"));
        iceServers = servers;
        // Takes a snapshot of the codec as setup runs. A codec chosen after setup would leave this
        // field empty or stale, which is how the tests catch a wrong order.
        codecAtSetup = preferredCodec();
    }
    std::optional<vornix::stats::PreferredCodec> codecAtSetup;
    void addCandidate(const vornix::media::IceCandidate& c) override { calls << QStringLiteral("candidate ") + c.sdp; }
    bool addVideoTrack() override
    {
        calls << QStringLiteral("addVideoTrack");
        return true;
    }
    void removeVideoTrack() override { calls << QStringLiteral("removeVideoTrack"); }
    // Kept apart from calls, so messages on the data channel do not disturb the tests that compare
    // the exact order of negotiation steps.
    void sendData(const QByteArray& data) override { sentData << data; }

    QCoro::Task<std::optional<SessionDescription>> createOffer() override
    {
        calls << QStringLiteral("createOffer");
        if (heldOffers) {
            // The call is already in the list before this suspension, so a test can see that an
            // offer was asked for while its result is still outstanding.
            auto held = co_await heldOffers->next();
            co_return held;
        }
        auto value = offer;
        co_return value;
    }
    QCoro::Task<std::optional<SessionDescription>> createAnswer() override
    {
        calls << QStringLiteral("createAnswer");
        auto value = answer;
        co_return value;
    }
    // Serves both directions: a viewer applies the host's offer through it and a host applies the
    // viewer's answer. The step is recorded before the result is known, so even a refused
    // description leaves a trace in calls.
    QCoro::Task<bool> setRemoteDescription(SessionDescription d) override
    {
        calls << QStringLiteral("setRemote ") + d.sdp;
        const bool value = remoteAccepted;
        co_return value;
    }
    // Recorded under its own name, apart from setRemote, because an offer arriving on a connection
    // this side hosts has three outcomes here (set, ignored, failed) instead of a plain yes or no.
    QCoro::Task<vornix::media::RemoteOfferOutcome> handleRemoteOffer(SessionDescription d) override
    {
        calls << QStringLiteral("handleRemoteOffer ") + d.sdp;
        const auto value = remoteOffer;
        co_return value;
    }

    QList<QByteArray> sentData;
    std::vector<vornix::media::IceServer> iceServers;
};

class RecordingSink final : public vornix::events::SessionEventSink {
public:
    QStringList lines;
    // Keeps role, own id, peer id and peer name, and ignores the unnamed arguments. A missing peer
    // id or name is written as nil, so a host call from user 1 to Ben reads "begin host 1 2 Ben".
    void beginSession(const QString& role, const QString& userId, const QString&, const std::optional<QString>& peerId,
                      const std::optional<QString>& peerName, const std::optional<QString>&) override
    {
        lines << QStringLiteral("begin %1 %2 %3 %4")
                     .arg(role, userId, peerId.value_or(QStringLiteral("nil")),
                          peerName.value_or(QStringLiteral("nil")));
    }
    void log(vornix::events::SessionEventKind event) override
    {
        // The key is passed on with its explicit length, so the conversion does not depend on a
        // terminating zero.
        const auto key = event.caseKey();
        lines << QString::fromUtf8(key.data(), static_cast<int>(key.size()));
    }
};

class PeerRackTest : public SessionPieces {
protected:
    // Ada calls Ben (2), who accepts: connecting, Ben the primary peer.
    void callBen()
    {
        // The invite has to come first: the accept below carries the session id the call flow
        // holds after it. Neither step makes a client, so a test still has to set the peer up
        // through the rack.
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    }
    // Ben (2) called Ada, who accepted.
    void benCalls()
    {
        // Here the caller supplies the session id. Accepting makes no connection either; that
        // starts when the test hands Ben's offer to the rack.
        callFlow.handleCallInvite(QStringLiteral("2"), QStringLiteral("Ben"), QStringLiteral("S1"));
        callFlow.acceptIncomingCall();
    }
    // Returns the client the store holds now, or null without a session. Comparing it with an
    // entry of made tells whether a connection was kept or replaced. The static cast holds because
    // makePeerClient below makes nothing but ScriptedClient objects.
    std::shared_ptr<ScriptedClient> clientOf(const QString& id)
    {
        auto s = peerStore->session(id);
        return s ? std::static_pointer_cast<ScriptedClient>(s->client()) : nullptr;
    }
    // Builds candidates that differ in their text alone. An empty string is allowed and gives a
    // candidate with empty text, which the answering test uses to check that such entries are
    // skipped.
    static std::vector<vornix::signaling::ICECandidateItem> items(std::initializer_list<const char*> lines)
    {
        std::vector<vornix::signaling::ICECandidateItem> out;
        for (const char* l : lines) {
            out.push_back({QString::fromUtf8(l), 0, std::nullopt});
        }
        return out;
    }

    // Runs on each new client before the rack receives it, so the script is in place before the
    // first negotiation step. Assigning a new function affects clients made later, not those
    // already in made.
    std::function<void(ScriptedClient&)> configure = [](ScriptedClient&) {};
    // Clients in the order they were made. The shared ownership keeps closed and replaced ones
    // alive, so a test can still read their calls and closeCount after the rack has let them go.
    std::vector<std::shared_ptr<ScriptedClient>> made;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    vornix::stats::EdgeLedger ledger;
    RecordingEnder ender;
    SwitchedShare share;
    MarkedFeatures microphone; // never muted
    // Counts fetches and also stands for the credentials held: zero means none yet, and the number
    // becomes part of the relay user name.
    int turnFetches = 0;
    // Each fetch hands out new relay credentials.
    struct RelayServer final : ServerLink {
        PeerRackTest& test;
        explicit RelayServer(PeerRackTest& t) : test(t) {}
        vornix::signaling::SignalingProtocol* signalingProtocol() const override { return test.link.get(); }
        QCoro::Task<void> refreshFriendsList() override { co_return; }
        QCoro::Task<void> fetchTurnCreds() override
        {
            ++test.turnFetches;
            co_return;
        }
        // Turns true with the first fetch and stays so, which lets the tests tell a set-up that
        // reuses credentials from a restart that insists on new ones.
        bool hasTurnCredentials() const override { return test.turnFetches > 0; }
        // The user name carries the fetch count, so after two fetches it is "user-2". A client's
        // server list thereby shows which fetch its credentials came from.
        std::vector<vornix::media::IceServer> buildICEServers() const override
        {
            return {{{QStringLiteral("turn:relay")},
                     QStringLiteral("user-%1").arg(test.turnFetches),
                     QStringLiteral("secret")}};
        }
        QStringList relayURIs() const override { return {QStringLiteral("turn:relay")}; }
    } server{*this};
    // The rest of the call, noted in the lists below.
    struct RecordingFollowUps final : PeerRackFollowUps, PeerCamera {
        PeerRackTest& test;
        explicit RecordingFollowUps(PeerRackTest& t) : test(t) {}
        vornix::media::WebRTCClientPtr makePeerClient(const QString& id, bool,
                                                      vornix::callflow::PeerClientKind) override
        {
            auto client = std::make_shared<ScriptedClient>(id);
            // The script is applied before the client is stored and returned. Done later, a
            // failure meant for the first step could come too late to be seen.
            test.configure(*client);
            test.made.push_back(client);
            return client;
        }
        void setupFailed(const QString& name, const QString& id, bool callEnded) override
        {
            // One line per failed set-up, such as "Ben 2 ended" when the call went down with the
            // peer, or "Cyd 3 goes on" when others remain.
            test.told << QStringLiteral("%1 %2 %3").arg(name, id, callEnded ? "ended" : "goes on");
        }
        bool screenCaptureAllowed() override { return false; }
        void connectionEnded(vornix::callflow::PeerSession& s) override { test.controlEnded << s.peerId().rawValue; }
        void peerRemoved(const QString& id, const QString& name) override
        {
            test.removed << id + QStringLiteral(" ") + name;
        }
        void attachToNewPeer(vornix::media::WebRTCClientProtocol&, const QString&) override {}
        void callStarted() override {}
    } followUps{*this};
    // Declared before call and rack because both are built from it, and members initialise in
    // declaration order.
    RunningCallChannels runningCall;
    CallChannels call{runningCall, clock}; // the call's pace of what its peers send
    // followUps is passed twice because one object plays two parts, the rack's follow-ups and the
    // camera. The rack comes after everything it is built from, so all of that exists when it is
    // constructed and outlives it.
    PeerRack rack{callFlow, *peerStore, account, sink,      ledger,    presence,    ender,
                  share,    microphone, server,  followUps, followUps, runningCall, clock};
    // A shorthand for the flag inside share. It has to be set before a peer is set up, since the
    // tests expect the video track to be added during set-up.
    bool& sharing = share.sharing;
    QStringList& ended = ender.ended;
    QStringList controlEnded, removed, told;
};

TEST_F(PeerRackTest, TheCallerOffersAsHostWithStashedCandidatesFirstAndTheLiveShare)
{
    callBen();
    // Stands for a candidate that overtakes the negotiation: no session for peer 2 exists yet, so
    // it waits in the store until the set-up hands it to the new client.
    peerStore->bufferCandidate({QStringLiteral("early"), 0, std::nullopt}, QStringLiteral("2"));
    sharing = true;
    LogCapture capture;
    // No name is passed, yet the session, the log and the event sink below all show Ben, so the
    // rack has to find the name itself.
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());

    ASSERT_EQ(made.size(), 1u);
    // The order is checked exactly. The track has to be there before createOffer, because an offer
    // describes only the media the connection has when the offer is made.
    EXPECT_EQ(made[0]->calls, (QStringList{QStringLiteral("setup host"), QStringLiteral("addVideoTrack"),
                                           QStringLiteral("candidate early"), QStringLiteral("createOffer")}));
    EXPECT_EQ(turnFetches, 1);
    EXPECT_TRUE(link->sent.contains(QStringLiteral("offer 2")));
    EXPECT_TRUE(peerStore->session(QStringLiteral("2"))->isHost());
    // Set up with the codec the rule picks once the media stack runs (never the unsendable default).
    EXPECT_EQ(made[0]->codecAtSetup, vornix::stats::codecForNewClients());
    EXPECT_NE(made[0]->codecAtSetup, vornix::stats::PreferredCodec::av1);
    EXPECT_EQ(peerStore->session(QStringLiteral("2"))->name, QStringLiteral("Ben"));
    EXPECT_EQ(sink->lines.first(), QStringLiteral("begin host 1 2 Ben"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] setupOfferingPeer 2 (Ben) isCallStart=true isSharing=true")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] setupOfferingPeer offer sent to 2 peers=1")));

    // A peer added later reuses the credentials already held.
    rack.setupOfferingPeer(QStringLiteral("3"), QStringLiteral("Cyd C."), false,
                           vornix::callflow::PeerIdentity::unknown());
    EXPECT_EQ(turnFetches, 1);
    // A name passed in wins over the known one: peer 3 is listed as plain "Cyd" when set up
    // without a name, as the failed-answer test shows.
    EXPECT_EQ(peerStore->session(QStringLiteral("3"))->name, QStringLiteral("Cyd C."));
}

TEST_F(PeerRackTest, AFailedStepRollsThePeerBackAndTheLastPeerEndsTheCallWithThatReason)
{
    // One row per step that can fail: script breaks that step on the new client, offering picks
    // the side Ada plays, and reason is the text expected both in the log and as the cause of the
    // call's end.
    struct Case {
        const char* name;
        std::function<void(ScriptedClient&)> script;
        bool offering;
        QString reason;
    };
    const std::vector<Case> cases{
        {"offer", [](ScriptedClient& c) { c.offer.reset(); }, true, QStringLiteral("sdp_offer_failed")},
        {"remote offer", [](ScriptedClient& c) { c.remoteAccepted = false; }, false,
         QStringLiteral("sdp_set_remote_offer_failed")},
        {"answer", [](ScriptedClient& c) { c.answer.reset(); }, false, QStringLiteral("sdp_answer_failed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh call and empty lists. The peer store is not cleared here,
        // since the rollback itself must leave it empty, and controlEnded keeps growing, which is
        // why only its last entry is checked.
        callFlow.reset();
        ended.clear();
        told.clear();
        made.clear();
        link->sent.clear();
        configure = c.script;
        // A new capture for each row, so a log line from an earlier row cannot satisfy the check
        // of a later one.
        LogCapture capture;
        if (c.offering) {
            callBen();
            rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
        } else {
            benCalls();
            rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 theirs"), {}, std::nullopt);
        }
        ASSERT_EQ(made.size(), 1u);
        // Exactly one close: the rollback must neither leave the connection open nor close it
        // twice.
        EXPECT_EQ(made[0]->closeCount, 1);
        EXPECT_EQ(peerStore->count(), 0);
        // Ben was the only peer, so the reason for his rollback becomes the reason the call ends.
        // With another peer left the call goes on, as the failed-answer test shows.
        EXPECT_EQ(ended, QStringList{c.reason});
        // The user is told the call could not be set up, under the contact's name.
        EXPECT_EQ(told, QStringList{QStringLiteral("Ben 2 ended")});
        // A step that failed must leave the other side unaware: neither an offer nor an answer may
        // have gone out.
        EXPECT_FALSE(link->sent.contains(QStringLiteral("offer 2")) || link->sent.contains(QStringLiteral("answer 2")));
        EXPECT_TRUE(
            logged(capture, QStringLiteral("[Session] SDP failure for 2 — %1; rolling back peer").arg(c.reason)));
        EXPECT_EQ(controlEnded.last(), QStringLiteral("2"));
    }
}

TEST_F(PeerRackTest, TheCalleeAnswersTheCallersOfferAndGivesItsCandidatesAfterTheRemoteDescription)
{
    benCalls();
    sharing = true;
    // The middle candidate is empty on purpose. Three go in, but the expected calls list just c1
    // and c2, so an empty one is skipped without failing the negotiation.
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 theirs"), items({"c1", "", "c2"}), std::nullopt);
    ASSERT_EQ(made.size(), 1u);
    // WebRTC refuses candidates while there is no remote description, so setRemote leads. The
    // track is added before createAnswer so that the answer can cover the shared screen.
    EXPECT_EQ(made[0]->calls, (QStringList{QStringLiteral("setup viewer"), QStringLiteral("setRemote v=0 theirs"),
                                           QStringLiteral("addVideoTrack"), QStringLiteral("candidate c1"),
                                           QStringLiteral("candidate c2"), QStringLiteral("createAnswer")}));
    EXPECT_TRUE(link->sent.contains(QStringLiteral("answer 2")));
    EXPECT_FALSE(peerStore->session(QStringLiteral("2"))->isHost());
    EXPECT_EQ(made[0]->codecAtSetup, vornix::stats::codecForNewClients());
    EXPECT_EQ(sink->lines.first(), QStringLiteral("begin viewer 1 2 Ben"));
}

TEST_F(PeerRackTest, OffersFromOutsideAnActiveCallOrFromStrangersAreDropped)
{
    LogCapture capture;
    // Without a call every sender is refused, whoever it is. The empty sender on the next line has
    // a log line of its own.
    rack.handlePeerOffer(QStringLiteral("9"), QStringLiteral("v=0"), {}, std::nullopt);
    rack.handlePeerOffer(QString(), QStringLiteral("v=0"), {}, std::nullopt);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] offerDroppedNotInCall from=9")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] offer with empty sender dropped")));

    callBen();
    // Now a call is running, but peer 9 has no part in it, so the refusal comes from the admission
    // check instead. No client may be made for any of the three offers, as building one is the
    // costly part.
    rack.handlePeerOffer(QStringLiteral("9"), QStringLiteral("v=0"), {}, std::nullopt);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] offer from room peer 9 dropped — canAdmitMeshPeer=false")));
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(peerStore->count(), 0);
    EXPECT_TRUE(sink->lines.contains(QStringLiteral("warning")));
}

TEST_F(PeerRackTest, OnAConnectionItHostsTheHostKeepsItsOwnOfferAndAViewerRemakesItsConnectionForANewHostOffer)
{
    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    // Both sides have an offer out at once. Scripted as ignored, the client keeps its own, and the
    // rack must then neither answer nor touch the session.
    made[0]->remoteOffer = vornix::media::RemoteOfferOutcome::ignored;
    LogCapture capture;
    // Clears the offer sent during set-up, so the emptiness checks below speak for the incoming
    // offers alone.
    link->sent.clear();
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 glare"), {}, std::nullopt);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] renegotiation offer from 2 ignored (glare)")));
    EXPECT_TRUE(link->sent.isEmpty());
    EXPECT_EQ(made.size(), 1u);
    EXPECT_TRUE(peerStore->session(QStringLiteral("2")));
    EXPECT_TRUE(ended.isEmpty());

    // An offer the connection refuses or cannot set takes the peer out, and with it the call.
    made[0]->remoteOffer = vornix::media::RemoteOfferOutcome::failed;
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 forged"), {}, std::nullopt);
    EXPECT_TRUE(logged(capture, QStringLiteral("sdp_set_remote_offer_failed; rolling back peer")));
    EXPECT_FALSE(peerStore->session(QStringLiteral("2")));
    EXPECT_EQ(made[0]->closeCount, 1);
    EXPECT_EQ(ended, QStringList{QStringLiteral("sdp_set_remote_offer_failed")});
    EXPECT_TRUE(link->sent.isEmpty()); // no answer to it

    // The other side: Ada is Ben's viewer, and Ben's connection starts again with a fresh offer.
    callFlow.reset();
    // Together with the reset and the cleared list, this lets the second half start anew, with
    // made[0] again the first connection.
    peerStore->removeAll();
    made.clear();
    benCalls();
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 first"), {}, std::nullopt);
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 again"), {}, std::nullopt);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->closeCount, 1);
    // The store has to point at the second client. Had the new offer been applied to the old
    // connection, made would hold one entry and its close count would be 0.
    EXPECT_EQ(clientOf(QStringLiteral("2")), made[1]);
    EXPECT_TRUE(made[1]->calls.contains(QStringLiteral("setRemote v=0 again")));
    // One answer for each offer: the repeated one is answered from the new connection rather than
    // swallowed as a duplicate.
    EXPECT_EQ(link->sent.count(QStringLiteral("answer 2")), 2);
    EXPECT_EQ(ledger.closed().size(), 1u); // the first connection is an edge of its own
}

// Each new offer of a host re-makes this side's whole connection (its pipelines, threads and
// buffers): a host re-sending its offer gets the first answered at once and then only the last of
// each interval, so twenty offers cost three connections, not twenty-one, and the one left is the
// host's last.
TEST_F(PeerRackTest, AHostsNewOffersArePacedAndTheLastOfABurstIsAnswered)
{
    benCalls();
    LogCapture capture;
    // The offer that opens the call makes made[0]. It does not hold back the next one: offer 1 of
    // the burst is still taken at once and makes made[1].
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 call"), {}, std::nullopt);
    ASSERT_EQ(made.size(), 1u);
    for (int i = 1; i <= 20; ++i) {
        rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 offer %1").arg(i), {}, std::nullopt);
    }
    // The clock has not moved during the loop. Offers 2 to 20 are therefore held, each taking the
    // place of the one before, and no connection is made for them yet.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[1]->calls.contains(QStringLiteral("setRemote v=0 offer 1")));
    EXPECT_EQ(made[0]->closeCount, 1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] offer from 2 paced")));

    // Read from the pace rule instead of written as a number, so the test follows when the rule
    // changes.
    const double interval = PeerMessagePace::ruleOf(PeerMessagePace::Kind::offer).interval;
    // Moving the clock releases the held offer. Only offer 20 is left by then, and it makes
    // made[2], the third connection and the third answer.
    clock.advance(vornix::platform::fromSeconds(interval));
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(clientOf(QStringLiteral("2")), made[2]);
    EXPECT_TRUE(made[2]->calls.contains(QStringLiteral("setRemote v=0 offer 20")));
    EXPECT_EQ(made[1]->closeCount, 1);
    EXPECT_EQ(link->sent.count(QStringLiteral("answer 2")), 3);

    // A held offer of a peer that left meanwhile re-makes nothing.
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 offer 21"), {}, std::nullopt);
    // Offer 20 was taken on release and that began a new interval, so offer 21 is held and the
    // count stays at 3.
    ASSERT_EQ(made.size(), 3u);
    rack.removePeerFromRoom(QStringLiteral("2"), QStringLiteral("left"));
    // The interval runs out after the peer has gone. Without dropping the held offer or checking
    // again on release, a fourth connection would bring back a peer that was removed.
    clock.advance(vornix::platform::fromSeconds(interval));
    EXPECT_EQ(made.size(), 3u);
    EXPECT_FALSE(peerStore->session(QStringLiteral("2")));
}

TEST_F(PeerRackTest, AnswersApplyOnlyToAPeerWithASessionAndAFailedAnswerRollsItBack)
{
    LogCapture capture;
    // Neither answer has a session to apply to. The empty sender is written as "(empty)" in the
    // log, so the line stays readable.
    rack.handlePeerAnswer(QStringLiteral("2"), QStringLiteral("v=0"), {}, std::nullopt);
    rack.handlePeerAnswer(QString(), QStringLiteral("v=0"), {}, std::nullopt);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] answer from unknown peer 2 dropped")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] answer from unknown peer (empty) dropped")));

    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    // A second peer is needed so that one can fail while the other keeps the call alive: made[0]
    // belongs to Ben, made[1] to peer 3.
    rack.setupOfferingPeer(QStringLiteral("3"), std::nullopt, false, vornix::callflow::PeerIdentity::unknown());
    rack.handlePeerAnswer(QStringLiteral("2"), QStringLiteral("v=0 ok"), items({"a1"}), std::nullopt);
    // Looks at the last two steps alone, since the set-up steps come before them. The answer's
    // candidates go in after its description, as on the answering side.
    EXPECT_EQ(made[0]->calls.mid(made[0]->calls.size() - 2),
              (QStringList{QStringLiteral("setRemote v=0 ok"), QStringLiteral("candidate a1")}));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] remote answer set for peer 2")));

    made[1]->remoteAccepted = false;
    rack.handlePeerAnswer(QStringLiteral("3"), QStringLiteral("v=0 bad"), {}, std::nullopt);
    // Only the peer whose answer failed is taken out. This is the counterpart to the table of
    // failed steps, where the single peer's rollback ended the call.
    EXPECT_FALSE(peerStore->session(QStringLiteral("3")));
    EXPECT_TRUE(ended.isEmpty());                                  // Ben stays
    EXPECT_EQ(told, QStringList{QStringLiteral("Cyd 3 goes on")}); // a contact, by name
    EXPECT_TRUE(logged(capture, QStringLiteral("sdp_set_remote_answer_failed; rolling back peer")));
}

// An answer counts only while an offer to its peer is out: a late or repeated one (or one to an
// offer the peer made itself) is dropped and the working connection carries on.
TEST_F(PeerRackTest, AnAnswerWithNoOfferPendingIsDroppedAndTheCallCarriesOn)
{
    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    rack.handlePeerAnswer(QStringLiteral("2"), QStringLiteral("v=0 ok"), {}, std::nullopt);
    ASSERT_EQ(made.size(), 1u);
    made[0]->remoteAccepted = false; // what a second answer on a stable connection does
    // The client records setRemote even when it refuses, so an unchanged list proves that the late
    // answer never reached it.
    const auto callsBefore = made[0]->calls;
    LogCapture capture;
    rack.handlePeerAnswer(QStringLiteral("2"), QStringLiteral("v=0 late"), {}, std::nullopt);
    EXPECT_EQ(made[0]->calls, callsBefore);
    EXPECT_EQ(clientOf(QStringLiteral("2")), made[0]);
    EXPECT_TRUE(ended.isEmpty());
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] answer from 2 dropped — no offer to it is pending")));
    // The script would have refused the answer. The missing failure line shows the rack turned it
    // away beforehand, without a rollback.
    EXPECT_TRUE(notLogged(capture, QStringLiteral("sdp_set_remote_answer_failed")));

    // The peer's own offer: this side answers, and an answer from it then has nothing to apply to.
    callFlow.reset();
    peerStore->removeAll();
    made.clear();
    benCalls();
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 theirs"), {}, std::nullopt);
    ASSERT_EQ(made.size(), 1u);
    // A trap: if the stray answer were applied it would be refused, and the rollback would remove
    // Ben and end the call. That the client is still held shows it was not applied.
    made[0]->remoteAccepted = false;
    rack.handlePeerAnswer(QStringLiteral("2"), QStringLiteral("v=0 stray"), {}, std::nullopt);
    EXPECT_EQ(clientOf(QStringLiteral("2")), made[0]);
    EXPECT_TRUE(ended.isEmpty());
}

TEST_F(PeerRackTest, APeerRemovedOrReplacedWhileItsOfferIsMadeGetsNothingSent)
{
    HeldAnswers<std::optional<SessionDescription>> offers;
    // Captures offers by reference, so offers has to live until the set-up below has been resumed
    // and finished.
    configure = [&](ScriptedClient& c) { c.heldOffers = &offers; };
    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    // setupOfferingPeer has returned although the offer is not ready; the rest of the set-up waits
    // inside createOffer. Other calls can therefore run in between, which is the gap tested here.
    ASSERT_EQ(offers.waiting(), 1);
    rack.removePeerFromRoom(QStringLiteral("2"), QStringLiteral("left"));
    // The offer itself is good, so nothing but a fresh look at the session after the wait can stop
    // it from being sent to a peer that has left.
    offers.answer(SessionDescription{SdpType::offer, QStringLiteral("late")});
    EXPECT_FALSE(link->sent.contains(QStringLiteral("offer 2")));
    // The late result must not count as a failed set-up either, as that would end the call through
    // the rollback.
    EXPECT_TRUE(ended.isEmpty());
}

// A second set-up for a peer that already has a connection (its accept and an announcement of it
// both asked for one) is dropped, whether the connection held is still making its offer, already
// answered, or one the peer hosts: the peer hears one offer and the connection held carries on.
TEST_F(PeerRackTest, ASecondSetUpForAPeerThatHasAConnectionIsDroppedAndTheHeldOneCarriesOn)
{
    // The states a held connection can be in when the second request comes: our offer still being
    // made, our offer answered, or a connection made by answering the peer's offer.
    enum class Held { offerPending, answered, peerHosts };
    for (const Held held : {Held::offerPending, Held::answered, Held::peerHosts}) {
        SCOPED_TRACE(static_cast<int>(held));
        callFlow.reset();
        peerStore->removeAll();
        made.clear();
        link->sent.clear();
        // New for every round, and configure is assigned again right below it, so no client is
        // handed the object of an earlier round.
        HeldAnswers<std::optional<SessionDescription>> offers;
        configure = [&](ScriptedClient& c) {
            if (held == Held::offerPending) {
                c.heldOffers = &offers;
            }
        };
        if (held == Held::peerHosts) {
            benCalls();
            rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0 theirs"), {}, std::nullopt);
        } else {
            callBen();
            rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
        }
        if (held == Held::answered) {
            rack.handlePeerAnswer(QStringLiteral("2"), QStringLiteral("v=0 first answer"), {}, std::nullopt);
        }
        ASSERT_EQ(made.size(), 1u);
        // Taken after the round's own negotiation, so any step the second request causes would
        // show up as a difference.
        const auto callsBefore = made[0]->calls;
        LogCapture capture;
        // The variant that returns the client. For a peer already held it returns the existing
        // one, not null, so the caller can go on with a working connection.
        const auto client = rack.setupOfferingPeerClient(QStringLiteral("2"), std::nullopt, false,
                                                         vornix::callflow::PeerIdentity::unknown());

        EXPECT_EQ(client, made[0]);
        EXPECT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]->calls, callsBefore); // not closed, nothing asked of it
        EXPECT_EQ(clientOf(QStringLiteral("2")), made[0]);
        // No ended control, no closed edge and no ended call: together these rule out that the
        // connection was quietly closed and made again.
        EXPECT_TRUE(controlEnded.isEmpty());
        EXPECT_TRUE(ledger.closed().empty());
        EXPECT_TRUE(ended.isEmpty());
        // The host value tells whether this side hosts the held connection: false where Ada
        // answered Ben's offer, true in the two rounds where she made the offer.
        EXPECT_TRUE(logged(capture, QStringLiteral("[Session] setupOfferingPeer 2 dropped — a connection to that peer "
                                                   "is already held (host=%1); keeping it")
                                        .arg(held == Held::peerHosts ? "false" : "true")));
        // The normal start line puts the name in brackets after the id. Its absence shows that the
        // request was dropped before any set-up work began.
        EXPECT_TRUE(notLogged(capture, QStringLiteral("[Session] setupOfferingPeer 2 (")));

        // The held connection's own offer still goes out once it is made.
        if (held == Held::offerPending) {
            // Still one waiting, not two: the dropped request did not ask for a second offer.
            ASSERT_EQ(offers.waiting(), 1);
            offers.answer(SessionDescription{SdpType::offer, QStringLiteral("v=0 ours")});
        }
        // Counts over the whole round: one offer where Ada hosts, whether it was answered or held
        // back, and none where Ben made the offer.
        EXPECT_EQ(link->sent.count(QStringLiteral("offer 2")), held == Held::peerHosts ? 0 : 1);
    }
}

TEST_F(PeerRackTest, RemovingAPeerClosesItsConnectionRecordsItsEdgeAndClearsThePrimary)
{
    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    LogCapture capture;
    rack.removePeerFromRoom(QStringLiteral("2"), QStringLiteral("call_end"));
    // The line is written from the state before the removal: Ben still counts as primary and the
    // number of peers is still 1.
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] removePeerFromRoom 2 (Ben) isPrimary=true reason=call_end peers=1")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] peerRemoved peerId=2 reason=call_end")));
    // The track comes off before the connection is closed, so the close has to stay the last step.
    EXPECT_EQ(made[0]->calls.mid(made[0]->calls.size() - 2),
              (QStringList{QStringLiteral("removeVideoTrack"), QStringLiteral("close")}));
    EXPECT_FALSE(callFlow.primaryPeerId());
    EXPECT_EQ(ledger.closed().size(), 1u);
    EXPECT_EQ(removed, QStringList{QStringLiteral("2 Ben")});

    // Again: both lines, nothing more closed.
    rack.removePeerFromRoom(QStringLiteral("2"), QStringLiteral("call_end"));
    // The second removal finds no session, so nothing is closed or recorded again. The follow-up
    // is told all the same, which gives two entries in removed, so whatever handles it must bear a
    // repeated notice.
    EXPECT_EQ(made[0]->closeCount, 1);
    EXPECT_EQ(ledger.closed().size(), 1u);
    EXPECT_EQ(removed.size(), 2);
}

TEST_F(PeerRackTest, ARestartRemakesTheHostsConnectionAndMakesTheViewerAskItsHost)
{
    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    link->sent.clear();
    // No options are given. Because Ada hosts this connection, the restart closes it, makes a new
    // client as host and sends one new offer.
    rack.restartPeer(QStringLiteral("2"), QStringLiteral("ice_restart"));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0]->closeCount, 1);
    EXPECT_EQ(clientOf(QStringLiteral("2")), made[1]);
    EXPECT_TRUE(made[1]->calls.contains(QStringLiteral("setup host")));
    EXPECT_EQ(link->sent, QStringList{QStringLiteral("offer 2")});
    // The name has to survive the change of connection, although restartPeer is not given it.
    EXPECT_EQ(peerStore->session(QStringLiteral("2"))->name, QStringLiteral("Ben"));

    // A viewer's own request only reaches a host: a viewer-side connection is not re-made by it.
    rack.handleRenegotiationRequest(*made[1], QStringLiteral("codec"));
    // Ada hosts made[1], so the viewer's request is honoured and a third client is made, just as
    // if she had restarted the peer herself.
    EXPECT_EQ(made.size(), 3u);

    callFlow.reset();
    peerStore->removeAll();
    made.clear();
    benCalls();
    rack.handlePeerOffer(QStringLiteral("2"), QStringLiteral("v=0"), {}, std::nullopt);
    LogCapture capture;
    // The same request on a connection Ben hosts. Obeying it would have both sides making offers
    // for one connection, so it is dropped and logged.
    rack.handleRenegotiationRequest(*made[0], QStringLiteral("codec"));
    EXPECT_TRUE(logged(capture, QStringLiteral("dropped — we do not host that connection")));
    // A viewer cannot restart by itself. It sends its host a JSON object over the data channel
    // with the type and the reason, and keeps its connection as it is.
    rack.restartPeer(QStringLiteral("2"), QStringLiteral("ice_restart"));
    ASSERT_EQ(made[0]->sentData.size(), 1);
    const auto request = QJsonDocument::fromJson(made[0]->sentData[0]).object();
    EXPECT_EQ(request.value(QStringLiteral("type")).toString(), QStringLiteral("request-renegotiation"));
    EXPECT_EQ(request.value(QStringLiteral("reason")).toString(), QStringLiteral("ice_restart"));
    // Nothing is made or closed on the viewer's side by the request. Its connection is replaced
    // when the host's new offer arrives, as the test of repeated host offers shows.
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->closeCount, 0);
}

TEST_F(PeerRackTest, AnICERestartRemakesTheConnectionWithFreshRelayCredentialsAndCountsTheRestart)
{
    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    ASSERT_EQ(turnFetches, 1);
    // Starts at 2, so that carrying the count over and adding one gives 3. A client that began
    // counting anew would show 1.
    made[0]->metrics().iceRestartCount = 2;

    std::vector<ReofferOutcome> outcomes;
    // The first option marks an ICE restart, which fetches credentials and counts; the callback
    // reports how the new offer went.
    rack.restartPeer(QStringLiteral("2"), QStringLiteral("ice_restart"),
                     PeerRack::RestartOptions{true, [&](ReofferOutcome o) { outcomes.push_back(o); }});
    ASSERT_EQ(made.size(), 2u);
    // Credentials were already held, so an ordinary set-up would have skipped this fetch. The
    // restart asks for new ones regardless.
    EXPECT_EQ(turnFetches, 2);
    ASSERT_EQ(made[1]->iceServers.size(), 1u);
    // Shows the order as well: the fetch has to finish before the new client is set up, or it
    // would still carry "user-1".
    EXPECT_EQ(made[1]->iceServers[0].username, QStringLiteral("user-2"));
    EXPECT_EQ(made[1]->metrics().iceRestartCount, 3);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].offerCreated && outcomes[0].sent);

    // A renegotiation re-makes the connection on the credentials it has, counting no restart.
    configure = [](ScriptedClient& c) { c.offer.reset(); };
    // The script set just before makes the new client fail to create an offer, while the option is
    // false. One call thus checks the skipped fetch, the unchanged count of 3 and the report of a
    // failure.
    rack.restartPeer(QStringLiteral("2"), QStringLiteral("codec"),
                     PeerRack::RestartOptions{false, [&](ReofferOutcome o) { outcomes.push_back(o); }});
    EXPECT_EQ(turnFetches, 2);
    EXPECT_EQ(made[2]->metrics().iceRestartCount, 3);
    ASSERT_EQ(outcomes.size(), 2u);
    // A failed offer must still reach the callback, so that whoever asked for the restart is not
    // left waiting.
    EXPECT_FALSE(outcomes[1].offerCreated);
}

// A peer that left without a call-end (the service reports it offline) gets no new offer from a
// restart: its connection is left to its disconnection timer.
TEST_F(PeerRackTest, APeerTheServiceReportsGoneGetsNoNewOffer)
{
    callBen();
    rack.setupOfferingPeer(QStringLiteral("2"), std::nullopt, true, vornix::callflow::PeerIdentity::unknown());
    ASSERT_EQ(made.size(), 1u);
    link->sent.clear();
    // Marks Ben as gone on the signalling link alone. His session and his client stay in place, so
    // the rack has to ask the link before it re-makes anything.
    link->gone.insert(QStringLiteral("2"));
    LogCapture capture;
    int outcomes = 0;
    rack.restartPeer(QStringLiteral("2"), QStringLiteral("ice_restart"),
                     PeerRack::RestartOptions{true, [&](ReofferOutcome) { ++outcomes; }});
    EXPECT_EQ(made.size(), 1u) << "no new connection";
    EXPECT_FALSE(link->sent.contains(QStringLiteral("offer 2")));
    // The old connection is kept, not closed: the restart does nothing to it in either direction.
    EXPECT_EQ(clientOf(QStringLiteral("2")), made[0]);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] restart for 2 dropped — the service reports it gone")));

    // Back again: the restart goes ahead.
    link->gone.clear();
    // The earlier drop must leave no lasting mark on the peer: the same call succeeds as soon as
    // the link no longer lists him as gone.
    rack.restartPeer(QStringLiteral("2"), QStringLiteral("ice_restart"),
                     PeerRack::RestartOptions{true, [&](ReofferOutcome) { ++outcomes; }});
    EXPECT_EQ(made.size(), 2u);
    EXPECT_TRUE(link->sent.contains(QStringLiteral("offer 2")));
    // Two restarts but one outcome: the dropped one reports nothing. A caller must not count on
    // the callback for every restart it asks for.
    EXPECT_EQ(outcomes, 1);
}

} // namespace
