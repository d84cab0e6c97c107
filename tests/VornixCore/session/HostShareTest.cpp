// The host's share over recording clients and a scripted capture source: start, refusals, failure
// with the tracks taken back, stop, the sharing status with its sequence, and the frame path with
// its masking step (dropped frames, one copy at most, the same pixels to every peer).
#include "SessionPieces.h"

#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/capture/ScreenCaptureManager.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/session/HostShare.h"
#include "VornixCore/stats/LatencyBarcode.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <algorithm>
#include <mutex>
#include <string_view>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::capture::CapturedFrame;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;

namespace {

class TrackClient final : public vornix::test::FakeWebRTCClient {
public:
    using FakeWebRTCClient::FakeWebRTCClient;
    bool acceptsTrack = true;
    QList<QByteArray> control, latency;

    bool addVideoTrack() override
    {
        calls << QStringLiteral("addVideoTrack");
        return acceptsTrack;
    }
    void removeVideoTrack() override { calls << QStringLiteral("removeVideoTrack"); }
    void setAdaptiveResolution(std::int32_t w, std::int32_t h) override
    {
        calls << QStringLiteral("size %1x%2").arg(w).arg(h);
    }
    void reapplyEncoderParams() override { calls << QStringLiteral("reapply"); }
    void resetAutoCodecCounters() override { calls << QStringLiteral("resetCounters"); }
    // Closed channels drop what is sent, as the real ones do.
    bool channelsOpen = true;
    void sendData(const QByteArray& d) override
    {
        if (channelsOpen)
            control << d;
    }
    void sendLatencyData(const QByteArray& d) override
    {
        if (channelsOpen)
            latency << d;
    }
    void pushFrame(const std::shared_ptr<const vornix::media::PixelBuffer>& frame, std::int64_t) override
    {
        std::lock_guard guard(lock);
        pushed.push_back(frame);
        media << QStringLiteral("frame %1x%2").arg(frame->width).arg(frame->height);
    }
    void prepareScreenEncoder(int width, int height) override
    {
        std::lock_guard guard(lock);
        media << QStringLiteral("prepare %1x%2").arg(width).arg(height);
    }
    QStringList firstMedia(qsizetype n)
    {
        std::lock_guard guard(lock);
        return media.mid(0, n);
    }
    std::mutex lock;
    std::vector<std::shared_ptr<const vornix::media::PixelBuffer>> pushed;
    QStringList media; // encoder preparations and frames, in order (guarded by lock)
};

class RecordingControl final : public CaptureControl {
public:
    explicit RecordingControl(QStringList& log) : m_log(log) {}
    std::optional<vornix::capture::CapturedDisplayInfo> capturedDisplay() const override
    {
        return vornix::capture::CapturedDisplayInfo{7, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), 1920, 1080};
    }
    bool restartCapture(int, int, QString*) override { return true; }
    void detachDelegate() override { m_log << QStringLiteral("detach"); }
    bool hasDelegate() const override { return false; }
    void stopCapture() override { m_log << QStringLiteral("stop"); }

private:
    QStringList& m_log;
};

class ScriptedSource final : public ShareSource {
public:
    QStringList log;
    std::optional<QString> refusal;
    bool available = true;
    bool captureAvailable() override { return available; }
    // Where the desktop asks its user first: the ask waits here for the test to answer it.
    bool asks = false;
    ShareConsentAnswers* asker = nullptr;
    std::uint64_t askNumber = 0;
    bool askFirst(std::uint64_t ask, const QString& accountId, ShareConsentAnswers& answers) override
    {
        if (!asks)
            return false;
        log << QStringLiteral("ask for ") + accountId;
        asker = &answers;
        askNumber = ask;
        return true;
    }
    void dropAsk() override { log << QStringLiteral("drop ask"); }
    // The size a share is expected to bring (none: this source cannot tell); the answer waits here
    // for the test to give it.
    std::optional<QSize> expected;
    SharePictureSizeAnswers* sizeAsker = nullptr;
    std::uint64_t sizeAsk = 0;
    int sizeAsks = 0;
    bool expectPictureSize(std::uint64_t ask, SharePictureSizeAnswers& answers) override
    {
        if (!expected)
            return false;
        ++sizeAsks;
        sizeAsker = &answers;
        sizeAsk = ask;
        return true;
    }
    // A frame the capture hands over while it starts, before start() returns (a real capture
    // grabs its first picture at once, on its own queue).
    std::optional<CapturedFrame> firstFrame;
    // A real capture of generated pictures of this size instead of the recording one.
    std::optional<QSize> synthetic;
    std::optional<QString> fallbackReason; // with `synthetic`: the real capture failed
    // A real capture whose start is posted to its queue (and finds no display there); the test
    // hands its outcome to the share.
    bool posted = false;
    std::optional<ShareScope> scope; // what the host chose, where it was asked
    vornix::capture::ScreenCaptureManager* postedManager = nullptr;
    Started start(std::optional<uint32_t> displayID, ShareCaptureClient& client) override
    {
        log << QStringLiteral("start %1").arg(displayID ? QString::number(*displayID) : QStringLiteral("first"));
        if (posted) {
            auto manager = std::make_unique<vornix::capture::ScreenCaptureManager>(
                [](QString*) { return std::unique_ptr<vornix::platform::ScreenGrabber>(); });
            manager->setDelegate(&client);
            manager->startCaptureInBackground(displayID, 30, 0, {});
            postedManager = manager.get();
            Started s;
            s.control = std::make_unique<ManagerCaptureControl>(std::move(manager));
            s.pending = true;
            s.scope = scope;
            return s;
        }
        if (synthetic) {
            auto manager = std::make_unique<vornix::capture::ScreenCaptureManager>();
            manager->setDelegate(&client);
            manager->startSyntheticCapture(synthetic->width(), synthetic->height(), 30);
            Started s;
            s.control = std::make_unique<ManagerCaptureControl>(std::move(manager));
            s.synthetic = true;
            s.fallbackReason = fallbackReason;
            return s;
        }
        if (firstFrame) {
            dynamic_cast<HostShare&>(client).deliverFrame(*firstFrame, 1);
        }
        Started s;
        if (refusal) {
            s.refusal = refusal;
        } else {
            s.control = std::make_unique<RecordingControl>(log);
            s.scope = scope;
        }
        return s;
    }
};

// A frame in memory the capture owns (not the media pipeline's storage).
CapturedFrame wrappedFrame(int w, int h)
{
    auto memory = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4 + 64, 0x40);
    return CapturedFrame::wrap(memory->data(), w, h, w * 4 + 64 / h, memory);
}

class HostShareTest : public SessionPieces {
protected:
    HostShareTest()
    {
        callFlow.inviteUser(QStringLiteral("2"), QStringLiteral("Ada"), QStringLiteral("Ben"));
        callFlow.handleCallAccept(QStringLiteral("2"), callFlow.sessionId());
        callFlow.markConnected();
    }

    std::shared_ptr<TrackClient> peer(const QString& id)
    {
        auto client = std::make_shared<TrackClient>(id);
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(vornix::callflow::PeerID(id), client, id, true,
                                                                       vornix::callflow::PeerSession::State::connected,
                                                                       vornix::callflow::PeerIdentity::unknown()));
        return client;
    }
    static vornix::collaboration::SharingStatus status(const QByteArray& message)
    {
        const auto decoded = vornix::collaboration::DataChannelMessage::decode(message);
        return std::get<vornix::collaboration::SharingStatus>(decoded->value);
    }

    FakeAccount account; // Ada, user 1, signed in
    // What the share's own masking step is.
    struct Gates final : ShareGateSource {
        FrameGate gate;
        bool callRuns = true; // without a call there is nothing to mask a share with
        std::optional<FrameGate> shareGate() override { return callRuns ? std::optional(gate) : std::nullopt; }
    } gates;
    QStringList steps;
    bool displayGone = false; // what the display watch answers when the capture stops by itself
    // What the share asks of the input path, the call and the privacy stop, in order.
    struct Steps final : ShareProtection, ShareInput, ShareCallCapture {
        QStringList& steps;
        bool& displayGone;
        Steps(QStringList& s, bool& gone) : steps(s), displayGone(gone) {}
        void applyProtectedWindows(const std::set<uint32_t>&, std::uint64_t) override {}
        void stopScreenShareForPrivacy(const QString& reason) override { steps << QStringLiteral("privacy ") + reason; }
        void shareInputStarted(const std::optional<vornix::capture::CapturedDisplayInfo>&) override
        {
            steps << QStringLiteral("input on");
        }
        void shareInputStopped() override { steps << QStringLiteral("input off"); }
        void endIncomingControl() override { steps << QStringLiteral("control ended"); }
        void shareStarting() override { ++starting; }
        void shareCaptureStarted(CaptureControl&, bool) override {}
        bool captureLost() override { return displayGone; }
        int starting = 0; // shares the user started
    } shareSteps{steps, displayGone};
    vornix::platform::ScopedObserver errors{vornix::vornixCallError,
                                            [this](const vornix::platform::Notification& n) {
                                                steps << QStringLiteral("error ")
                                                             + n.userInfo.value(QStringLiteral("message")).toString();
                                            },
                                            center};
    vornix::platform::ScopedObserver fallbacks{
        vornix::vornixCaptureModeFallback,
        [this](const vornix::platform::Notification& n) {
            steps << QStringLiteral("capture fallback refused=")
                         + (n.userInfo.value(QStringLiteral("refused")).toBool() ? QStringLiteral("true")
                                                                                 : QStringLiteral("false"))
                         + (n.userInfo.value(QStringLiteral("denied")).toBool() ? QStringLiteral(" denied") : QString())
                         + (n.userInfo.contains(QStringLiteral("reason"))
                                ? QStringLiteral(" reason=") + n.userInfo.value(QStringLiteral("reason")).toString()
                                : QString());
        },
        center};
    PlayedSounds sounds;
    ScriptedSource source;
    // Only the share's capture slot is used here; its privacy stop is ShareCaptureTest's.
    UnheardShareStop unheard;
    ShareCapture capture{*peerStore, unheard, unheard, unheard};
    std::shared_ptr<vornix::stats::LatencyMeasurement> latency =
        std::make_shared<vornix::stats::LatencyMeasurement>(clock);
    CallLatency callLatency{latency};
    HostShare share{
        callFlow,   *peerStore, capture,    source, gates,  account, callLatency, std::make_shared<SilentSink>(),
        shareSteps, shareSteps, shareSteps, sounds, center, clock};
};

// A libvpx encoder's start takes a second or two: every peer's screen encoder starts when a peer's
// connection is up, for the size a share will bring, so the first share finds it running. Only
// the latest ask's answer counts, and none readies an encoder while a share runs at its own size.
TEST_F(HostShareTest, ThePeersScreenEncodersStartWhenAConnectionIsUpBeforeAnyShare)
{
    const auto ben = peer(QStringLiteral("2"));
    const auto cyd = peer(QStringLiteral("3"));
    source.expected = QSize(1920, 1080);
    LogCapture log;

    share.peerChannelsOpened(*ben);
    ASSERT_EQ(source.sizeAsks, 1);
    EXPECT_TRUE(ben->media.isEmpty()) << "nothing before the size is known";
    source.sizeAsker->sharePictureSizeExpected(source.sizeAsk, QSize(1920, 1080));
    EXPECT_EQ(ben->media, QStringList{QStringLiteral("prepare 1920x1080")});
    EXPECT_EQ(cyd->media, QStringList{QStringLiteral("prepare 1920x1080")});
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] readying the screen encoders for 1920x1080 before a share "
                                           "(connected, peers=2)")));
    EXPECT_TRUE(ben->control.isEmpty()) << "no sharing status: nothing is shared";

    // Two connections come up; the first ask's late answer readies nothing, the latest's does.
    share.peerChannelsOpened(*ben);
    const std::uint64_t older = source.sizeAsk;
    share.peerChannelsOpened(*cyd);
    share.sharePictureSizeExpected(older, QSize(800, 600));
    EXPECT_EQ(ben->media.size(), 1);
    share.sharePictureSizeExpected(source.sizeAsk, std::nullopt); // no display could be read
    EXPECT_EQ(ben->media.size(), 1);

    // An answer that comes once a share runs leaves its encoders at the share's own size, and a
    // connection that comes up mid-share asks nothing.
    share.peerChannelsOpened(*ben);
    const std::uint64_t beforeShare = source.sizeAsk;
    const int asks = source.sizeAsks;
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    ASSERT_TRUE(share.isSharing());
    share.sharePictureSizeExpected(beforeShare, QSize(800, 600));
    share.peerChannelsOpened(*cyd);
    EXPECT_EQ(source.sizeAsks, asks);
    EXPECT_EQ(ben->media, QStringList{QStringLiteral("prepare 1920x1080")});
    EXPECT_EQ(cyd->media, QStringList{QStringLiteral("prepare 1920x1080")});

    // After the call nothing is readied.
    share.stopScreenShare();
    share.peerChannelsOpened(*ben);
    callFlow.reset();
    share.sharePictureSizeExpected(source.sizeAsk, QSize(800, 600));
    EXPECT_EQ(ben->media.size(), 1);
}

// Where the desktop asks its user first, the encoders start while its dialog is up.
TEST_F(HostShareTest, TheScreenEncodersStartWhileTheDesktopsDialogIsUp)
{
    const auto ben = peer(QStringLiteral("2"));
    source.asks = true;
    source.expected = QSize(2560, 1440);
    LogCapture log;
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    ASSERT_TRUE(logged(log, QStringLiteral("[Session] startScreenShare: asking the desktop for the screen")));
    ASSERT_EQ(source.sizeAsks, 1);
    source.sizeAsker->sharePictureSizeExpected(source.sizeAsk, QSize(2560, 1440));
    EXPECT_EQ(ben->media, QStringList{QStringLiteral("prepare 2560x1440")});
    EXPECT_TRUE(ben->calls.isEmpty()) << "no track before the dialog's answer";
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] readying the screen encoders for 2560x1440 before a share (the "
                                           "desktop's dialog is up, peers=1)")));
}

TEST_F(HostShareTest, AStartPutsTheTrackOnEveryPeerThenCapturesThenAnnouncesOnBothChannels)
{
    const auto ben = peer(QStringLiteral("2"));
    const auto cyd = peer(QStringLiteral("3"));
    // Connections made under different power states: each keeps its codec (a change would
    // renegotiate the connection before the first picture).
    ben->setPreferredCodecValue(vornix::stats::PreferredCodec::h264);
    cyd->setPreferredCodecValue(vornix::stats::PreferredCodec::vp9);
    LogCapture capture_;
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    EXPECT_TRUE(share.isSharing());
    EXPECT_FALSE(share.isSoloSharing()) << "a share runs in a call, never with nobody";
    EXPECT_EQ(ben->preferredCodec(), vornix::stats::PreferredCodec::h264);
    EXPECT_EQ(cyd->preferredCodec(), vornix::stats::PreferredCodec::vp9);
    for (const auto& c : {ben, cyd}) {
        EXPECT_EQ(c->calls, QStringList{QStringLiteral("addVideoTrack")});
        ASSERT_EQ(c->control.size(), 1);
        ASSERT_EQ(c->latency.size(), 1);
        EXPECT_EQ(c->control[0], c->latency[0]); // the same status, sequence and all
        const auto s = status(c->control[0]);
        EXPECT_TRUE(s.sharing);
        EXPECT_EQ(s.userId, QStringLiteral("1"));
        EXPECT_EQ(s.seq, vornix::platform::ManualClock::defaultStart().toMSecsSinceEpoch());
    }
    EXPECT_EQ(source.log, QStringList{QStringLiteral("start first")});
    EXPECT_EQ(shareSteps.starting, 1) << "what stands over the screen is told before the capture";
    EXPECT_NE(capture.capture(), nullptr);
    EXPECT_TRUE(logged(capture_, QStringLiteral("[E2E] screenShareStarted")));
    // The viewers are told first; the overlays and the injector come on the next turn.
    EXPECT_TRUE(steps.isEmpty());
    ASSERT_TRUE(vornix::test::waitUntil([&] { return !steps.isEmpty(); }));
    EXPECT_EQ(steps, QStringList{QStringLiteral("input on")});

    // A second start is refused while the first runs; so is one before the call connects.
    EXPECT_FALSE(share.startScreenShare(std::nullopt));
    EXPECT_TRUE(logged(capture_, QStringLiteral("[Session] Cannot start screen share — state: ")));
    EXPECT_EQ(source.log.size(), 1);
    EXPECT_EQ(shareSteps.starting, 1);

    share.stopScreenShare();
    EXPECT_FALSE(share.isSharing());
    EXPECT_EQ(capture.capture(), nullptr);
    EXPECT_EQ(source.log,
              (QStringList{QStringLiteral("start first"), QStringLiteral("detach"), QStringLiteral("stop")}));
    EXPECT_EQ(steps,
              (QStringList{QStringLiteral("input on"), QStringLiteral("input off"), QStringLiteral("control ended")}));
    for (const auto& c : {ben, cyd}) {
        EXPECT_EQ(c->calls.last(), QStringLiteral("removeVideoTrack"));
        ASSERT_EQ(c->control.size(), 2);
        EXPECT_FALSE(status(c->control[1]).sharing);
        // Both statuses came within the same millisecond: the sequence still grows.
        EXPECT_GT(*status(c->control[1]).seq, *status(c->control[0]).seq);
    }
    share.stopScreenShare(); // nothing runs: nothing happens
    EXPECT_EQ(ben->control.size(), 2);
}

// A start posted to the capture's queue announces nothing until its outcome is back; a start that
// failed there is told to the host as one that failed at once, and an outcome for a share that
// stopped meanwhile does nothing.
TEST_F(HostShareTest, APostedStartAnnouncesOnlyOnItsOutcomeAndAFailedOneIsToldToTheHost)
{
    struct Case {
        const char* name;
        ShareStarted outcome;
        QStringList steps;          // what the host hears
        std::optional<bool> status; // the status the viewers got: none, a start or a stop
        bool holdsCapture;          // the share goes on with its capture
    };
    std::vector<Case> cases;
    cases.push_back({"failed",
                     {},
                     {QStringLiteral("control ended"), QStringLiteral("error ") + HostShare::tryAgainText},
                     false,
                     false});
    cases.back().outcome.failed = true;
    // The privacy stop (ShareCaptureTest's) ends the share and its capture.
    cases.push_back({"refused", {}, {QStringLiteral("privacy the panels cannot be kept out")}, std::nullopt, true});
    cases.back().outcome.refusal = QStringLiteral("the panels cannot be kept out");
    cases.push_back(
        {"fell back", {}, {QStringLiteral("capture fallback refused=false reason=no display")}, true, true});
    cases.back().outcome.synthetic = true;
    cases.back().outcome.fallbackReason = QStringLiteral("no display");
    cases.push_back({"running", {}, {}, true, true});
    cases.push_back({"stopped meanwhile", {}, {}, false, false});
    source.posted = true;
    source.scope = ShareScope::wholeScreen; // chosen before the start: the running share keeps it
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        const auto ben = peer(QStringLiteral("2"));
        ASSERT_TRUE(share.startScreenShare(std::nullopt));
        EXPECT_TRUE(share.isSharing());
        ASSERT_NE(capture.capture(), nullptr) << "the share holds the starting capture, to stop it";
        EXPECT_TRUE(ben->control.isEmpty()) << "nothing is announced before the capture runs";
        share.peerChannelsOpened(*ben);
        EXPECT_TRUE(ben->control.isEmpty());

        if (std::string_view(c.name) == "stopped meanwhile") {
            // The stop ends the capture, whose outcome is then dropped with it; one that still
            // came for a capture the share no longer holds finds nothing.
            vornix::capture::ScreenCaptureManager other(
                [](QString*) { return std::unique_ptr<vornix::platform::ScreenGrabber>(); });
            share.stopScreenShare();
            share.captureStartEnded(other, {});
        } else {
            share.captureStartEnded(*source.postedManager, std::move(c.outcome));
        }
        ASSERT_TRUE(vornix::test::mainQueueBarrier());
        steps.removeAll(QStringLiteral("input on"));
        steps.removeAll(QStringLiteral("input off"));
        steps.removeAll(QStringLiteral("control ended"));
        c.steps.removeAll(QStringLiteral("control ended"));
        EXPECT_EQ(steps, c.steps);
        if (c.status) {
            ASSERT_EQ(ben->control.size(), 1);
            EXPECT_EQ(status(ben->control.first()).sharing, *c.status);
        } else {
            EXPECT_TRUE(ben->control.isEmpty());
        }
        EXPECT_EQ(capture.capture() != nullptr, c.holdsCapture);
        if (std::string_view(c.name) == "running") {
            EXPECT_EQ(share.shareScope(), ShareScope::wholeScreen);
        }
        // A second outcome for the same start changes nothing.
        if (auto* held = dynamic_cast<ManagerCaptureControl*>(capture.capture())) {
            const auto sent = ben->control.size();
            ShareStarted again;
            again.failed = true;
            share.captureStartEnded(held->manager(), std::move(again));
            EXPECT_EQ(ben->control.size(), sent);
            EXPECT_TRUE(share.isSharing());
        }
        share.stopScreenShare();
        capture.end();
        peerStore->remove(QStringLiteral("2"));
    }
}

// A capture the system stopped ends the share and says so; a display that went away ends the call
// instead (the display watch's), and with no share running there is nothing to stop.
TEST_F(HostShareTest, ACaptureTheSystemStoppedEndsTheShareUnlessItsDisplayWentAway)
{
    const auto ben = peer(QStringLiteral("2"));
    vornix::capture::ScreenCaptureManager manager;
    const QString line = QStringLiteral("[Session] System stopped screen capture — stopping screen share");
    {
        LogCapture log;
        share.screenCaptureDidStop(manager); // nothing shared yet
        EXPECT_TRUE(notLogged(log, line));
    }
    for (const bool gone : {true, false}) {
        SCOPED_TRACE(gone ? "display gone" : "capture stopped");
        displayGone = gone;
        ASSERT_TRUE(share.startScreenShare(std::nullopt));
        LogCapture log;
        share.screenCaptureDidStop(manager);
        EXPECT_EQ(share.isSharing(), gone);
        EXPECT_EQ(log.contains(line), !gone) << log.dump().toStdString();
        share.stopScreenShare();
    }
}

// Input starts on the turn after the start only for the share that asked for it: a share that
// stopped (or failed, or stopped and started again) before then gets no overlays or injector of
// its own after the fact.
TEST_F(HostShareTest, InputStartsOnTheNextTurnOnlyForTheShareStillRunning)
{
    const auto ben = peer(QStringLiteral("2"));
    struct Case {
        const char* name;
        std::function<void(HostShare&)> beforeTheTurn;
        QStringList steps;
    };
    const QString on = QStringLiteral("input on"), off = QStringLiteral("input off"),
                  ended = QStringLiteral("control ended");
    const std::vector<Case> cases = {
        {"runs", [](HostShare&) {}, {on}},
        {"stopped", [](HostShare& s) { s.stopScreenShare(); }, {off, ended}},
        {"failed",
         [](HostShare& s) { s.failScreenShare(HostShare::tryAgainText); },
         {ended, QStringLiteral("error ") + HostShare::tryAgainText}},
        {"stopped and started again",
         [](HostShare& s) {
             s.stopScreenShare();
             ASSERT_TRUE(s.startScreenShare(std::nullopt));
         },
         {off, ended, on}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        steps.clear();
        ASSERT_TRUE(share.startScreenShare(std::nullopt));
        c.beforeTheTurn(share);
        // Posted after the input start(s): once it ran, every earlier turn has had its go.
        bool barrier = false;
        vornix::platform::MainQueue::async([&] { barrier = true; });
        ASSERT_TRUE(vornix::test::waitUntil([&] { return barrier; }));
        EXPECT_EQ(steps, c.steps);
        share.stopScreenShare();
    }
}

// A share's first frame goes through the share's own masking step: it is in place before the
// capture starts, so a frame the capture hands over while it starts is never sent as captured.
TEST_F(HostShareTest, TheCapturesFirstFrameAlreadyPassesThroughTheSharesMaskingStep)
{
    const auto ben = peer(QStringLiteral("2"));
    QStringList gateSaw;
    gates.gate = [&](const CapturedFrame&, const std::function<void(CapturedFrame&)>&) -> std::optional<CapturedFrame> {
        gateSaw << (source.log.isEmpty() ? QStringLiteral("frame before the start") : source.log.last());
        return std::nullopt; // its masking is not in place yet
    };
    source.firstFrame = wrappedFrame(64, 32);
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    EXPECT_EQ(gateSaw, QStringList{QStringLiteral("start first")});
    EXPECT_TRUE(ben->pushed.empty());
    share.stopScreenShare();
}

// The capture says its pictures' size as it starts, before its first picture: every peer's screen
// encoder gets ready for that size before a picture reaches it.
TEST_F(HostShareTest, EveryPeersEncoderGetsReadyForTheCapturesSizeBeforeItsFirstPicture)
{
    const auto ben = peer(QStringLiteral("2"));
    const auto cyd = peer(QStringLiteral("3"));
    source.synthetic = QSize(64, 32);
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    for (const auto& c : {ben, cyd}) {
        ASSERT_TRUE(vornix::test::waitUntil([&] { return c->firstMedia(2).size() == 2; }, 60000));
        EXPECT_EQ(c->firstMedia(2), (QStringList{QStringLiteral("prepare 64x32"), QStringLiteral("frame 64x32")}));
    }
    share.stopScreenShare();
}

// A real capture that could not start falls back to the test pattern, and the host is told why
// (the panel's fall-back banner); a synthetic share of an automated run tells nothing.
TEST_F(HostShareTest, ACaptureThatCouldNotStartTellsTheHostWhyItFellBack)
{
    const auto ben = peer(QStringLiteral("2"));
    source.synthetic = QSize(64, 32);
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    ASSERT_TRUE(vornix::test::mainQueueBarrier());
    EXPECT_FALSE(steps.join('|').contains(QStringLiteral("capture fallback"))) << steps.join('|').toStdString();
    share.stopScreenShare();

    source.fallbackReason = QStringLiteral("the window list could not be read");
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    ASSERT_TRUE(vornix::test::mainQueueBarrier());
    EXPECT_TRUE(
        steps.contains(QStringLiteral("capture fallback refused=false reason=the window list could not be read")))
        << steps.join('|').toStdString();
    EXPECT_TRUE(share.isSharing());
    share.stopScreenShare();
}

// Every field of the status is filled: a host nobody is signed in on is "Unknown" with an empty id.
TEST_F(HostShareTest, TheStatusNamesTheUserOrUnknownAndAnEmptyIdWhenSignedOut)
{
    const auto ben = peer(QStringLiteral("2"));
    LogCapture log;
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    ASSERT_EQ(ben->control.size(), 1);
    EXPECT_EQ(status(ben->control[0]).name, QStringLiteral("Ada"));
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] sendSharingStatus: started=true name=Ada seq=")));
    account.storedToken.reset(); // signed out
    share.stopScreenShare();
    ASSERT_EQ(ben->control.size(), 2);
    const auto signedOut = status(ben->control[1]);
    EXPECT_EQ(signedOut.name, QStringLiteral("Unknown"));
    EXPECT_EQ(signedOut.userId, QString());
    EXPECT_TRUE(ben->control[1].contains("\"userId\":\"\"")) << ben->control[1].toStdString();
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] sendSharingStatus: started=false name=Unknown seq=")));
}

// A share started while a peer's data channels were still opening: the status it missed comes
// again once they open, to that peer only and with a newer number; after the share, nothing does.
TEST_F(HostShareTest, APeerWhoseChannelsOpenDuringAShareGetsTheStatusItMissed)
{
    const auto ben = peer(QStringLiteral("2"));
    const auto cyd = peer(QStringLiteral("3"));
    ben->channelsOpen = false;
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    ASSERT_TRUE(ben->control.isEmpty());
    ASSERT_EQ(cyd->control.size(), 1);

    ben->channelsOpen = true;
    LogCapture log;
    share.peerChannelsOpened(*ben);
    ASSERT_EQ(ben->control.size(), 1);
    ASSERT_EQ(ben->latency.size(), 1);
    EXPECT_EQ(ben->control[0], ben->latency[0]);
    const auto again = status(ben->control[0]);
    EXPECT_TRUE(again.sharing);
    EXPECT_EQ(again.name, QStringLiteral("Ada"));
    EXPECT_GT(*again.seq, *status(cyd->control[0]).seq);
    EXPECT_EQ(cyd->control.size(), 1); // the others had it already
    EXPECT_TRUE(logged(log, QStringLiteral("[Session] data channels of 2 open while sharing")));

    share.stopScreenShare();
    const auto before = ben->control.size();
    share.peerChannelsOpened(*ben);
    EXPECT_EQ(ben->control.size(), before);
}

// The viewers hear whether this side's overlays are in the picture: only in a whole screen of a
// desktop that cannot leave windows out, in every copy of the status (the one a late peer gets
// too), and never in a stop.
TEST_F(HostShareTest, TheStatusSaysTheOverlaysAreInThePictureOnlyForAWholeScreenThatHoldsEveryWindow)
{
    const struct {
        std::optional<ShareScope> scope;
        bool inPicture;
    } cases[] = {
        {std::nullopt, false}, // the capture leaves our windows out (X11), or the test pattern
        {ShareScope::oneWindow, false},
        {ShareScope::wholeScreen, true},
    };
    const auto ben = peer(QStringLiteral("2"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope ? int(*c.scope) : -1);
        ben->control.clear();
        ben->latency.clear();
        source.scope = c.scope;
        LogCapture log;
        ASSERT_TRUE(share.startScreenShare(std::nullopt));
        ASSERT_EQ(ben->control.size(), 1);
        ASSERT_EQ(ben->latency.size(), 1);
        EXPECT_EQ(status(ben->control[0]).overlaysInPicture, c.inPicture);
        EXPECT_EQ(status(ben->latency[0]).overlaysInPicture, c.inPicture);
        EXPECT_EQ(logged(log, QStringLiteral("seq=%1 overlaysInPicture").arg(*status(ben->control[0]).seq)),
                  c.inPicture);
        share.peerChannelsOpened(*ben);
        ASSERT_EQ(ben->control.size(), 2);
        EXPECT_EQ(status(ben->control[1]).overlaysInPicture, c.inPicture);
        share.stopScreenShare();
        ASSERT_EQ(ben->control.size(), 3);
        EXPECT_FALSE(status(ben->control[2]).overlaysInPicture);
        EXPECT_FALSE(ben->control[2].contains("overlaysInPicture")) << ben->control[2].toStdString();
    }
}

TEST_F(HostShareTest, AFailedStartSaysWhyAndTakesBackTheTracksAlreadyAdded)
{
    struct Case {
        const char* name;
        bool secondRefuses;
        bool peers;
        std::optional<QString> refusal;
        QStringList steps;
        bool callRuns = true;
        bool available = true;
    };
    const std::vector<Case> cases{
        {"no peer",
         false,
         false,
         std::nullopt,
         {QStringLiteral("control ended"), QStringLiteral("error ") + HostShare::noConnectionText}},
        {"a peer refuses",
         true,
         true,
         std::nullopt,
         {QStringLiteral("control ended"), QStringLiteral("error ") + HostShare::tryAgainText}},
        {"capture refused",
         false,
         true,
         QStringLiteral("panels not excluded"),
         {QStringLiteral("privacy panels not excluded")}},
        {"no call to mask it",
         false,
         true,
         std::nullopt,
         {QStringLiteral("control ended"), QStringLiteral("error ") + HostShare::tryAgainText},
         false},
        // A session that cannot be captured (Wayland): nothing starts, and the panel is told.
        {"capture unavailable",
         false,
         true,
         std::nullopt,
         {QStringLiteral("capture fallback refused=true")},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peerStore->removeAll();
        steps.clear();
        share.setSharing(false);
        source.refusal = c.refusal;
        gates.callRuns = c.callRuns;
        source.available = c.available;
        source.log.clear();
        std::shared_ptr<TrackClient> ben, cyd;
        if (c.peers) {
            ben = peer(QStringLiteral("2"));
            cyd = peer(QStringLiteral("3"));
            cyd->acceptsTrack = !c.secondRefuses;
        }
        EXPECT_TRUE(share.startScreenShare(std::nullopt));
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(capture.capture(), nullptr);
        if (!c.callRuns) {
            EXPECT_FALSE(share.isSharing());
            EXPECT_TRUE(ben->calls.isEmpty()) << "no track goes out for a share nothing can mask";
        }
        if (!c.available) {
            EXPECT_FALSE(share.isSharing());
            EXPECT_TRUE(source.log.isEmpty()) << "no capture starts";
            EXPECT_TRUE(ben->calls.isEmpty()) << "no track goes out";
            EXPECT_TRUE(ben->control.isEmpty()) << "no status tells the viewers of a share";
        }
        if (c.secondRefuses) {
            EXPECT_FALSE(share.isSharing());
            // Ben took the track before Cyd refused: it is taken back, so a later share can add it.
            EXPECT_EQ(ben->calls, (QStringList{QStringLiteral("addVideoTrack"), QStringLiteral("removeVideoTrack")}));
            ASSERT_EQ(ben->control.size(), 1);
            EXPECT_FALSE(status(ben->control[0]).sharing);
        }
    }
}

// Where the desktop asks its user (a Wayland desktop's dialog), nothing of the share goes out
// before the answer: a "no" is told to the panel and sends nothing; a "yes" starts the share; a
// late or stale answer starts nothing.
TEST_F(HostShareTest, AShareTheDesktopAsksForStartsOnlyOnItsYes)
{
    const auto ben = peer(QStringLiteral("2"));
    source.asks = true;
    LogCapture capture_;
    struct Case {
        const char* name;
        bool granted;
        bool denied;
    };
    for (const Case& c : {Case{"the user says no", false, true}, Case{"no portal answers", false, false},
                          Case{"the user says yes", true, false}}) {
        SCOPED_TRACE(c.name);
        steps.clear();
        source.log.clear();
        ASSERT_TRUE(share.startScreenShare(std::nullopt));
        EXPECT_EQ(source.log, QStringList{QStringLiteral("ask for 1")}) << "the signed-in account's kept grant";
        EXPECT_FALSE(share.isSharing());
        EXPECT_TRUE(ben->calls.isEmpty()) << "no track before the answer";
        EXPECT_TRUE(ben->control.isEmpty()) << "no status before the answer";
        EXPECT_FALSE(share.startScreenShare(std::nullopt)) << "one dialog at a time";
        share.shareConsentRefused(source.askNumber + 1, true); // another ask's answer: nothing
        EXPECT_FALSE(share.startScreenShare(std::nullopt)) << "the dialog is still up";
        if (c.granted) {
            share.shareConsentGiven(source.askNumber);
            EXPECT_TRUE(share.isSharing());
            EXPECT_EQ(ben->calls, QStringList{QStringLiteral("addVideoTrack")});
            ASSERT_EQ(ben->control.size(), 1);
            EXPECT_TRUE(status(ben->control[0]).sharing);
            EXPECT_EQ(source.log.last(), QStringLiteral("start first"));
        } else {
            share.shareConsentRefused(source.askNumber, c.denied);
            EXPECT_FALSE(share.isSharing());
            EXPECT_TRUE(ben->calls.isEmpty());
            EXPECT_TRUE(ben->control.isEmpty()) << "nothing was sent";
            EXPECT_EQ(steps, QStringList{QStringLiteral("capture fallback refused=true")
                                         + (c.denied ? QStringLiteral(" denied") : QString())});
            EXPECT_TRUE(logged(capture_, QStringLiteral("[E2E] screenShareRefused denied=")
                                             + (c.denied ? QStringLiteral("true") : QStringLiteral("false"))));
        }
        source.log.clear();
        share.dropAskForScreen();
        EXPECT_TRUE(source.log.isEmpty()) << "the dialog is down: nothing to drop";
        share.shareConsentGiven(source.askNumber); // answered already: nothing more
        EXPECT_EQ(ben->calls.size(), c.granted ? 1 : 0);
    }
    share.stopScreenShare();

    // A call that ends while the dialog is up drops it; its late answer starts nothing.
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    source.log.clear();
    share.dropAskForScreen();
    EXPECT_EQ(source.log, QStringList{QStringLiteral("drop ask")});
    share.shareConsentGiven(source.askNumber);
    EXPECT_FALSE(share.isSharing());
    share.dropAskForScreen(); // nothing asked: nothing to drop
    EXPECT_EQ(source.log.size(), 1);

    // A yes that comes after the call ended starts nothing and lets the grant go.
    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    callFlow.reset();
    source.log.clear();
    share.shareConsentGiven(source.askNumber);
    EXPECT_FALSE(share.isSharing());
    EXPECT_EQ(source.log, QStringList{QStringLiteral("drop ask")});
}

TEST_F(HostShareTest, EveryPeerGetsTheSameGatedPixelsAndAFrameTheMaskCannotCoverIsDropped)
{
    const auto ben = peer(QStringLiteral("2"));
    const auto cyd = peer(QStringLiteral("3"));
    const CapturedFrame frame = wrappedFrame(64, 32);

    // Nothing hidden: the wrapped pixels go as they lie, padded rows and all, kept alive with them.
    share.deliverFrame(frame, 1);
    ASSERT_EQ(ben->pushed.size(), 1u);
    EXPECT_EQ(ben->pushed[0], cyd->pushed[0]);
    EXPECT_EQ(ben->pushed[0]->format, vornix::media::PixelFormat::BGRA);
    EXPECT_EQ(ben->pushed[0]->plane(0), frame.constData());
    EXPECT_EQ(ben->pushed[0]->strides[0], frame.stride());
    EXPECT_EQ(ben->pushed[0]->borrowedOwner, frame.owner());

    // Hidden applications: the masked copy is what goes out, without a second copy.
    const uint8_t* maskedPixels = nullptr;
    bool coverable = true;
    share.setFrameGate(
        [&](const CapturedFrame& f, const std::function<void(CapturedFrame&)>& paint) -> std::optional<CapturedFrame> {
            if (!coverable) {
                return std::nullopt;
            }
            CapturedFrame copy = f.copy();
            paint(copy);
            copy.data()[0] = 0xEE; // the mask
            maskedPixels = copy.constData();
            return copy;
        });
    share.deliverFrame(frame, 2);
    ASSERT_EQ(cyd->pushed.size(), 2u);
    EXPECT_EQ(cyd->pushed[1]->data->data(), maskedPixels);
    EXPECT_EQ(cyd->pushed[1]->data->at(0), 0xEE);

    coverable = false;
    share.deliverFrame(frame, 3);
    EXPECT_EQ(ben->pushed.size(), 2u);
    EXPECT_EQ(cyd->pushed.size(), 2u);
    EXPECT_EQ(frame.constData()[0], 0x40); // the capture's pixels are never written
}

TEST_F(HostShareTest, ALatencyMarkGoesOnACopyOfOurOwnNeverOnTheCapturesPixels)
{
    const auto ben = peer(QStringLiteral("2"));
    const CapturedFrame frame = CapturedFrame::allocate(64, 32); // pipeline-ready storage
    share.deliverFrame(frame, 1);
    EXPECT_EQ(ben->pushed[0]->data, frame.packedStorage());

    latency->setWatermarkTickId(5);
    share.deliverFrame(frame, 2);
    EXPECT_FALSE(latency->hasPendingWatermark());
    EXPECT_NE(ben->pushed[1]->data, frame.packedStorage());
    EXPECT_NE(*ben->pushed[1]->data, *frame.packedStorage()); // the mark is in the copy
    EXPECT_EQ(*frame.packedStorage(), std::vector<uint8_t>(64 * 32 * 4, 0));
}

// Masking paints on patches over the capture's pixels, and so does the latency mark painted before
// it: the mark goes on a patch in the top-left corner, is read back from there, and goes out with
// the mask's patch over pixels that are neither copied nor written.
TEST_F(HostShareTest, ALatencyMarkOnAMaskedFrameGoesOnAPatchOfItsOwnAndIsReadBackFromIt)
{
    const auto ben = peer(QStringLiteral("2"));
    const CapturedFrame frame = wrappedFrame(64, 32);
    const std::vector<uint8_t> asCaptured(frame.constData(), frame.constData() + frame.byteSize());
    share.setFrameGate(
        [](const CapturedFrame& f, const std::function<void(CapturedFrame&)>& paint) -> std::optional<CapturedFrame> {
            CapturedFrame masked = f;
            paint(masked);
            masked.detachAreas({QRect(40, 10, 10, 10)}); // the mask
            for (const auto& patch : masked.patches()) {
                if (patch.area.contains(40, 10)) {
                    std::fill(patch.data(), patch.data() + patch.pixels->size(), uint8_t{0xE2});
                }
            }
            return masked;
        });
    latency->setWatermarkTickId(0x123);
    share.deliverFrame(frame, 1);
    EXPECT_FALSE(latency->hasPendingWatermark());
    ASSERT_EQ(ben->pushed.size(), 1u);
    const auto& sent = *ben->pushed[0];
    EXPECT_EQ(sent.plane(0), frame.constData());
    EXPECT_EQ(sent.latencyMark, std::optional<uint16_t>(0x123));
    ASSERT_EQ(sent.patches.size(), 2u);
    for (const auto& patch : sent.patches) {
        const bool corner = patch.x == 0 && patch.y == 0;
        EXPECT_TRUE(corner || (patch.x == 40 && patch.y == 10)) << patch.x << "," << patch.y;
        if (corner) {
            EXPECT_EQ(vornix::stats::LatencyBarcode::read({vornix::stats::PixelLayout::bgra,
                                                           const_cast<uint8_t*>(patch.pixels->data()), patch.stride,
                                                           patch.width, patch.height}),
                      std::optional<uint16_t>(0x123));
        }
    }
    EXPECT_TRUE(std::equal(asCaptured.begin(), asCaptured.end(), frame.constData()));
}

TEST_F(HostShareTest, MotionSwitchesEveryClientToTheMotionSizeAndStillnessBackWithItsSettingsReapplied)
{
    EXPECT_EQ(HostShare::motionSize(QSize(2560, 1440)), QSize(1706, 960));
    EXPECT_EQ(HostShare::motionSize(QSize(2880, 1800)), QSize(1920, 1200));
    const auto ben = peer(QStringLiteral("2"));
    const auto cyd = peer(QStringLiteral("3"));
    share.motionStateChanged(true); // no share yet: nothing
    EXPECT_TRUE(ben->calls.isEmpty());

    ASSERT_TRUE(share.startScreenShare(std::nullopt));
    for (const auto& c : {ben, cyd}) {
        c->calls.clear();
    }
    share.motionStateChanged(true);
    share.motionStateChanged(false);
    for (const auto& c : {ben, cyd}) {
        EXPECT_EQ(c->calls, (QStringList{QStringLiteral("size 1280x720"), QStringLiteral("size 1920x1080"),
                                         QStringLiteral("reapply"), QStringLiteral("resetCounters")}));
        EXPECT_FALSE(c->isInMotionMode());
    }
}

} // namespace

// The sharing status clock: numbers follow the wall clock in ms and always grow.
TEST(SharingStatusClock, FollowsTheWallClockAndNeverGoesBack)
{
    vornix::session::SharingStatusClock clock;
    const std::int64_t t = 1'767'225'600'000;
    EXPECT_EQ(clock.next(t), t);
    EXPECT_EQ(clock.next(t), t + 1) << "three in one millisecond";
    EXPECT_EQ(clock.next(t), t + 2);
    EXPECT_EQ(clock.next(t - 60'000), t + 3) << "the date set back a minute";
    EXPECT_EQ(clock.next(t + 10), t + 10) << "follows the clock again once past";
}
