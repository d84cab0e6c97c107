// The viewer's control phase toward each host: the request flag, the 2 s no-answer fallback for a
// desktop host (none for a browser), the host's answers, the notices with the host's first name,
// and the viewer window told of each phase.
#include "SessionPieces.h"

#include "VornixCore/session/ViewerConsent.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::PeerClientKind;
using vornix::callflow::ViewerControlPhase;
using vornix::collaboration::RemoteControlState;
using vornix::collaboration::ViewerControlNotice;
namespace vc = vornix::collaboration::viewercontrol;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

// Keeps the control flags sent to this host in order: true when control is asked for, false when
// it is released.
class FlagClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    std::vector<bool> flags;
    void sendRemoteControlState(bool enabled) override { flags.push_back(enabled); }
};

// Stands in for the viewer windows. Phases and notices go into one list, so a test can see their
// order and that a phase change came without a notice.
class RecordingViewers final : public ViewerControlWindows {
public:
    // Peers whose screen a window shows here. Tests change it to open or close such a window.
    QStringList open;
    QStringList told; // "peer phase" and "peer notice text seconds"
    bool hasViewer(const QString& peerId) const override { return open.contains(peerId); }
    void applyControlPhase(const QString& peerId, ViewerControlPhase phase) override
    {
        // The phase is noted as its number. In the expected texts below, 0 is idle, 1 requested, 3
        // assumed and 4 controlling.
        told << QStringLiteral("%1 phase %2").arg(peerId).arg(static_cast<int>(phase));
    }
    void showNotice(const QString& peerId, const QString& text, double seconds) override
    {
        // Whole seconds print without decimals, so a notice shown for 8.0 seconds ends in "8".
        told << QStringLiteral("%1 notice %2 %3").arg(peerId, text).arg(seconds);
    }
};

// Notes just the two kinds of event that taking and releasing control are checked for. Others are
// dropped, so they cannot disturb the comparisons.
class EventNames final : public vornix::events::SessionEventSink {
public:
    QStringList lines;
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(vornix::events::SessionEventKind event) override
    {
        const auto& v = event.value();
        if (const auto* used = std::get_if<vornix::events::kinds::FeatureUsed>(&v)) {
            lines << QStringLiteral("featureUsed ") + used->name;
        } else if (const auto* hidden = std::get_if<vornix::events::kinds::CursorHiddenChange>(&v)) {
            lines << QStringLiteral("cursorHidden %1").arg(hidden->isHidden ? "true" : "false");
        }
    }
};

class ViewerConsentTest : public SessionPieces {
protected:
    ViewerConsentTest()
    {
        // The stray spaces are deliberate: the notices below must still say plain "Ben", so the
        // name has to be trimmed and cut to its first word.
        names.insert(QStringLiteral("2"), QStringLiteral("  Ben   Ames "));
        viewers.open << QStringLiteral("2");
        // Drops whatever was posted during setup, so a test counts just the notifications it
        // causes itself.
        posted.clear();
    }

    // Adds a connected session whose identity carries the kind of client, since that kind decides
    // whether the no-answer fallback applies. The returned client is the one the session holds,
    // and answers have to come from it.
    std::shared_ptr<FlagClient> host(const QString& id, PeerClientKind kind = PeerClientKind::mac)
    {
        auto client = std::make_shared<FlagClient>(id);
        vornix::callflow::PeerIdentity identity;
        identity.client = kind;
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, false,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       identity));
        return client;
    }
    // Reads the phase from the stored session, so the peer must have one when this is called.
    ViewerControlPhase phase(const QString& id) { return peerStore->session(id)->viewerControl; }

    NameBook book;
    // Shorthand into the book above, as flags is into marks, so each has to follow the object it
    // refers to.
    QMap<QString, QString>& names = book.names;
    MarkedFeatures marks;
    int& flags = marks.features;
    RecordingViewers viewers;
    std::shared_ptr<EventNames> events = std::make_shared<EventNames>();
    // Declared last because it is handed the objects above, which must already exist and must
    // outlive it.
    ViewerConsent consent{*peerStore, viewers, events, clock, center, book, marks};
};

TEST_F(ViewerConsentTest, ADesktopHostThatNeverAnswersIsAssumedToTakeInputAfterTwoSeconds)
{
    auto ben = host(QStringLiteral("2"));
    LogCapture capture;
    // Taking control sends the flag, moves the phase to requested, marks the feature as used and
    // logs two events, all before the host has said anything.
    consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("2"));
    EXPECT_EQ(ben->flags, std::vector<bool>{true});
    EXPECT_EQ(phase(QStringLiteral("2")), ViewerControlPhase::requested);
    EXPECT_EQ(flags, ViewerConsent::remoteControlFeature);
    EXPECT_EQ(events->lines,
              (QStringList{QStringLiteral("featureUsed remote_control"), QStringLiteral("cursorHidden false")}));

    // Stops just short of the limit to show that nothing happens early. The next 0.1 completes the
    // two seconds.
    clock.advance(1.9);
    EXPECT_EQ(phase(QStringLiteral("2")), ViewerControlPhase::requested);
    clock.advance(0.1);
    EXPECT_EQ(phase(QStringLiteral("2")), ViewerControlPhase::assumed);
    EXPECT_TRUE(
        logged(capture, QStringLiteral("[Session] no remote-control-state from 2 — an older host; control assumed")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlAssumed peer=2")));

    // A late grant moves on without a notice.
    consent.handleRemoteControlState(RemoteControlState::granted, *ben);
    // The grant replaces the assumption. The list of what the viewer was told holds three phases
    // and no notice, and the host is not sent a second request.
    EXPECT_EQ(phase(QStringLiteral("2")), ViewerControlPhase::controlling);
    EXPECT_EQ(viewers.told,
              (QStringList{QStringLiteral("2 phase 1"), QStringLiteral("2 phase 3"), QStringLiteral("2 phase 4")}));
    EXPECT_EQ(ben->flags, std::vector<bool>{true});
    // One notification for each change of phase: requested, assumed and controlling.
    EXPECT_EQ(posted.count(QStringLiteral("vornixCallStateChanged")), 3);
}

TEST_F(ViewerConsentTest, ABrowserHostGetsNoFallbackAndAnAnswerCancelsTheTimer)
{
    // Two hosts are asked side by side, so the test also shows that the fallback is decided for
    // each host separately.
    host(QStringLiteral("4"), PeerClientKind::web);
    auto ben = host(QStringLiteral("2"));
    LogCapture capture;
    consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("4"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] no no-answer fallback for 4 — a browser always answers")));
    consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("2"));
    // Pending is already an answer, so it stops peer 2's timer although control has not been
    // granted yet.
    consent.handleRemoteControlState(RemoteControlState::pending, *ben);
    // Well past the two seconds, so a timer left running would have turned a phase into assumed by
    // now.
    clock.advance(5.0);
    EXPECT_EQ(phase(QStringLiteral("4")), ViewerControlPhase::requested);
    EXPECT_EQ(phase(QStringLiteral("2")), ViewerControlPhase::pending);
    EXPECT_TRUE(notLogged(capture, QStringLiteral("controlAssumed")));
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(ViewerConsentTest, AHostThatLeavesTakesItsTimerAlong)
{
    host(QStringLiteral("2"));
    consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("2"));
    // The request's timer is still waiting when the session goes. The host added next has the same
    // peer id, so a timer that went by the id alone would wrongly move the new session out of
    // idle.
    peerStore->remove(vornix::callflow::PeerID(QStringLiteral("2")));
    host(QStringLiteral("2")); // back with a new connection, idle
    LogCapture capture;
    clock.advance(2.0);
    EXPECT_TRUE(notLogged(capture, QStringLiteral("controlAssumed")));
    EXPECT_EQ(phase(QStringLiteral("2")), ViewerControlPhase::idle);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(ViewerConsentTest, TheHostsAnswersShowTheirNoticesWithItsFirstName)
{
    struct Case {
        const char* name;
        std::vector<RemoteControlState> answers;
        ViewerControlPhase after;
        const char* lastTold;
    };
    // Each case lists the answers in order, the phase they leave and the last thing the viewer was
    // told. In the revoked case no control had been granted, so the phase goes back to idle and no
    // "took back control" notice follows.
    const std::vector<Case> cases{
        {"pending",
         {RemoteControlState::pending},
         ViewerControlPhase::pending,
         "2 notice Waiting for Ben to allow control\u2026 8"},
        {"denied",
         {RemoteControlState::pending, RemoteControlState::denied},
         ViewerControlPhase::idle,
         "2 notice Ben declined 3"},
        {"taken back",
         {RemoteControlState::granted, RemoteControlState::revoked},
         ViewerControlPhase::idle,
         "2 notice Ben took back control 3"},
        {"revoked before any grant", {RemoteControlState::revoked}, ViewerControlPhase::idle, "2 phase 0"},
        {"browser",
         {RemoteControlState::unsupported},
         ViewerControlPhase::idle,
         "2 notice You can't control a browser 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the session of the round before, so each case starts from idle with a fresh
        // request. In the first round there is nothing to remove.
        peerStore->remove(vornix::callflow::PeerID(QStringLiteral("2")));
        auto ben = host(QStringLiteral("2"));
        viewers.told.clear();
        consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("2"));
        for (auto answer : c.answers) {
            consent.handleRemoteControlState(answer, *ben);
        }
        EXPECT_EQ(phase(QStringLiteral("2")), c.after);
        ASSERT_FALSE(viewers.told.isEmpty());
        // The notice comes after the phase change, so it is the last entry whenever one is shown.
        // The text is read as UTF-8 because of the ellipsis.
        EXPECT_EQ(viewers.told.last(), QString::fromUtf8(c.lastTold));
    }
}

TEST_F(ViewerConsentTest, PermissionNoticesNeedAViewerWindowLeaveThePhaseAndAnUnknownHostIsTheHost)
{
    names.clear();
    // Peer 3 needs an open window here, because permission notices are dropped without one.
    viewers.open << QStringLiteral("3");
    auto cyd = host(QStringLiteral("3"));
    LogCapture capture;
    consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("3"));
    consent.handleRemoteControlState(RemoteControlState::granted, *cyd);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlStateReceived state=granted peer=3")));
    consent.handleRemoteControlPermission(QStringLiteral("3"), false);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlPermissionNotice allowed=false")));
    // Missing permission on the host's side shows a notice but does not take the granted control
    // away.
    EXPECT_EQ(phase(QStringLiteral("3")), ViewerControlPhase::controlling);
    EXPECT_EQ(viewers.told.last(), QStringLiteral("3 notice Waiting for the host to turn on Accessibility\u2026 8"));
    consent.handleRemoteControlPermission(QStringLiteral("3"), true);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlPermissionNotice allowed=true")));
    EXPECT_EQ(viewers.told.last(), QStringLiteral("3 notice You can control the host\u2019s screen now 3"));
    consent.handleRemoteControlState(RemoteControlState::denied, *cyd);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlStateReceived state=denied peer=3")));
    EXPECT_EQ(viewers.told.last(), QStringLiteral("3 notice The host declined 3"));

    // A notice from a host whose screen no window shows here, or from no host of this call, is not
    // taken.
    viewers.open.removeAll(QStringLiteral("3"));
    capture.clear();
    posted.clear();
    consent.handleRemoteControlPermission(QStringLiteral("3"), false);
    // Peer 3 still has its session but no window, while peer 7 has neither. Both must leave no log
    // line and post nothing.
    consent.handleRemoteControlPermission(QStringLiteral("7"), false);
    EXPECT_TRUE(notLogged(capture, QStringLiteral("controlPermissionNotice")));
    EXPECT_TRUE(posted.isEmpty());
    // Asking for the text needs neither a session nor a window. With no name known it falls back
    // to "The host", with a capital because it opens the sentence.
    EXPECT_EQ(consent.viewerNoticeText(ViewerControlNotice::tookBack, QStringLiteral("9")),
              QStringLiteral("The host took back control"));
}

TEST_F(ViewerConsentTest, StoppingSendsTheReleaseAndAnswersFromAStrangerAreIgnored)
{
    auto ben = host(QStringLiteral("2"));
    consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("2"));
    // Stopping before the host has answered must also cancel the no-answer timer. Otherwise
    // control would be assumed two seconds after it was given up.
    consent.applyViewerControl(vc::Stop{}, QStringLiteral("2"));
    EXPECT_EQ(ben->flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(events->lines.last(), QStringLiteral("cursorHidden true"));
    EXPECT_EQ(clock.pendingCount(), 0);

    // A client that has no session here, and a peer id without one.
    FlagClient stranger(QStringLiteral("2"));
    LogCapture capture;
    posted.clear();
    consent.handleRemoteControlState(RemoteControlState::granted, stranger);
    // There is no session for peer 7, so the request must change nothing and post nothing.
    consent.applyViewerControl(vc::TakeControl{}, QStringLiteral("7"));
    EXPECT_EQ(phase(QStringLiteral("2")), ViewerControlPhase::idle);
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(stranger.flags.empty());
    EXPECT_TRUE(notLogged(capture, QStringLiteral("controlStateReceived")));
}

} // namespace
