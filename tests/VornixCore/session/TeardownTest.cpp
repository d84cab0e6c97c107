// The end of a call over fakes: the plan's steps in order with the later turn after them, the
// guard against a second end, what reaches the peers, the snapshot, and the metrics report.
#include "SessionPieces.h"

#include "VornixCore/session/TeardownExecutor.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

// Keeps the case key of every logged event in arrival order, so a test can check which came first.
// Opening a session leaves no entry.
class CountingSink final : public vornix::events::SessionEventSink {
public:
    QStringList kinds;
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind event) override
    {
        // The key comes as data plus a size, so the size is passed on instead of counting on a
        // terminating zero.
        const auto key = event.caseKey();
        kinds << QString::fromUtf8(key.data(), static_cast<int>(key.size()));
    }
};

// Each step notes itself among the call's effects.
class RecordingSteps final : public CallTeardownSteps {
public:
    // Both arguments are held by reference and must outlive this object. The list is the one the
    // sounds, the session log and the rating panel write to, which is what lets a test compare the
    // order across all of them.
    RecordingSteps(QStringList& effects, vornix::callflow::PeerSessionStore& peers) : effects(effects), peers(peers) {}
    void stopStatsLogging() override { effects << QStringLiteral("stopStatsLogging"); }
    // Leaves no entry, so the expected effect lists say nothing about when the wake hold is let
    // go.
    void allowDisplaySleep() override {}
    void teardownWebcam() override { effects << QStringLiteral("webcam"); }
    // The peer count is read at the moment of the call. "peers=1" therefore shows that capture is
    // detached while the connection is still in the store, before the store is emptied.
    void detachCapture() override { effects << QStringLiteral("detachCapture peers=%1").arg(peers.count()); }
    void afterConnectionsClosed() override { effects << QStringLiteral("afterConnectionsClosed"); }
    void teardownInputAndOverlays() override { effects << QStringLiteral("input"); }
    void resetSharingState() override { effects << QStringLiteral("sharing"); }
    void resetConnectionState() override { effects << QStringLiteral("connection"); }
    void teardownUI() override { effects << QStringLiteral("ui"); }
    // This and the next three answers are fixed values that must turn up again in each uploaded
    // metric, as the reporting test checks.
    int featureFlags() const override { return 5; }
    bool syntheticCapture() const override { return true; }
    bool injectionAvailable() const override { return false; }
    QString osVersion() const override { return QStringLiteral("Debian 12"); }

private:
    QStringList& effects;
    vornix::callflow::PeerSessionStore& peers;
};

// The session log's end and the rating panel, noted among the call's effects.
class EffectLogsAndRating final : public SessionLogs, public RatingPanel {
public:
    explicit EffectLogsAndRating(QStringList& effects) : effects(effects) {}
    void endSession(const QString& r) override { effects << QStringLiteral("endEventLog ") + r; }
    void setCanUpload(bool) override {}
    void uploadPendingLogs() override {}
    void showRatingPanel(const RatingContext& r) override
    {
        // A rating without a name is noted as "nil", which keeps it apart from one about "them",
        // where a name is present.
        effects << QStringLiteral("rating ") + r.peerName.value_or(QStringLiteral("nil"));
        rating = r;
    }

    // Empty until the panel is asked for. Tests that end more than one call reset it in between,
    // so a rating left from the earlier call cannot pass for a new one.
    std::optional<RatingContext> rating;

private:
    QStringList& effects;
};

// Members are built in the order they are declared, and that order matters here: the effects list
// comes before the fakes that refer to it, and the executor comes last because it is handed all of
// them.
class TeardownTest : public SessionPieces {
protected:
    // Ada called Ben (2), who answered; the connection came up a minute ago.
    std::shared_ptr<vornix::test::FakeWebRTCClient> connectedCallWithBen()
    {
        // The accept carries the session id the invitation created, so it answers this very call.
        // The steps follow a real call: invite, accept, peer connection, connected.
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
        auto ben = addPeer(QStringLiteral("2"));
        // Set back on the fake clock, which moves only when a test moves it, so the call length
        // comes out as exactly 60.0 seconds.
        ben->metrics().connectedAt = clock.wallNow().addSecs(-60);
        callFlow.markConnected();
        return ben;
    }

    std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
    vornix::stats::EdgeLedger ledger;
    RecordingUploader uploader;
    QStringList effects;
    // The call's sounds, noted among the other effects.
    struct EffectSounds final : CallSounds {
        QStringList& effects;
        explicit EffectSounds(QStringList& e) : effects(e) {}
        void playOneShot(const QString& name, double) override { effects << QStringLiteral("play ") + name; }
        void stopRinging() override { effects << QStringLiteral("stopRinging"); }
    } sounds{effects};
    // Only peer 2 is a contact. Other peers have to be named from what they introduced themselves
    // as, or not at all.
    NameBook contacts = [] {
        NameBook book;
        book.names.insert(QStringLiteral("2"), QStringLiteral("Ben"));
        return book;
    }();
    RecordingSteps steps{effects, *peerStore};
    // Points at the link owned by the base fixture, which is built before this class's members, so
    // the pointer is valid here.
    FakeServerLink server = [this] {
        FakeServerLink s;
        s.protocol = link.get();
        return s;
    }();
    EffectLogsAndRating logsAndRating{effects};
    // A shorthand into the fake above, so it has to be declared after it.
    std::optional<RatingContext>& rating = logsAndRating.rating;
    // The same fake is passed twice, once as the session logs and once as the rating panel, so
    // both roles write to one effects list.
    TeardownExecutor teardown{callFlow, *peerStore, ledger,        sink,          uploader, contacts,
                              sounds,   server,     logsAndRating, logsAndRating, steps,    clock};
};

// Picks the step lines and the "callEnded" line out of the captured log and keeps the text after
// the last "] ". A line ending in "[Teardown] resetCallFlow" becomes "resetCallFlow", so
// timestamps or other prefixes do not matter to the comparison.
QStringList teardownLines(const LogCapture& capture)
{
    QStringList out;
    for (const auto& line : capture.lines()) {
        if (line.contains(QStringLiteral("[Teardown] ")) || line.contains(QStringLiteral("[E2E] callEnded"))) {
            out << line.section(QStringLiteral("] "), -1);
        }
    }
    return out;
}

TEST_F(TeardownTest, StepsRunInPlanOrderWithTheLaterTurnAfterThemAndASecondEndIsIgnoredUntilThen)
{
    auto ben = connectedCallWithBen();
    // Starts after the call is set up, so the lines compared below come from the end of the call
    // alone.
    LogCapture capture;
    teardown.endSession(QStringLiteral("user_button_hangup"), std::nullopt);

    // These thirteen lines must all be there before the clock moves. The interface and the rating
    // wait for the later turn.
    const QStringList synchronous{QStringLiteral("callEnded reason=user_button_hangup"),
                                  QStringLiteral("logBreadcrumbs"),
                                  QStringLiteral("stopStatsLogging"),
                                  QStringLiteral("notifyPrimaryPeer"),
                                  QStringLiteral("captureSnapshot"),
                                  QStringLiteral("resetCallFlow"),
                                  QStringLiteral("restoreAmbient"),
                                  QStringLiteral("reportMetrics"),
                                  QStringLiteral("teardownWebcam"),
                                  QStringLiteral("teardownWebRTCAndCapture"),
                                  QStringLiteral("teardownInputAndOverlays"),
                                  QStringLiteral("resetSharingState"),
                                  QStringLiteral("resetConnectionState")};
    EXPECT_EQ(teardownLines(capture), synchronous);
    // Shorter than the list of log lines, because steps such as logBreadcrumbs and captureSnapshot
    // touch none of the fakes that write here. The session log is closed first, ahead of the first
    // teardown step.
    EXPECT_EQ(effects,
              (QStringList{QStringLiteral("endEventLog user_button_hangup"), QStringLiteral("stopStatsLogging"),
                           QStringLiteral("stopRinging"), QStringLiteral("play Blow"), QStringLiteral("webcam"),
                           QStringLiteral("detachCapture peers=1"), QStringLiteral("afterConnectionsClosed"),
                           QStringLiteral("input"), QStringLiteral("sharing"), QStringLiteral("connection")}));
    EXPECT_TRUE(callFlow.callState().isIdle());
    EXPECT_EQ(peerStore->count(), 0);
    // The test still holds the client after the store has dropped it, so it can see that the
    // connection was closed exactly once.
    EXPECT_EQ(ben->closeCount, 1);
    // One "call-end" to the primary: its own step sends it and the call flow's reset does not repeat it.
    EXPECT_EQ(link->sent.count(QStringLiteral("call-end 2")), 1);
    EXPECT_EQ(sink->kinds.first(), QStringLiteral("sessionSummary"));

    // Ignored without a line until the later turn has run.
    teardown.endSession(QStringLiteral("again"), std::nullopt);
    EXPECT_EQ(teardownLines(capture).size(), synchronous.size());
    EXPECT_TRUE(teardown.isEndingSession());
    // Runs the later turn. The flag is cleared as its last step, after the panel is shown, so an
    // end arriving before that is still ignored.
    clock.runDue();
    // Skips the thirteen lines already checked and compares what the later turn added.
    EXPECT_EQ(teardownLines(capture).mid(synchronous.size()),
              (QStringList{QStringLiteral("teardownUI"), QStringLiteral("showRatingPanel"),
                           QStringLiteral("clearEndingFlag")}));
    EXPECT_EQ(effects.mid(effects.size() - 2), (QStringList{QStringLiteral("ui"), QStringLiteral("rating Ben")}));
    ASSERT_TRUE(rating);
    EXPECT_TRUE(rating->wasConnected);
    EXPECT_DOUBLE_EQ(*rating->callDuration, 60.0);
    EXPECT_TRUE(rating->sessionId.has_value()); // taken before the call flow's reset
    EXPECT_FALSE(teardown.isEndingSession());

    // With the flag cleared, an end is taken up again and gets its own "callEnded" line, even
    // though the call flow is already idle.
    teardown.endSession(QStringLiteral("again"), std::nullopt);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=again")));
}

// Quitting: no later turn comes, so the executor lets go of it and of the call it holds.
TEST_F(TeardownTest, QuittingDropsTheLaterTurnWithTheSnapshotItHolds)
{
    auto ben = connectedCallWithBen();
    const auto stats = std::make_shared<const vornix::stats::DetailedStats>();
    ben->detailedStats = stats;
    // Counts the references held by this test and by the client. The client stays alive through
    // the local pointer, so any rise after the end comes from elsewhere.
    const long heldByCaller = stats.use_count();
    LogCapture capture;
    teardown.endSession(QStringLiteral("app_terminate"), std::nullopt);
    EXPECT_EQ(clock.pendingCount(), 1);
    EXPECT_GT(stats.use_count(), heldByCaller); // in the later turn's snapshot

    // Has to do two things: take the waiting turn off the clock and free the snapshot held in it.
    // The reference count falling back to its earlier value proves the second.
    teardown.dropDeferredSteps();
    EXPECT_EQ(clock.pendingCount(), 0);
    EXPECT_EQ(stats.use_count(), heldByCaller);
    // Moving well past the due time shows that the turn is really gone and not merely late.
    clock.advance(10.0);
    EXPECT_FALSE(teardownLines(capture).contains(QStringLiteral("teardownUI")));
    EXPECT_FALSE(effects.contains(QStringLiteral("ui")));
    EXPECT_TRUE(teardown.isEndingSession()); // the app is going: later ends stay ignored
}

TEST_F(TeardownTest, AnInvitationThatNeverConnectedIsCancelledWithoutChimeOrRatingButStillReported)
{
    // The invitation is never accepted and no peer is added, so the end has to withdraw it with
    // "call-cancel" instead of "call-end".
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    LogCapture capture;
    teardown.endSession(QStringLiteral("user_cancel_invite"), std::nullopt);
    clock.runDue();
    EXPECT_TRUE(link->sent.contains(QStringLiteral("call-cancel 2")));
    EXPECT_FALSE(link->sent.contains(QStringLiteral("call-end 2")));
    EXPECT_FALSE(effects.contains(QStringLiteral("play Blow")));
    EXPECT_FALSE(rating);
    // The report step still runs and writes its line, but with no connection to describe it
    // uploads nothing.
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] edge telemetry — 0 row(s) for call")));
    EXPECT_TRUE(uploader.reports.isEmpty());
}

TEST_F(TeardownTest, EveryConnectionOfTheCallIsReportedOnceIncludingOneThatClosedEarlier)
{
    auto ben = connectedCallWithBen();
    ben->metrics().isRelayed = true;
    // Peer 3 exists only in the ledger, as a connection that failed and was closed earlier in the
    // call. Peer 2 is still live in the store, so the report has to join the two sources.
    vornix::stats::SessionMetrics failed;
    failed.iceFailed = true;
    ledger.recordClosed(QStringLiteral("3"), failed, clock.wallNow());
    // Copied before the end, because ending the call resets the call flow that holds the id.
    const QString callId = *callFlow.sessionId();

    LogCapture capture;
    teardown.endSession(QStringLiteral("user_button_hangup"), std::nullopt);
    // The connection closed earlier comes first and the live one after it, so the row reads
    // 3=failed and then 2=connected. The uploads below keep the same order.
    EXPECT_TRUE(logged(
        capture, QStringLiteral("[Session] edge telemetry — 2 row(s) for call %1: 3=failed,2=connected").arg(callId)));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] sessionMetric peer=2 relayed=true")));
    EXPECT_EQ(uploader.reports,
              (QStringList{QStringLiteral("3 %1 3").arg(callId), QStringLiteral("2 %1 3").arg(callId)}));
    // The fixed answers of the recording steps reach every metric. accessibilityGranted follows
    // injectionAvailable, and macosVersion carries whatever text osVersion gives, here a Debian
    // one.
    for (const auto& m : uploader.metrics) {
        EXPECT_EQ(m.featureFlags, 5);
        EXPECT_TRUE(m.syntheticCapture);
        EXPECT_FALSE(m.accessibilityGranted);
        EXPECT_EQ(m.macosVersion, QStringLiteral("Debian 12"));
    }
    EXPECT_TRUE(ledger.closed().empty()); // cleared after the report, ready for the next call
}

TEST_F(TeardownTest, TheSnapshotNamesTheDepartingPeerByContactThenIntroducedNameThenThem)
{
    // Peer 2 is in the contacts, peer 3 has only an introduced name and peer 4 has neither, so
    // each falls to a different level of the naming rule.
    connectedCallWithBen();
    auto cyd = addPeer(QStringLiteral("3"));
    cyd->metrics().connectedAt = clock.wallNow();
    peerStore->session(QStringLiteral("3"))->identity.name = QStringLiteral("Cyd");
    auto dee = addPeer(QStringLiteral("4"));
    dee->metrics().connectedAt = clock.wallNow();

    struct Case {
        QString departing;
        QString name;
    };
    for (const auto& c :
         {Case{QStringLiteral("2"), QStringLiteral("Ben")}, Case{QStringLiteral("3"), QStringLiteral("Cyd")},
          Case{QStringLiteral("4"), QStringLiteral("them")}}) {
        SCOPED_TRACE(c.departing.toStdString());
        // The first round uses the peers set up above. Each end empties the store, so the second
        // and third rounds build the same three again.
        if (peerStore->count() == 0) {
            connectedCallWithBen();
            addPeer(QStringLiteral("3"))->metrics().connectedAt = clock.wallNow();
            peerStore->session(QStringLiteral("3"))->identity.name = QStringLiteral("Cyd");
            addPeer(QStringLiteral("4"))->metrics().connectedAt = clock.wallNow();
        }
        rating.reset();
        teardown.endSession(QStringLiteral("remote_peer_ended"), c.departing);
        // Besides showing the rating, this clears the ending flag. Without it the next round's end
        // would be ignored.
        clock.runDue();
        ASSERT_TRUE(rating);
        EXPECT_EQ(rating->peerName, c.name);
        EXPECT_EQ(rating->peerId, c.departing);
        // The rating covers all three connections of the call, not just that of the departing
        // peer.
        EXPECT_EQ(rating->edges.size(), 3u);
    }
}

// Ben, who began the call, left it earlier; Ada ends it with Cyd still there. Nobody departs and
// there is no primary: the call is rated about "them", with its first connection's length.
TEST_F(TeardownTest, AGroupCallWhoseFirstPeerLeftEarlierIsStillRated)
{
    connectedCallWithBen();
    // Cyd has been connected for 30 seconds and Ben for 60. The expected length of 60 therefore
    // has to come from Ben's closed connection in the ledger, not from the one still open.
    addPeer(QStringLiteral("3"))->metrics().connectedAt = clock.wallNow().addSecs(-30);
    peerStore->session(QStringLiteral("3"))->identity.name = QStringLiteral("Cyd");
    // The removed session is handed back, so Ben's metrics can still be read from its client and
    // entered in the ledger.
    auto ben = peerStore->remove(QStringLiteral("2"));
    ASSERT_TRUE(ben);
    ledger.recordClosed(QStringLiteral("2"), ben->client()->metrics(), clock.wallNow());
    callFlow.setPrimaryPeerId(std::nullopt);

    teardown.endSession(QStringLiteral("user_button_hangup"), std::nullopt);
    EXPECT_TRUE(effects.contains(QStringLiteral("play Blow")));
    clock.runDue();
    ASSERT_TRUE(rating);
    EXPECT_TRUE(rating->wasConnected);
    EXPECT_FALSE(rating->peerName.has_value());
    EXPECT_FALSE(rating->peerId.has_value());
    EXPECT_DOUBLE_EQ(*rating->callDuration, 60.0);
    EXPECT_TRUE(effects.contains(QStringLiteral("rating nil")));

    // A group call in which nobody ever connected is not rated.
    rating.reset();
    // A new call can start here because the later turn above has cleared the ending flag.
    callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
    callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
    // No connection time is set and the call is never marked connected, so an accepted call with a
    // peer present still counts as one that never connected.
    addPeer(QStringLiteral("3"));
    callFlow.setPrimaryPeerId(std::nullopt);
    teardown.endSession(QStringLiteral("user_button_hangup"), std::nullopt);
    clock.runDue();
    EXPECT_FALSE(rating);
}

TEST_F(TeardownTest, QuittingSendsAFlushedCallEndToEveryPeerOnlyDuringACall)
{
    int idleDone = 0;
    // While idle nothing is sent, yet the callback must still run once, or a caller waiting on it
    // at quit would never go on.
    teardown.sendCallEndSync([&] { ++idleDone; });
    EXPECT_TRUE(link->sent.isEmpty());
    EXPECT_EQ(idleDone, 1) << "nothing to wait for while idle";

    connectedCallWithBen();
    addPeer(QStringLiteral("3"));
    // Forgets what setting up the call sent, so the lists compared below hold the quit messages
    // alone.
    link->sent.clear();
    link->dicts.clear();
    QStringList sentWhenDone;
    int done = 0;
    teardown.sendCallEndSync([&] {
        ++done;
        // Copies the list at the moment of the callback. If that ran after the first peer, the
        // copy would lack "call-end 3" and differ from the final list.
        sentWhenDone = link->sent;
    });
    EXPECT_EQ(link->sent, (QStringList{QStringLiteral("call-end 2"), QStringLiteral("call-end 3")}));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(sentWhenDone, link->sent) << "the wait ends only after the last peer's flush";
    // Telling the peers does not reset the call, so its session id can still be read here and
    // compared with the one in each message.
    for (const auto& d : link->dicts) {
        EXPECT_EQ(d.value("sessionId", std::string()), callFlow.sessionId()->toStdString());
    }

    // The teardown that follows at quit tells nobody twice.
    teardown.endSession(QStringLiteral("app_terminate"), std::nullopt);
    // The list was not cleared after the quit messages, so a count of one means the teardown added
    // no second "call-end".
    EXPECT_EQ(link->sent.count(QStringLiteral("call-end 2")), 1) << link->sent.join(" | ").toStdString();
    EXPECT_EQ(link->sent.count(QStringLiteral("call-end 3")), 1);
}

} // namespace
