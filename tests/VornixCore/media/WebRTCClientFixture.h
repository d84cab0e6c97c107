/*
 * Builds a connected host and viewer inside one test process and records what each reports, so
 * tests can check a whole call without a signalling server. Signalling is direct calls: the
 * fixture passes the offer and answer across by hand, while each client's candidates go through
 * its RecordingDelegate straight into the other client. A test normally calls setupBoth(),
 * negotiate() and waitConnected() in that order, then reads the delegates' records. Helpers that
 * change a clock or time-out make both clients again, so they come before setupBoth(). The
 * renderer and test picture serve tests that send video.
 */
#pragma once
// Two WebRTCClients in one process wired through an in-process signalling shortcut, on loopback.
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/WebRTCClient.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "support/ManualClock.h"
#include "support/MediaTeardowns.h"
#include "support/PacketFilterSlot.h"
#include "support/TestUtil.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace vornix::media::test {

// Records what one client reports and forwards its candidates to the other side.
class RecordingDelegate : public WebRTCClientDelegate {
public:
    // Weak, so the delegate does not keep the opposite client alive: once that client is gone,
    // lock() gives null and further candidates are dropped.
    std::weak_ptr<WebRTCClient> other;
    // When false, candidates are still counted but stay on this side.
    bool forwardCandidates = true;
    std::vector<IceConnectionState> states;
    std::map<std::string, std::vector<QByteArray>> received; // by callback kind
    int channelsOpenReports = 0;
    int tossletCloseReports = 0;
    int peerCloseReports = 0;
    int bufferReports = 0;
    std::vector<stats::ConnectionTypeChange> typeChanges;
    std::vector<VideoTrackPtr> screenTracks;
    std::vector<AudioTrackPtr> audioTracks;
    int candidates = 0;
    int reduceQualityReports = 0;
    std::vector<int> captureFpsRequests;
    int iceRestartRequests = 0;
    std::vector<QString> renegotiationRequests;
    int poorConnectionReports = 0;
    std::vector<std::pair<QString, QString>> mediaErrors; // element, message

    // Looks through the whole history, not the current state: after connected and then
    // disconnected, it is true for both.
    bool sawState(IceConnectionState s) const { return std::find(states.begin(), states.end(), s) != states.end(); }

    void webRTCClientDidChangeConnectionState(WebRTCClientProtocol&, IceConnectionState s) override
    {
        states.push_back(s);
    }
    void webRTCClientDidChangeConnectionType(WebRTCClientProtocol&, const stats::ConnectionTypeChange& c) override
    {
        typeChanges.push_back(c);
    }
    void webRTCClientDidReceiveVideoTrack(WebRTCClientProtocol&, const VideoTrackPtr& t) override
    {
        // Appended, not replaced: after a restart the new connection's track is at the back and
        // the old one is still at the front.
        screenTracks.push_back(t);
    }
    void webRTCClientDidReceiveAudioTrack(WebRTCClientProtocol&, const AudioTrackPtr& t) override
    {
        audioTracks.push_back(t);
    }
    void webRTCClientDidReceiveData(WebRTCClientProtocol&, const QByteArray& d) override
    {
        received["control"].push_back(d);
    }
    void webRTCClientDidReceiveLatencyData(WebRTCClientProtocol&, const QByteArray& d) override
    {
        received["latency"].push_back(d);
    }
    void webRTCClientDidReceiveInkData(WebRTCClientProtocol&, const QByteArray& d) override
    {
        received["ink"].push_back(d);
    }
    void webRTCClientDidReceiveClickData(WebRTCClientProtocol&, const QByteArray& d) override
    {
        received["click"].push_back(d);
    }
    void webRTCClientDidReceiveTossletControl(WebRTCClientProtocol&, const QByteArray& d) override
    {
        received["tosslet-text"].push_back(d);
    }
    void webRTCClientDidReceiveTossletBinary(WebRTCClientProtocol&, const QByteArray& d) override
    {
        received["tosslet-binary"].push_back(d);
    }
    void webRTCClientTossletChannelDidClose(WebRTCClientProtocol&) override { ++tossletCloseReports; }
    void webRTCClientPeerDidCloseConnection(WebRTCClientProtocol&) override { ++peerCloseReports; }
    void webRTCClientDataChannelsDidOpen(WebRTCClientProtocol&) override { ++channelsOpenReports; }
    void webRTCClientTossletBufferAmountLow(WebRTCClientProtocol&) override { ++bufferReports; }
    void webRTCClientDidReduceQuality(WebRTCClientProtocol&) override { ++reduceQualityReports; }
    void webRTCClientDidRequestCaptureFpsChange(WebRTCClientProtocol&, int fps) override
    {
        captureFpsRequests.push_back(fps);
    }
    void webRTCClientDidRequestICERestart(WebRTCClientProtocol&) override { ++iceRestartRequests; }
    void webRTCClientDidRequestRenegotiation(WebRTCClientProtocol&, const QString& reason) override
    {
        renegotiationRequests.push_back(reason);
    }
    void webRTCClientDidDetectPoorConnection(WebRTCClientProtocol&) override { ++poorConnectionReports; }
    void webRTCClientDidReportMediaError(WebRTCClientProtocol&, const QString& element, const QString& message) override
    {
        mediaErrors.emplace_back(element, message);
    }
    void webRTCClientDidGenerateCandidate(WebRTCClientProtocol&, const IceCandidate& c) override
    {
        // Counted before the check below, so the number covers candidates that were not forwarded
        // too.
        ++candidates;
        if (auto o = other.lock(); o && forwardCandidates) {
            o->addCandidate(c);
        }
    }
};

// Counts decoded frames and remembers their size (render thread).
class CountingRenderer : public VideoRenderer {
public:
    void renderFrame(const PixelBuffer& frame) override
    {
        // Frames are written here while the test's thread polls count(), so both take the lock.
        std::lock_guard lock(mutex);
        ++frames;
        width = frame.width;
        height = frame.height;
    }
    int count() const
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    // Mutable so that the const count() can lock it. It is public because a test that reads width
    // and height must hold it, to get both from the same frame.
    mutable std::mutex mutex;
    int frames = 0;
    int width = 0;
    int height = 0;
};

// Connections on loopback only.
inline ConnectionOptions loopbackOptions(int livenessTimeoutMs = NetworkOptions{}.livenessTimeoutMs)
{
    ConnectionOptions options;
    options.network.localAddresses = {"127.0.0.1"};
    options.network.livenessTimeoutMs = livenessTimeoutMs;
    return options;
}

// The helpers below use ASSERT macros, which return only from the helper they stand in: after a
// failed step the test body runs on unless it checks for itself.
class ClientPairTest : public ::testing::Test {
protected:
    // Some tests call this again after closing a pair. The new delegates then start with empty
    // records, so a connected state from the previous round cannot satisfy waitConnected().
    void SetUp() override
    {
        hostDelegate = std::make_shared<RecordingDelegate>();
        viewerDelegate = std::make_shared<RecordingDelegate>();
        // Must come after the delegates exist, since makeClients() writes through both pointers.
        makeClients();
    }

    // What both clients are made with: loopback, the fixture's liveness time-out, and the two
    // packet filters a test models its network in.
    ConnectionOptions clientOptions() const
    {
        ConnectionOptions options = loopbackOptions(livenessTimeoutMs);
        // Both clients get the same two slots, so one rule set on a slot applies to host and
        // viewer alike, and it stays in force when the clients are made again.
        options.network.outgoing = outgoing;
        options.network.incoming = incoming;
        return options;
    }

    // Makes both clients again with a peer silent for `ms` counting as gone (before setting them up).
    void useLivenessTimeout(int ms)
    {
        // Stored first, because makeClients() reads it through clientOptions().
        livenessTimeoutMs = ms;
        makeClients();
    }

    void TearDown() override
    {
        // A test may already have reset its clients, so either pointer can be null here.
        if (host) {
            host->close();
        }
        if (viewer) {
            viewer->close();
        }
        // The fixture's own references go before the wait, so that what the clients' release hands
        // to the teardown thread can be waited for as well.
        host.reset();
        viewer.reset();
        EXPECT_TRUE(vornix::test::waitForMediaTeardowns(15000));
    }

    // The host is set up with true and the viewer with false. Only the host's side brings the line
    // layout, so the first offer has to come from it.
    void setupBoth(const std::vector<IceServer>& servers = {}, bool forceRelay = false)
    {
        host->setup(true, servers, forceRelay);
        viewer->setup(false, servers, forceRelay);
        ASSERT_TRUE(host->peerConnection());
        ASSERT_TRUE(viewer->peerConnection());
    }

    // Offer, answer and both descriptions through the client operations.
    void negotiate()
    {
        // Each step needs the result of the one before. Waiting keeps the event loop running, so
        // candidates may reach the viewer before its remote description is set; the viewer holds
        // them until then.
        auto offer = QCoro::waitFor(host->createOffer());
        ASSERT_TRUE(offer.has_value());
        ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(*offer)));
        auto answer = QCoro::waitFor(viewer->createAnswer());
        ASSERT_TRUE(answer.has_value());
        ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));
    }

    // Three waits in a row, each with its own 20 seconds. The first two read the delegates'
    // history, so with the same delegates they pass at once after a restart, and only the control
    // channel check still tells something.
    void waitConnected()
    {
        ASSERT_TRUE(
            vornix::test::waitUntil([&] { return hostDelegate->sawState(IceConnectionState::connected); }, 20000));
        ASSERT_TRUE(
            vornix::test::waitUntil([&] { return viewerDelegate->sawState(IceConnectionState::connected); }, 20000));
        ASSERT_TRUE(vornix::test::waitUntil(
            [&] { return host->controlChannelReady() && viewer->controlChannelReady(); }, 20000));
    }

    // Puts the host client on a clock the test moves by hand (its statistics poll among others);
    // call before setting the clients up.
    void useManualHostClock()
    {
        // Only the host moves to hostClock; the viewer stays on the system clock.
        manualHostClock = true;
        makeClients();
    }

    // Replaces both clients but keeps the delegates, whose earlier records therefore remain. The
    // old clients are dropped without close(), which is why this runs before they are set up.
    void makeClients()
    {
        ConnectionOptions hostOptions = clientOptions();
        // Only the host takes the test's audio endpoints; the viewer keeps the default.
        hostOptions.audio = hostAudio;
        host = std::make_shared<WebRTCClient>(
            manualHostClock ? static_cast<platform::Clock&>(hostClock) : platform::Clock::system(), hostOptions);
        viewer = std::make_shared<WebRTCClient>(platform::Clock::system(), clientOptions());
        host->setPeerId(peer::PeerID("viewer-user"));
        viewer->setPeerId(peer::PeerID("host-user"));
        // Linked anew each time, as the weak pointers would otherwise still refer to the replaced
        // clients.
        hostDelegate->other = viewer;
        viewerDelegate->other = host;
        host->setDelegate(hostDelegate);
        viewer->setDelegate(viewerDelegate);
    }

    // Set before SetUp (a fixture's constructor) or through useLivenessTimeout().
    int livenessTimeoutMs = NetworkOptions{}.livenessTimeoutMs;
    bool manualHostClock = false;
    std::shared_ptr<AudioEndpoints> hostAudio; // null: the voice path
    // The network between the clients: everything passes until a test gives a rule.
    std::shared_ptr<vornix::test::PacketFilterSlot> outgoing = std::make_shared<vornix::test::PacketFilterSlot>();
    std::shared_ptr<vornix::test::PacketFilterSlot> incoming = std::make_shared<vornix::test::PacketFilterSlot>();
    // Members are destroyed in reverse order of declaration, so this has to stay above host and
    // viewer.
    vornix::platform::ManualClock hostClock; // outlives the clients
    std::shared_ptr<WebRTCClient> host;
    std::shared_ptr<WebRTCClient> viewer;
    std::shared_ptr<RecordingDelegate> hostDelegate;
    std::shared_ptr<RecordingDelegate> viewerDelegate;
};

// A 1920x1080 test picture whose luma carries the frame number.
inline std::shared_ptr<const PixelBuffer> testPicture(int n, int width = 1920, int height = 1080)
{
    auto frame = std::make_shared<PixelBuffer>(PixelBuffer::allocate(PixelFormat::I420, width, height));
    std::uint8_t* y = frame->mutablePlane(0);
    for (int row = 0; row < height; ++row) {
        // Rows start a stride apart, which may be more than the width, and only the visible bytes
        // are set. Frame 1 has luma 7 in row 0 and (7 + 250) & 0xff = 1 in row 250. Each frame
        // shifts the pattern by 7 levels, so consecutive pictures differ, and it repeats after 256
        // frames. The chroma planes are not written here.
        std::memset(y + std::size_t(row) * std::size_t(frame->strides[0]), (n * 7 + row) & 0xff, std::size_t(width));
    }
    return frame;
}

} // namespace vornix::media::test
