// The short actions of a call: the microphone told to every peer, the invitation link and its
// failure markers, the host's ink sent with its screen, a click on one peer's screen, and the live
// figures; the feature flags they set.
#include "ControllerParts.h"
#include "SessionPieces.h"

#include "Platform/MainQueue.h"
#include "VornixCore/capture/mask/AppMask.h"
#include "VornixCore/session/InCallActions.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"

#include <mutex>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::platform::LogCapture;
using vornix::test::logged;
namespace api = vornix::api;

namespace {

// Records the data channels it is given; the ink channel is written from the ink queue.
class ChannelsClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    // These lists have no lock because the tests read them straight after the call that fills
    // them. Only ink arrives from another thread.
    QStringList latency, clicks;
    void sendLatencyData(const QByteArray& d) override { latency << QString::fromUtf8(d); }
    void sendClickData(const QByteArray& d) override { clicks << QString::fromUtf8(d); }
    void sendInkData(const QByteArray& d) override
    {
        std::lock_guard guard(m_lock);
        m_ink << QString::fromUtf8(d);
    }
    // Returns a copy made under the lock, so a test can go through it while the ink queue appends.
    // Two calls may therefore give two different lists.
    QStringList ink() const
    {
        std::lock_guard guard(m_lock);
        return m_ink;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_ink;
};

// Posts a marker to the main queue and waits until it has run, so work queued before the marker
// has run too. A failed ASSERT here leaves only this helper, and the calling test goes on.
void drainMainQueue()
{
    bool reached = false;
    vornix::platform::MainQueue::async([&] { reached = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return reached; }, 10000));
}

// The fixture plays four of the collaborators itself, which is why it is handed to the actions
// four times. Its answers and records are plain members a test can set or read.
class InCallActionsTest : public SessionPieces,
                          public CallLinkMaker,
                          public Pasteboard,
                          public vornix::capture::HiddenAppCount,
                          public RunningCallActions {
protected:
    // A call runs from the start; the test ends it by letting its state go.
    CallActionsState* runningCallActions() const override { return call.get(); }
    QCoro::Task<InCallActions::CallLinkResult> createCallLink() override
    {
        // Counted before the answer is given, so a test can prove that a refusal came without any
        // request being made.
        ++linkRequests;
        auto answer = linkAnswer; // a named copy: QCoro moves from what co_return names
        co_return answer;
    }
    void writeText(const QString& text) override { pasteboard << text; }
    int hiddenAppCount() const override { return 3; }

    InCallActionsTest()
    {
        // Keeps each announced mute state in order. A note lacking the key would be recorded as
        // false.
        observers.emplace_back(
            QStringLiteral("vornixMuteStateChanged"),
            [this](const vornix::platform::Notification& note) {
                muteNotes << note.userInfo.value(QStringLiteral("muted")).toBool();
            },
            center);
    }

    // Puts a connected peer straight into the store, with no signaling. The session and the test
    // share the client, so the test sees what was sent to that peer.
    std::shared_ptr<ChannelsClient> member(const QString& id)
    {
        auto client = std::make_shared<ChannelsClient>(id);
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, true,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       vornix::callflow::PeerIdentity::unknown()));
        return client;
    }
    // The order matters: the accept has to name the session that the invitation opened, so the id
    // is read after inviting.
    void connect()
    {
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
        callFlow.markConnected();
    }
    bool copy()
    {
        bool copied = false;
        bool done = false;
        // The coroutine gets its references as parameters, which live in its own frame. Captures
        // would live in the temporary lambda, which is gone after this statement.
        [](InCallActions& a, bool& out, bool& finished) -> QCoro::Task<void> {
            out = co_await a.copyInviteLink();
            finished = true;
        }(actions, copied, done);
        // The references point at locals, so the coroutine has to finish before this function
        // returns. It also tells a copy that was refused from one that never ended, since both
        // leave copied at false.
        EXPECT_TRUE(done);
        return copied;
    }

    std::shared_ptr<EventKeySink> events = std::make_shared<EventKeySink>();
    std::shared_ptr<vornix::stats::LatencyMeasurement> latency =
        std::make_shared<vornix::stats::LatencyMeasurement>(clock);
    CallLatency callLatency{latency};
    SwitchedShare share;
    NoHostOverlays overlays;
    // Members are built in the order they are declared, so everything the actions are given has to
    // stand above them.
    InCallActions actions{callFlow, *peerStore, account, events, callLatency, center,
                          share,    *this,      *this,   *this,  *this,       overlays};
    QList<bool> muteNotes;
    QStringList pasteboard;
    int linkRequests = 0;
    // Another name for the share's switch: setting it to true makes this participant the host.
    bool& hosting = share.sharing;
    // A link that works unless a test puts a failure in its place.
    InCallActions::CallLinkResult linkAnswer =
        api::CallLink{QUrl(QStringLiteral("https://vornix.test/c/abc123")), QStringLiteral("abc123")};
    // Declared last and so destroyed first: its end still posts a mute note, which needs the
    // actions, the center and muteNotes alive.
    std::unique_ptr<CallActionsState> call = std::make_unique<CallActionsState>(center); // goes first
};

TEST_F(InCallActionsTest, MutingTellsEveryPeerAndAlsoCountsWithoutPeers)
{
    // With no peer in the store the mute must still change the state, post the note and report the
    // event.
    actions.toggleMute();
    EXPECT_TRUE(actions.isMuted());
    EXPECT_EQ(muteNotes, QList<bool>{true});
    EXPECT_EQ(events->lines, QStringList{QStringLiteral("audioMuteChange")});

    auto ben = member(QStringLiteral("2"));
    auto cyd = member(QStringLiteral("3"));
    actions.toggleMute();
    // Comparing with a list of one entry also shows that the earlier toggle, made before these
    // peers joined, was not sent to them.
    for (const auto& peer : {ben, cyd}) {
        EXPECT_FALSE(peer->isAudioMuted());
        EXPECT_EQ(peer->latency, QStringList{QStringLiteral(R"({"type":"mute-status","muted":false})")});
    }
    actions.toggleMute();
    EXPECT_TRUE(ben->isAudioMuted());
    EXPECT_TRUE(cyd->isAudioMuted());

    // The call's end unmutes for the next call and says so.
    actions.markFeature(InCallActions::clickFeature);
    // The three toggles left the microphone muted and a feature is marked, so both resets can be
    // seen. The notes run true, false, true and now false.
    call.reset();
    EXPECT_FALSE(actions.isMuted());
    EXPECT_EQ(actions.featureFlags(), 0);
    EXPECT_EQ(muteNotes.last(), false);
}

TEST_F(InCallActionsTest, TheInvitationLinkIsCopiedOnlyForAConnectedCallAndEachFailureHasItsReason)
{
    LogCapture capture;
    EXPECT_FALSE(copy());
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] inviteLinkFailed reason=not-connected")));
    EXPECT_EQ(linkRequests, 0);

    connect();
    EXPECT_TRUE(copy());
    EXPECT_EQ(pasteboard, QStringList{QStringLiteral("https://vornix.test/c/abc123")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] inviteLinkCopied code=present")));
    // The code is also the end of the link, so this one check keeps both out of the log.
    EXPECT_FALSE(capture.contains(QStringLiteral("abc123")));

    struct Case {
        InCallActions::CallLinkResult answer;
        const char* reason;
    };
    // Most answers go through the real parser, so the step from HTTP status to reason is tested as
    // well. A 200 with an empty object has no link to read and counts as decoding, network(1)
    // carries Qt's number for a refused connection, and a rate limit falls under the general api.
    const std::vector<Case> cases{
        {api::CallLink::parse(403, {}), "disabled"},
        {api::CallLink::parse(409, {}), "not-in-call"},
        {api::CallLink::parse(500, {}), "http-500"},
        {api::CallLink::parse(401, {}), "unauthorized"},
        {api::CallLink::parse(200, "{}"), "decoding"},
        {api::CallLinkFailure(api::VornixAPIError::networkError(QNetworkReply::ConnectionRefusedError, "refused")),
         "network(1)"},
        {api::CallLinkFailure(api::VornixAPIError::rateLimited(5)), "api"},
    };
    for (const auto& c : cases) {
        linkAnswer = c.answer;
        // Without this, a marker left by an earlier case could satisfy the check.
        capture.clear();
        EXPECT_FALSE(copy());
        EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] inviteLinkFailed reason=") + QString::fromUtf8(c.reason)));
    }
    // Still the one link from the successful copy: none of the seven failures wrote to the
    // pasteboard.
    EXPECT_EQ(pasteboard.size(), 1);
    EXPECT_EQ(InCallActions::inviteLinkCopiedLogLine(api::CallLink{QUrl(QStringLiteral("https://x.test")), {}}),
              QStringLiteral("[E2E] inviteLinkCopied code=missing"));
}

TEST_F(InCallActionsTest, AClickGoesOnlyToThePeerWhoseScreenItIsDrawnOn)
{
    auto ben = member(QStringLiteral("2"));
    auto cyd = member(QStringLiteral("3"));
    // Made without a screen, so the screen found in the sent message must have been filled in by
    // sendClick.
    const auto click = vornix::collaboration::ClickMessage::make(vornix::collaboration::ClickMessage::Kind::left, 0.25,
                                                                 0.5, std::nullopt, clock);
    // No peer has this id, so nothing is sent and the click does not count as a used feature.
    actions.sendClick(click, QStringLiteral("9"));
    EXPECT_EQ(actions.featureFlags(), 0);
    actions.sendClick(click, QStringLiteral("3"));
    EXPECT_TRUE(ben->clicks.isEmpty());
    ASSERT_EQ(cyd->clicks.size(), 1);
    const auto sent = vornix::collaboration::ClickMessage::fromJSON(cyd->clicks[0].toUtf8());
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->screen, QStringLiteral("3"));
    EXPECT_EQ(actions.featureFlags(), InCallActions::clickFeature);
}

TEST_F(InCallActionsTest, TheHostsInkGoesToEveryPeerMarkedWithItsOwnScreen)
{
    auto ben = member(QStringLiteral("2"));
    auto cyd = member(QStringLiteral("3"));
    vornix::collaboration::InkManager ink(clock);
    actions.wireInkManager(ink);
    ink.beginStroke({0.1, 0.1, 0, std::nullopt}, false, false, false);
    ink.endStroke();
    ink.snapshot(); // the ink queue has run the work handed over
    // Drained only after the snapshot: the other way round, work that the ink queue posts to the
    // main queue could come after the marker and be missed by the checks below.
    drainMainQueue();
    for (const auto& peer : {ben, cyd}) {
        // Has to be an ASSERT, because first() on an empty list is not allowed.
        ASSERT_FALSE(peer->ink().isEmpty());
        const auto first = vornix::collaboration::InkMessage::fromJSON(peer->ink().first().toUtf8());
        ASSERT_TRUE(first);
        EXPECT_EQ(first->screen(), QStringLiteral("1")); // the signed-in user's id
    }
    EXPECT_EQ(actions.featureFlags(), InCallActions::inkFeature);
    EXPECT_TRUE(events->lines.contains(QStringLiteral("featureUsed")));
}

TEST_F(InCallActionsTest, LiveFiguresWithoutAPeerAreEmptyAndTheHostCountsItsHiddenApplications)
{
    // Stays empty until the callback runs. It is read right after the call, so the figures must
    // arrive before fetchLiveStats returns.
    std::optional<vornix::stats::LiveStats> got;
    actions.fetchLiveStats([&](const vornix::stats::LiveStats& s) { got = s; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->controlRtt, QStringLiteral("\u2014"));
    EXPECT_EQ(got->maskHiddenCount, 0);

    member(QStringLiteral("2"));
    got.reset();
    actions.fetchLiveStats([&](const vornix::stats::LiveStats& s) { got = s; });
    ASSERT_TRUE(got);
    // The fixture reports three hidden applications, yet a participant who is not sharing must
    // show none.
    EXPECT_EQ(got->maskHiddenCount, 0);
    hosting = true;
    actions.fetchLiveStats([&](const vornix::stats::LiveStats& s) { got = s; });
    // The value was 0 from the fetch before, so 3 also proves that the callback ran again.
    EXPECT_EQ(got->maskHiddenCount, 3);
}

} // namespace
