// Policies about the media lines: who yields in glare, relay hysteresis and its trace lines, the
// role of a received video track.
#include "support/QtPrinters.h"

#include "VornixCore/media/PerfectNegotiation.h"
#include "VornixCore/media/RelayPolicy.h"
#include "VornixCore/media/RemoteVideoPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vornix::media;
using vornix::peer::PeerClientKind;

// Pins the media decisions as plain inputs and outputs, with no connection, window or network
// involved. Most checks are single calls whose result depends on the arguments alone, several of
// them driven from tables of cases. The relay hysteresis and the candidate-pair log are the
// exceptions: each object remembers earlier calls, so the order of calls on it is part of what is
// checked. The tests share no state and can run in any order.
TEST(PerfectNegotiation, OnlyAViewerFacingTheDesktopAppYields)
{
    using PerfectNegotiation::isPolite;
    EXPECT_FALSE(isPolite(true, PeerClientKind::mac));
    EXPECT_FALSE(isPolite(true, PeerClientKind::web));
    EXPECT_FALSE(isPolite(false, PeerClientKind::web));
    EXPECT_TRUE(isPolite(false, PeerClientKind::mac));

    using D = PerfectNegotiation::OfferDisposition;
    struct Case {
        bool polite, makingOffer, stable;
        D expected;
    };
    // A collision means an offer of our own is in the making or signalling isn't stable; either
    // one is enough. Without a collision both sides accept. With one, politeness decides: polite
    // with makingOffer false and stable false rolls back, while impolite with the same flags
    // ignores the offer.
    for (const auto& c :
         {Case{true, false, true, D::accept}, Case{false, false, true, D::accept},
          Case{true, true, true, D::rollbackThenAccept}, Case{true, false, false, D::rollbackThenAccept},
          Case{false, true, true, D::ignore}, Case{false, false, false, D::ignore}}) {
        EXPECT_EQ(PerfectNegotiation::dispositionForIncomingOffer(c.polite, c.makingOffer, c.stable), c.expected);
    }
}

TEST(RelayHysteresis, AChangeIsBelievedOnTheThirdConsecutivePoll)
{
    // Returns the poll (1-based) on which a commit happened, or 0.
    auto run = [](RelayHysteresis h, bool shown, const std::vector<bool>& polls) {
        // The hysteresis is taken by value, so each run starts from the caller's state and leaves
        // that object untouched for the next run.
        for (std::size_t i = 0; i < polls.size(); ++i) {
            // This tests whether a commit happened, not its value: a commit to false would enter
            // the branch too.
            if (auto r = h.update(polls[i], shown, false)) {
                EXPECT_EQ(*r, polls[i]);
                return static_cast<int>(i + 1);
            }
        }
        return 0;
    };
    RelayHysteresis warmed;
    warmed.update(false, false, true); // earlier polls agreed with the shown direct state
    EXPECT_EQ(run(warmed, false, {true, true, true}), 3);
    // The false at poll 2 agrees with the shown state and restarts the count, so the three in a
    // row are polls 3, 4 and 5.
    EXPECT_EQ(run(warmed, false, {true, false, true, true, true}), 5);
    // Two differing polls fall one short, and the later ones match what is shown, so nothing
    // commits.
    EXPECT_EQ(run(warmed, false, {true, true, false, false, false}), 0);
    EXPECT_EQ(run(warmed, false, {false, false}), 0);

    RelayHysteresis fresh;
    EXPECT_EQ(run(fresh, false, {true}), 1); // the first poll fed at all commits at once
    RelayHysteresis first;
    // Uses up the object's fresh state, so that the commit below can come only from the explicit
    // flag.
    first.update(false, false, false);
    EXPECT_EQ(first.update(true, false, true), std::optional<bool>(true)); // an explicit first poll too

    RelayHysteresis one(1);
    // Again spends the fresh state; the commit that follows then shows that a threshold of 1 needs
    // a single differing poll.
    one.update(false, false, false);
    EXPECT_EQ(one.update(true, false, false), std::optional<bool>(true));
}

TEST(RelayTrace, LinesAutomatedRunsRead)
{
    // The scheme is matched whatever its case and up to the colon: TURN: and turns: count, stun:
    // and turnx: don't, which gives 2.
    EXPECT_EQ(RelayTrace::relayURICount({QStringLiteral("TURN:relay.example:3478"), QStringLiteral("turns:r:5349"),
                                         QStringLiteral("stun:s:3478"), QStringLiteral("turnx:nope")}),
              2);
    EXPECT_EQ(RelayTrace::iceConfig(2), QStringLiteral("[E2E] iceConfig turnUris=2"));
    EXPECT_EQ(RelayTrace::sessionMetric(QStringLiteral("u2"), true),
              QStringLiteral("[E2E] sessionMetric peer=u2 relayed=true"));
    EXPECT_EQ(RelayTrace::relayForced, QStringLiteral("[E2E] relay-forced"));
    EXPECT_EQ(RelayTrace::transportPolicy(true), IceTransportPolicy::relay);
    EXPECT_EQ(RelayTrace::transportPolicy(false), IceTransportPolicy::all);

    RelayPairLog log;
    EXPECT_EQ(log.lineIfChanged(QStringLiteral("host"), QStringLiteral("srflx"), QStringLiteral("udp")),
              QStringLiteral("[E2E] candidate-pair local=host remote=srflx proto=udp"));
    EXPECT_EQ(log.lineIfChanged(QStringLiteral("host"), QStringLiteral("srflx"), QStringLiteral("udp")), std::nullopt);
    EXPECT_TRUE(log.lineIfChanged(QStringLiteral("relay"), QStringLiteral("srflx"), QStringLiteral("udp")));
    // The first pair is reported again because the log compares with the last pair only, not with
    // all those seen before.
    EXPECT_TRUE(log.lineIfChanged(QStringLiteral("host"), QStringLiteral("srflx"), QStringLiteral("udp")));
}

TEST(RemoteVideoRole, ClassifiesByStreamThenReceiver)
{
    using R = RemoteVideoRole;
    const QString w = QStringLiteral("webcam-stream");
    const QString s = QStringLiteral("screen-stream");
    struct Case {
        const char* what;
        QStringList streams;
        QString receiver;
        // An unset value means that receiver isn't known yet, which differs from an empty id.
        std::optional<QString> webcamRx, screenRx;
        R expected;
    };
    // Stream ids are tried first, and webcam wins when both are present. Receiver ids decide only
    // when no known stream id matches, and equal webcam and screen receivers can't tell the two
    // apart.
    const std::vector<Case> cases = {
        {"both stream ids", {s, w}, QStringLiteral("r1"), std::nullopt, std::nullopt, R::webcam},
        {"screen stream id", {s}, QString(), std::nullopt, std::nullopt, R::screen},
        {"no ids, empty receiver", {}, QString(), QStringLiteral("r2"), QStringLiteral("r1"), R::unclassified},
        {"equal known receivers",
         {},
         QStringLiteral("r1"),
         QStringLiteral("r1"),
         QStringLiteral("r1"),
         R::unclassified},
        {"webcam receiver", {}, QStringLiteral("r2"), QStringLiteral("r2"), QStringLiteral("r1"), R::webcam},
        {"screen receiver", {}, QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r1"), R::screen},
        {"no screen receiver known", {}, QStringLiteral("r1"), QStringLiteral("r2"), std::nullopt, R::unclassified},
        {"unknown receiver",
         {QStringLiteral("x")},
         QStringLiteral("r9"),
         QStringLiteral("r2"),
         QStringLiteral("r1"),
         R::unclassified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RemoteVideoRoles::classify(c.streams, c.receiver, c.webcamRx, c.screenRx), c.expected);
    }

    using T = TransceiverSlots;
    EXPECT_EQ(
        RemoteVideoRoles::transceiverSlots({QStringLiteral("audio"), QStringLiteral("video"), QStringLiteral("video")}),
        (T{0, 1, 2}));
    // Slots hold line indexes as audio, first video, second video: here audio is at 1 and the
    // videos at 0 and 2.
    EXPECT_EQ(
        RemoteVideoRoles::transceiverSlots({QStringLiteral("video"), QStringLiteral("audio"), QStringLiteral("video")}),
        (T{1, 0, 2}));
    EXPECT_EQ(RemoteVideoRoles::transceiverSlots({QStringLiteral("audio"), QStringLiteral("video")}),
              (T{0, 1, std::nullopt}));
    EXPECT_EQ(RemoteVideoRoles::transceiverSlots({}), T{});

    EXPECT_EQ(decideRemoteWebcamArrival(true, true), RemoteWebcamArrival::routeToExistingWindow);
    // Without an existing window the second flag decides between holding the track and opening a
    // window.
    EXPECT_EQ(decideRemoteWebcamArrival(false, true), RemoteWebcamArrival::bufferUntilAnnounced);
    EXPECT_EQ(decideRemoteWebcamArrival(false, false), RemoteWebcamArrival::openWindowThenRoute);
}
