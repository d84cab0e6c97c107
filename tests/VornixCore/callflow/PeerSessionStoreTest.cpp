/*
 * Checks how a store of peer sessions keeps ICE candidates, timers and client snapshots in step as
 * sessions come and go. Candidates that arrive before their session are stashed under the peer id,
 * move into the session when it is added, and leave it through a drain. Fake clients take the
 * place of real connections, and work set on the manual clock runs only when a test advances it.
 * The last test differs: a second thread reads client snapshots while the main thread adds,
 * replaces and removes sessions.
 */
#include "support/FakeWebRTCClient.h"
#include "support/LogCheck.h"
#include "support/QtPrinters.h"

#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/events/VUru.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vornix::callflow;
using vornix::media::IceCandidate;
using vornix::test::FakeWebRTCClient;

namespace {

// The fake client carries the same id as the session, which the lookup by client in
// MembershipAndClientSnapshot relies on. The name is derived as well: "u3" gives "u3-name", the
// value that test expects in the membership.
PeerSessionPtr makeSession(const QString& id, PeerSession::State state = PeerSession::State::connecting)
{
    return std::make_shared<PeerSession>(PeerID(id), std::make_shared<FakeWebRTCClient>(id),
                                         id + QStringLiteral("-name"), true, state, PeerIdentity::unknown());
}

// The number goes into both the first field and the port, so candidate(3) has port 50003 and
// differs from candidate(4). Tests can therefore tell by equality which candidates were kept and
// in what order.
IceCandidate candidate(int n)
{
    return IceCandidate{QStringLiteral("candidate:%1 1 udp 2122260223 127.0.0.1 %2 typ host").arg(n).arg(50000 + n), 0,
                        QStringLiteral("0")};
}

// Arms all four timers of a session on the given clock; returns a counter of fired timers.
std::shared_ptr<int> armAll(PeerSession& s, vornix::platform::ManualClock& clock)
{
    // Shared with the callbacks, so the count stays valid for as long as a timer or the caller
    // holds it.
    auto fired = std::make_shared<int>(0);
    auto bump = [fired] { ++*fired; };
    // The delays are 30, 5, 30 and 10 seconds, so advancing by 60 passes all four: a count of 0
    // then means every timer was cancelled, and 4 that none was. The Scheduler objects are
    // temporaries, yet their work stays pending on the clock.
    s.disconnectTimer = Scheduler(clock).schedule(30, bump);
    s.iceRestartTimer = Scheduler(clock).schedule(5, bump);
    s.presenceOfflineTimer = Scheduler(clock).schedule(30, bump);
    s.viewerNoAnswerWork = Scheduler(clock).schedule(10, bump);
    return fired;
}

} // namespace

TEST(PeerSession, TimersAndControlStanding)
{
    vornix::platform::ManualClock clock;
    auto s = makeSession(QStringLiteral("u2"));
    s->cancelTimers(); // none armed: nothing happens
    EXPECT_FALSE(s->disconnectTimer);

    auto fired = armAll(*s, clock);
    s->cancelTimers();
    // Cleared handles alone do not prove that the work was stopped, since dropping a handle does
    // not cancel it. Only the advance past the longest delay shows that.
    EXPECT_FALSE(s->disconnectTimer || s->iceRestartTimer || s->presenceOfflineTimer || s->viewerNoAnswerWork);
    clock.advance(60);
    EXPECT_EQ(*fired, 0);

    // Uncancelled work runs at its time, once.
    s->disconnectTimer = Scheduler(clock).schedule(30, [fired] { ++*fired; });
    // 29.999 stays just short of the 30 second delay and the next 0.001 reaches it, so the work
    // must run at its time and not a step later.
    clock.advance(29.999);
    EXPECT_EQ(*fired, 0);
    clock.advance(0.001);
    EXPECT_EQ(*fired, 1);
    clock.advance(60);
    EXPECT_EQ(*fired, 1);

    EXPECT_FALSE(s->controllingPeer());
    // Only the first entry names std::pair: the element type of the list is deduced from it and
    // the other braces convert to it.
    for (auto [phase, controlling] : {std::pair{ViewerControlPhase::requested, true},
                                      {ViewerControlPhase::assumed, true},
                                      {ViewerControlPhase::controlling, true},
                                      {ViewerControlPhase::pending, false},
                                      {ViewerControlPhase::idle, false}}) {
        s->viewerControl = phase;
        EXPECT_EQ(s->controllingPeer(), controlling);
    }
    // The loop went through the viewerControl phases, and incomingControl still has its initial
    // value: one does not drive the other.
    EXPECT_EQ(s->incomingControl, IncomingControl::none);
}

TEST(PeerSessionStore, StashedCandidatesMoveIntoTheNewSession)
{
    vornix::platform::LogCapture logs;
    PeerSessionStore store;
    store.bufferCandidate(candidate(1), QStringLiteral("u2"));
    store.bufferCandidate(candidate(2), QStringLiteral("u2"));
    EXPECT_TRUE(store.drainPendingICE(QStringLiteral("u2")).empty()); // no session yet: stash kept

    auto s = makeSession(QStringLiteral("u2"));
    store.add(s);
    EXPECT_EQ(s->pendingICE, (std::vector<IceCandidate>{candidate(1), candidate(2)}));

    // With a session present the candidate goes straight into pendingICE, behind the two that
    // add() moved there, hence depth=3 in the log line.
    store.bufferCandidate(candidate(3), QStringLiteral("u2"));
    EXPECT_TRUE(
        vornix::test::logged(logs, QStringLiteral("[Session] buffered ICE candidate for u2 (session, depth=3)")));
    EXPECT_EQ(store.drainPendingICE(QStringLiteral("u2")),
              (std::vector<IceCandidate>{candidate(1), candidate(2), candidate(3)}));
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("[Session] Draining 3 buffered ICE candidates for peer u2")));
    // A drain empties the buffer, so no candidate is handed out twice.
    EXPECT_TRUE(store.drainPendingICE(QStringLiteral("u2")).empty());

    // The stash went with the add: a session of the same id made later starts empty.
    store.remove(QStringLiteral("u2"));
    auto again = makeSession(QStringLiteral("u2"));
    store.add(again);
    EXPECT_TRUE(again->pendingICE.empty());
}

TEST(PeerSessionStore, MembershipAndClientSnapshot)
{
    PeerSessionStore store;
    auto a = makeSession(QStringLiteral("u2"), PeerSession::State::connected);
    auto b = makeSession(QStringLiteral("u3"));
    store.add(a);
    store.add(b);
    EXPECT_EQ(store.count(), 2);
    EXPECT_EQ(store.peerIds(), (QStringList{QStringLiteral("u2"), QStringLiteral("u3")}));
    // u3 was made in the default state, connecting, so it is a member but not a connected peer.
    EXPECT_EQ(store.connectedPeerIds(), std::set<QString>{QStringLiteral("u2")});
    EXPECT_EQ(store.membership(QStringLiteral("u3")),
              (PeerMembership{QStringLiteral("u3"), QStringLiteral("u3-name"), true, PeerSessionState::connecting}));
    EXPECT_EQ(store.membership(QStringLiteral("u9")), std::nullopt);
    EXPECT_EQ(store.activeClients(), (std::vector<vornix::media::WebRTCClientPtr>{a->client(), b->client()}));

    EXPECT_EQ(store.session(*a->client()), a);
    // A client whose id is held by a session with another client object owns nothing.
    FakeWebRTCClient impostor(QStringLiteral("u2"));
    EXPECT_EQ(store.session(impostor), nullptr);

    store.bufferCandidate(candidate(1), QStringLiteral("u9"));
    EXPECT_EQ(store.remove(QStringLiteral("u9")), nullptr); // no session: its stash is dropped
    // Had remove() kept the stash of u9, this add would move candidate(1) into the new session.
    store.add(makeSession(QStringLiteral("u9")));
    EXPECT_TRUE(store.session(QStringLiteral("u9"))->pendingICE.empty());
    store.remove(QStringLiteral("u9"));
    EXPECT_EQ(store.activeClients().size(), 2u);

    EXPECT_EQ(store.remove(PeerID(QStringLiteral("u2"))), a);
    EXPECT_EQ(store.activeClients(), (std::vector<vornix::media::WebRTCClientPtr>{b->client()}));
}

TEST(PeerSessionStore, RemovingAndReplacingSessionsCancelsTheirTimers)
{
    vornix::platform::ManualClock clock;
    PeerSessionStore store;
    auto a = makeSession(QStringLiteral("u2"));
    auto b = makeSession(QStringLiteral("u3"));
    store.add(a);
    store.add(b);
    auto firedA = armAll(*a, clock);

    // Replacing a session of the same id stops the replaced one's work.
    auto a2 = makeSession(QStringLiteral("u2"));
    store.add(a2);
    EXPECT_EQ(store.session(QStringLiteral("u2")), a2);
    // Still 2: the new object took the place of the old one under u2 instead of joining it.
    EXPECT_EQ(store.count(), 2);
    clock.advance(60);
    EXPECT_EQ(*firedA, 0);
    // Adding the same session again keeps its work.
    auto firedA2 = armAll(*a2, clock);
    store.add(a2);
    clock.advance(60);
    // All four ran. Adding the session already held must not be treated as a replacement, which
    // would have cancelled them.
    EXPECT_EQ(*firedA2, 4);

    auto firedB = armAll(*b, clock);
    // The test still holds b, so its timers stay silent because remove() cancelled them, not
    // because the session was destroyed.
    EXPECT_EQ(store.remove(QStringLiteral("u3")), b);
    clock.advance(60);
    EXPECT_EQ(*firedB, 0);

    auto firedA3 = armAll(*a2, clock);
    // u7 has no session, so this candidate is only stashed. removeAll() has to drop stashes too,
    // as the empty buffer of the later u7 session shows.
    store.bufferCandidate(candidate(1), QStringLiteral("u7"));
    store.removeAll();
    clock.advance(60);
    EXPECT_EQ(*firedA3, 0);
    EXPECT_EQ(store.count(), 0);
    EXPECT_TRUE(store.activeClients().empty());
    store.add(makeSession(QStringLiteral("u7")));
    EXPECT_TRUE(store.session(QStringLiteral("u7"))->pendingICE.empty());
}

TEST(PeerSessionStore, CandidateBuffersAreBounded)
{
    vornix::platform::LogCapture logs;
    PeerSessionStore store;
    const int perPeer = static_cast<int>(PeerSessionStore::maxCandidatesPerPeer);
    // Candidates 0 to perPeer + 2 go in. The three over the limit push out the oldest ones, 0, 1
    // and 2, so the buffer ends up holding 3 to perPeer + 2.
    for (int i = 0; i < perPeer + 3; ++i) {
        store.bufferCandidate(candidate(i), QStringLiteral("u2"));
    }
    EXPECT_TRUE(vornix::test::logged(
        logs, QStringLiteral("[Session] ICE buffer full for u2 (pre-session stash) — dropped its oldest candidate")));
    auto s = makeSession(QStringLiteral("u2"));
    store.add(s);
    ASSERT_EQ(s->pendingICE.size(), PeerSessionStore::maxCandidatesPerPeer);
    EXPECT_EQ(s->pendingICE.front(), candidate(3)); // the oldest went first
    EXPECT_EQ(s->pendingICE.back(), candidate(perPeer + 2));
    // The same limit holds once a session exists: its buffer is full, so the newcomer costs the
    // oldest entry and the size stays.
    store.bufferCandidate(candidate(1000), QStringLiteral("u2"));
    EXPECT_EQ(s->pendingICE.size(), PeerSessionStore::maxCandidatesPerPeer);
    EXPECT_EQ(s->pendingICE.back(), candidate(1000));

    // Stashes for more peers than allowed drop the oldest peer's stash.
    const int peers = static_cast<int>(PeerSessionStore::maxStashedPeers);
    // The bound is inclusive, so peers + 1 ids are stashed and the one too many costs p0 its
    // stash, while p1 keeps its candidate. The stash of u2 moved out with its add and takes up no
    // place here.
    for (int p = 0; p <= peers; ++p) {
        store.bufferCandidate(candidate(p), QStringLiteral("p%1").arg(p));
    }
    EXPECT_TRUE(vornix::test::logged(logs, QStringLiteral("dropped the oldest stash (p0)")));
    auto p0 = makeSession(QStringLiteral("p0"));
    auto p1 = makeSession(QStringLiteral("p1"));
    store.add(p0);
    store.add(p1);
    EXPECT_TRUE(p0->pendingICE.empty());
    EXPECT_EQ(p1->pendingICE, std::vector<IceCandidate>{candidate(1)});
}

TEST(PeerSessionStore, CaptureThreadReadsWhileTheMainThreadChangesTheStore)
{
    PeerSessionStore store;
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<bool> tooMany{false};
    std::thread capture([&] {
        while (!stop) {
            // The snapshot holds shared pointers of its own, so its clients stay alive during
            // pushFrame() even if the main thread removes their sessions meanwhile.
            const auto clients = store.activeClients();
            for (const auto& c : clients) {
                if (!c) {
                    tooMany = true;
                }
                c->pushFrame(nullptr, 0);
            }
            // Only the ids u0 and u1 are used, so a third client would mean that a replaced one
            // was still in the snapshot.
            tooMany = tooMany || clients.size() > 2;
            ++reads;
        }
    });
    // Waits for one complete read, so that the changes below overlap with a running reader instead
    // of ending before the thread has started.
    while (reads == 0) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 2000; ++i) {
        // Ids alternate between u0 and u1, so adds often replace a session. Single removals and
        // full clears are mixed in at other intervals to vary the changes the reader can meet.
        store.add(makeSession(QStringLiteral("u%1").arg(i % 2)));
        if (i % 3 == 0) {
            store.remove(QStringLiteral("u%1").arg(i % 2));
        }
        if (i % 50 == 0) {
            store.removeAll();
        }
    }
    stop = true;
    // The thread uses the store and the flags by reference, so it must end before they go out of
    // scope, and before the result is judged.
    capture.join();
    EXPECT_FALSE(tooMany);
}
