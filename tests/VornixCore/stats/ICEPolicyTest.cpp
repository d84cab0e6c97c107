/*
 * Checks the decision code for ICE connections with fixed inputs: naming a failure cause from
 * candidate counts, turning transport events into ordered actions, ranking TURN addresses, and
 * recording closed connections for telemetry. The first three tests run tables of cases through
 * calls whose result depends on their arguments alone. The ledger test is a sequence instead: it
 * records closed edges, merges them with live ones, builds telemetry rows from the merged list,
 * then resets the ledger, so its steps must stay in order.
 */
#include "VornixCore/stats/ICEPolicy.h"
#include "VornixCore/stats/EdgeLedger.h"

#include "Printers.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vornix::stats;

TEST(ICEFailureDiagnoser, OnlyThePresenceOfACandidateTypeCounts)
{
    struct Case {
        QMap<QString, int> counts;
        ICEFailureReason expected;
    };
    // A key in the map is what counts, not its number: host with 0 still passes the host check,
    // and relay with 0 turns noRelay into allPairsFailed. Host is looked at first, so srflx and
    // relay without it still give noHostCandidates. A prflx entry changes nothing.
    const Case cases[] = {
        {{}, ICEFailureReason::noHostCandidates},
        {{{"srflx", 2}, {"relay", 1}}, ICEFailureReason::noHostCandidates},
        {{{"host", 0}}, ICEFailureReason::noSrflxNoRelay},
        {{{"host", 3}, {"prflx", 1}}, ICEFailureReason::noSrflxNoRelay},
        {{{"host", 3}, {"relay", 1}}, ICEFailureReason::noSrflx},
        {{{"host", 3}, {"srflx", 1}}, ICEFailureReason::noRelay},
        {{{"host", 3}, {"srflx", 1}, {"relay", 0}}, ICEFailureReason::allPairsFailed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ICEFailureDiagnoser::diagnose(c.counts), c.expected)
            << QStringList(c.counts.keys()).join(",").toStdString();
    }
}

TEST(ICELifecyclePolicy, DecisionTable)
{
    using P = ICELifecyclePolicy;
    using E = P::TransportEvent;
    using D = P::Decision;
    using K = D::Kind;
    struct Case {
        const char* name;
        E event;
        P::Context context;
        std::vector<D> expected;
    };
    // The flags are positional: peer known, this side is the host, the peer was disconnected
    // before, no frame has been shown yet. A fifth, set in one row below, means the peer closed
    // its connection and silences a failure. Reordering the fields of Context would change these
    // rows without a compile error.
    const P::Context resolved{true, false, false, false};
    const P::Context resolvedBack{true, false, true, false};
    const P::Context host{true, true, false, false};
    // The other three flags are true on purpose, to show that they count for nothing once the peer
    // is unknown: connected still gives runConnectedSequence(false) despite the earlier
    // disconnection, and disconnected sets no timer.
    const P::Context unresolved{false, true, true, true};
    // Lists are compared in order as well as content. In the disconnected rows cancelTimers stands
    // before the schedule decisions, since a caller working through the list would otherwise
    // cancel the timers it had just set. Only the host gets a restart; host and viewer both get
    // the kill.
    const Case cases[] = {
        {"connected",
         E::connected,
         resolved,
         {D::of(K::cancelTimers), D::of(K::clearDisconnectedFlag), D::runConnectedSequence(false)}},
        {"connected after a disconnection",
         E::connected,
         resolvedBack,
         {D::of(K::cancelTimers), D::of(K::clearDisconnectedFlag), D::runConnectedSequence(true)}},
        {"connected, unknown peer",
         E::connected,
         unresolved,
         {D::of(K::logUnresolvedPeer), D::runConnectedSequence(false)}},
        {"completed after a disconnection",
         E::completed,
         resolvedBack,
         {D::of(K::cancelTimers), D::of(K::clearDisconnectedFlag), D::of(K::notifyReconnected)}},
        {"completed", E::completed, resolved, {D::of(K::cancelTimers), D::of(K::clearDisconnectedFlag)}},
        {"completed, unknown peer", E::completed, unresolved, {}},
        {"disconnected host",
         E::disconnected,
         host,
         {D::of(K::markDisconnected), D::of(K::notifyViewerDisconnected), D::of(K::cancelTimers),
          D::scheduleRestart(3.0), D::scheduleKill(30.0)}},
        {"disconnected viewer",
         E::disconnected,
         resolved,
         {D::of(K::markDisconnected), D::of(K::notifyViewerDisconnected), D::of(K::cancelTimers),
          D::scheduleKill(30.0)}},
        {"disconnected, unknown peer",
         E::disconnected,
         unresolved,
         {D::of(K::markDisconnected), D::of(K::notifyViewerDisconnected)}},
        {"failed before the first frame",
         E::failed,
         P::Context{true, false, false, true},
         {D::of(K::reportFailureMetrics), D::of(K::showFailureOverlay), D::of(K::markDisconnected),
          D::scheduleKill(30.0)}},
        {"failed mid-call",
         E::failed,
         host,
         {D::of(K::reportFailureMetrics), D::of(K::showConnectionLostPanel), D::endPeer("WebRTC Failed")}},
        {"failed after the peer closed its connection", E::failed, P::Context{true, true, false, false, true}, {}},
        {"closed", E::closed, unresolved, {D::endPeer("WebRTC Closed")}},
        {"closed, known peer", E::closed, host, {D::endPeer("WebRTC Closed")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(P::decisions(c.event, c.context), c.expected) << c.name;
    }
    // The table spells out 3.0 and 30.0, so a changed delay must be updated here and there.
    EXPECT_EQ(P::restartDelay, 3.0);
    EXPECT_EQ(P::killDelay, 30.0);
    EXPECT_TRUE(P::shouldFireTimer(true, true));
    EXPECT_FALSE(P::shouldFireTimer(true, false));
    EXPECT_FALSE(P::shouldFireTimer(false, true));
}

TEST(TurnPriority, UdpThenTcpThenTls)
{
    struct Case {
        const char* uri;
        int expected;
    };
    // The lowest number is tried first. An explicit transport outranks the scheme, so turns with
    // udp gives 0; without one, turn counts as udp (0) and turns as TLS (2). Case is ignored, and
    // stun or an unknown transport falls to 2.
    const Case cases[] = {
        {"turn:relay.example:3478?transport=UDP", 0},
        {"turn:relay.example:3478", 0},
        {"TURN:relay.example:3478", 0},
        {"turn:relay.example:3478?transport=tcp", 1},
        {"turns:relay.example:443?transport=tcp", 2},
        {"turns:relay.example:443", 2},
        {"turns:relay.example:443?transport=udp", 0},
        {"stun:stun.example:3478", 2},
        {"turn:relay.example:3478?transport=sctp", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(turnPriority(c.uri), c.expected) << c.uri;
    }
    // A stable sort keeps the service's order within one priority.
    QStringList uris{"turns:a:443?transport=tcp", "turn:b?transport=tcp", "turn:c", "turn:d?transport=udp",
                     "turn:e?transport=tcp"};
    // The inputs grade 2, 1, 0, 0, 1, so c and d come first, then b and e, then a.
    std::stable_sort(uris.begin(), uris.end(),
                     [](const QString& a, const QString& b) { return turnPriority(a) < turnPriority(b); });
    EXPECT_EQ(uris, QStringList({"turn:c", "turn:d?transport=udp", "turn:b?transport=tcp", "turn:e?transport=tcp",
                                 "turns:a:443?transport=tcp"}));
}

TEST(EdgeLedger, KeepsClosedEdgesAndMakesOneRowPerEdge)
{
    const QDateTime t1 = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0), Qt::UTC);
    const QDateTime t2 = t1.addSecs(30);
    EdgeLedger ledger;
    EXPECT_TRUE(ledger.allEdges({}).empty());

    SessionMetrics alreadyClosed;
    alreadyClosed.closedAt = t1;
    alreadyClosed.callRole = "host";
    ledger.recordClosed("a", alreadyClosed, t2);
    SessionMetrics open;
    open.transportCount = 1;
    ledger.recordClosed("b", open, t2);
    EXPECT_EQ(ledger.closed()[0].metrics.closedAt, t1); // the client's own close time is kept
    EXPECT_EQ(ledger.closed()[1].metrics.closedAt, t2);
    EXPECT_FALSE(open.closedAt); // the caller's record is untouched

    // Peer a has closed once and is live again, so it appears twice: closed edges come first in
    // recording order, then live ones.
    const auto edges = ledger.allEdges({{"a", SessionMetrics()}});
    // An assertion that stops the test, because the lines below index three elements.
    ASSERT_EQ(edges.size(), 3u);
    EXPECT_EQ(edges[0].peerId, "a");
    EXPECT_EQ(edges[1].peerId, "b");
    EXPECT_EQ(edges[2].peerId, "a");
    EXPECT_EQ(edges[0].metrics.callRole, "host");

    const auto rows = EdgeTelemetry::rows(edges, QString("call-1"));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        // Three edges but two distinct peers: counting edges instead would give 4.
        EXPECT_EQ(row.peerCount, 3); // a, b and the local user
        EXPECT_EQ(row.callId, "call-1");
    }
    EXPECT_EQ(rows[1].metrics.transportCount, 1);

    // Without a call id the row is still made, with its callId left unset.
    const auto single = EdgeTelemetry::rows({{"x", SessionMetrics()}}, std::nullopt);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].peerCount, 2);
    EXPECT_FALSE(single[0].callId);
    EXPECT_TRUE(EdgeTelemetry::rows({}, QString("c")).empty());

    ledger.reset();
    EXPECT_TRUE(ledger.allEdges({}).empty());
}
