// A host's sharing status on the watching side: one window per share whatever the copies, stale
// copies dropped by their sequence, names of guests and strangers, and the display kept awake
// while any shared screen is watched.
#include "SessionPieces.h"

#include "Platform/Sounds.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/session/ViewerShareStatus.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"

#include <map>
#include <utility>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::collaboration::SharingStatus;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

class Track final : public vornix::media::VideoTrack {
public:
    QString trackId() const override { return QStringLiteral("screen"); }
    bool isEnabled() const override { return true; }
};

class ScreenClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    bool hasTrack = true;
    void deliverRemoteScreenTrack() override { calls << QStringLiteral("deliverRemoteScreenTrack"); }
    vornix::media::VideoTrackPtr remoteVideoTrack() const override
    {
        return hasTrack ? std::make_shared<Track>() : nullptr;
    }
};

class RecordingScreens final : public SharedScreenWindows {
public:
    QStringList log;
    std::map<QString, QString> open;
    // The next window opened is the one a share that never showed a picture left waiting.
    bool resumesWaitingWindow = false;

    bool hasViewer(const QString& id) const override { return open.count(id) > 0; }
    ViewerOpening openViewer(const QString& id, const QString& label, const vornix::media::WebRTCClientPtr&,
                             const vornix::media::VideoTrackPtr& track) override
    {
        open[id] = label;
        log << QStringLiteral("open %1 %2 %3").arg(id, label, track ? track->trackId() : QStringLiteral("none"));
        return std::exchange(resumesWaitingWindow, false) ? ViewerOpening::resumed : ViewerOpening::built;
    }
    void closeViewer(const QString& id, const QString& name) override
    {
        open.erase(id);
        log << QStringLiteral("close %1 %2").arg(id, name);
    }
    int openViewerCount() const override { return static_cast<int>(open.size()); }
    void showRemoteMuted(const QString&, bool) override {}
    void applyControlPhase(const QString& id, vornix::callflow::ViewerControlPhase) override
    {
        log << QStringLiteral("phase ") + id;
    }
    // What each window was told of its host's overlays, in order.
    QStringList overlays;
    void showHostOverlaysInPicture(const QString& id, bool inPicture) override
    {
        overlays << QStringLiteral("%1 %2").arg(id, inPicture ? QStringLiteral("in") : QStringLiteral("out"));
    }
};

// Whether the display is held awake.
class AwakeHold final : public DisplaySleepControl {
public:
    bool awake = false;
    void preventDisplaySleep() override { awake = true; }
    bool allowDisplaySleep() override { return std::exchange(awake, false); }
};

class ViewerShareStatusTest : public SessionPieces {
protected:
    ViewerShareStatusTest()
    {
        for (const auto& n : {vornix::vornixViewerWindowOpened, vornix::vornixCallStateChanged}) {
            observers.emplace_back(
                n, [this](const vornix::platform::Notification& note) { notes << note.name; }, center);
        }
    }

    std::shared_ptr<ScreenClient> host(const QString& id, vornix::callflow::PeerIdentity identity = {})
    {
        auto client = std::make_shared<ScreenClient>(id);
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, false,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       identity));
        return client;
    }
    void apply(const std::shared_ptr<ScreenClient>& c, bool sharing, std::optional<int64_t> seq,
               const char* via = "control", bool overlaysInPicture = false)
    {
        SharingStatus s;
        s.sharing = sharing;
        s.userId = c->peerId().rawValue;
        s.seq = seq;
        s.overlaysInPicture = overlaysInPicture;
        status.applySharingStatus(s, *c, QString::fromLatin1(via));
    }

    RecordingScreens screens;
    AwakeHold hold;
    PlayedSounds played;
    ViewerShareStatus status{*peerStore, screens, hold, presence, played, center};
    QStringList notes;
};

// Real numbers are milliseconds since 1970: far past what 32 bits hold, so a stored number that
// was cut short would let every copy through as newer.
constexpr int64_t kStart = 1'765'800'000'200;

TEST_F(ViewerShareStatusTest, BothCopiesOpenOneWindowAndAStaleCopyNeverReversesANewerStatus)
{
    const auto ben = host(QStringLiteral("2"));
    LogCapture capture;
    apply(ben, true, kStart);
    apply(ben, true, kStart, "latency");
    EXPECT_EQ(screens.log, QStringList{QStringLiteral("open 2 Ben screen")});
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] sharingStatus ignored: seq=1765800000200 ≤ "
                                               "last=1765800000200 via latency (duplicate or stale copy)")));
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] screenShareReceived")), 1);
    EXPECT_TRUE(hold.awake);
    EXPECT_EQ(peerStore->session(QStringLiteral("2"))->sharingName, QStringLiteral("Ben"));
    EXPECT_TRUE(notes.contains(vornix::vornixViewerWindowOpened));

    // A "stopped" copy older than the start, even by one millisecond, leaves the viewer running.
    apply(ben, false, kStart - 1, "latency");
    EXPECT_EQ(screens.openViewerCount(), 1);
    apply(ben, false, kStart + 100);
    apply(ben, false, kStart + 100, "latency");
    EXPECT_EQ(screens.log.last(), QStringLiteral("close 2 Ben"));
    EXPECT_EQ(screens.log.count(QStringLiteral("close 2 Ben")), 1);
    EXPECT_FALSE(hold.awake);
    EXPECT_FALSE(peerStore->session(QStringLiteral("2"))->sharingName);

    // Unnumbered statuses pass and leave the stored number alone.
    apply(ben, true, std::nullopt);
    EXPECT_EQ(screens.openViewerCount(), 1);
    EXPECT_EQ(peerStore->session(QStringLiteral("2"))->lastSharingStatusSeq, kStart + 100);
    // A start for an open window (the host restating its share) does nothing, and no second
    // share is reported received.
    const int before = screens.log.size();
    apply(ben, true, std::nullopt);
    EXPECT_EQ(screens.log.size(), before);
    EXPECT_EQ(capture.count(QStringLiteral("[E2E] screenShareReceived")), 2);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] sharingStatus repeats the share already shown for 2")));
}

// The start is heard when a window is built for it, in a sound the installed theme has; a start
// that takes back the window of a share that ended before its first picture (a host flipping its
// status) is not heard again.
TEST_F(ViewerShareStatusTest, TheStartSoundPlaysForABuiltWindowOnly)
{
    const auto ben = host(QStringLiteral("2"));
    apply(ben, true, kStart);
    ASSERT_EQ(played.played, QStringList{QStringLiteral("screen_sharing_started.caf")});
    EXPECT_TRUE(vornix::platform::SoundFiles::systemSound(played.played.front()));

    apply(ben, false, kStart + 1);
    screens.resumesWaitingWindow = true;
    apply(ben, true, kStart + 2);
    EXPECT_EQ(screens.openViewerCount(), 1);
    EXPECT_TRUE(hold.awake);
    EXPECT_EQ(played.played.size(), 1);

    apply(ben, false, kStart + 3);
    apply(ben, true, kStart + 4);
    EXPECT_EQ(played.played.size(), 2);
}

TEST_F(ViewerShareStatusTest, NamesFallBackToGuestOrPeerAndTheLastWindowReleasesTheDisplay)
{
    vornix::callflow::PeerIdentity guest;
    guest.isGuest = true;
    const auto g = host(QStringLiteral("7"), guest);
    const auto p = host(QStringLiteral("8"));
    apply(g, true, 1);
    apply(p, true, 1);
    EXPECT_EQ(peerStore->session(QStringLiteral("7"))->sharingName, QStringLiteral("Guest"));
    EXPECT_EQ(peerStore->session(QStringLiteral("8"))->sharingName, QStringLiteral("Peer"));
    apply(g, false, 2);
    EXPECT_TRUE(hold.awake); // one screen is still watched
    apply(p, false, 2);
    EXPECT_FALSE(hold.awake);
}

TEST_F(ViewerShareStatusTest, WithoutATrackOrFromAStaleConnectionNoWindowOpens)
{
    const auto ben = host(QStringLiteral("2"));
    ben->hasTrack = false;
    apply(ben, true, 1);
    EXPECT_TRUE(screens.log.isEmpty());
    EXPECT_EQ(notes, QStringList{vornix::vornixCallStateChanged});

    ScreenClient stale(QStringLiteral("2"));
    LogCapture capture;
    SharingStatus s;
    s.sharing = true;
    status.applySharingStatus(s, stale, QStringLiteral("control"));
    EXPECT_TRUE(
        logged(capture, QStringLiteral("sharing-status from a connection that is no longer in the rack — dropped")));
    EXPECT_TRUE(screens.log.isEmpty());

    // A control request made before the window opened shows at once.
    ben->hasTrack = true;
    peerStore->session(QStringLiteral("2"))->viewerControl = vornix::callflow::ViewerControlPhase::requested;
    apply(ben, true, 2);
    EXPECT_EQ(screens.log, (QStringList{QStringLiteral("open 2 Ben screen"), QStringLiteral("phase 2")}));
}

// A restart re-makes the host's connection while its window stays open: the first status on the
// new connection moves the window there, once; the old connection's copies are dropped.
TEST_F(ViewerShareStatusTest, AWindowOfAReMadeConnectionMovesToTheNewOne)
{
    const auto before = host(QStringLiteral("2"));
    apply(before, true, 100);
    peerStore->remove(QStringLiteral("2"));
    const auto after = host(QStringLiteral("2"));
    notes.clear();
    LogCapture capture;

    apply(before, true, 150);
    EXPECT_EQ(screens.log, QStringList{QStringLiteral("open 2 Ben screen")});
    apply(after, true, 200);
    apply(after, true, 200, "latency");
    apply(after, true, 250);
    EXPECT_EQ(screens.log, (QStringList{QStringLiteral("open 2 Ben screen"), QStringLiteral("close 2 Ben"),
                                        QStringLiteral("open 2 Ben screen")}));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] viewer of 2 moves to its re-made connection")));
    EXPECT_EQ(after->calls.count(QStringLiteral("deliverRemoteScreenTrack")), 1);
    EXPECT_EQ(notes, QStringList{vornix::vornixCallStateChanged});
    EXPECT_TRUE(hold.awake);
}

// The window hears whether its host's overlays are in the picture with every status that opens,
// keeps or moves it: a new share of the same host may say otherwise (a window share after a whole
// screen), and a host that says nothing (an older one) means they are not. A stale copy, a stop or
// a status without a window tells no window anything.
TEST_F(ViewerShareStatusTest, TheWindowIsToldWhetherItsHostsOverlaysAreInThePicture)
{
    const auto ben = host(QStringLiteral("2"));
    apply(ben, true, 10, "control", true);
    apply(ben, true, 10, "latency", true);
    EXPECT_EQ(screens.overlays, QStringList{QStringLiteral("2 in")});
    apply(ben, true, 11, "control", true); // the host restates its share
    EXPECT_EQ(screens.overlays, (QStringList{QStringLiteral("2 in"), QStringLiteral("2 in")}));
    apply(ben, false, 12);
    EXPECT_EQ(screens.overlays.size(), 2);

    apply(ben, true, 13); // a window share, or an older host
    EXPECT_EQ(screens.overlays.last(), QStringLiteral("2 out"));

    // The window moves to a re-made connection and hears it again there.
    peerStore->remove(QStringLiteral("2"));
    const auto after = host(QStringLiteral("2"));
    apply(after, true, 20, "control", true);
    EXPECT_EQ(screens.overlays.last(), QStringLiteral("2 in"));
    EXPECT_EQ(screens.overlays.size(), 4);

    const auto cyd = host(QStringLiteral("3"));
    cyd->hasTrack = false;
    apply(cyd, true, 1, "control", true);
    EXPECT_EQ(screens.overlays.size(), 4);
}

} // namespace
