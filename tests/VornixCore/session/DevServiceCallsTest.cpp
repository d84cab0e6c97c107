// Two session controllers signed in as the two demo accounts of the development service, on
// loopback: presence both ways, placing, ringing, answering, declining with a message, cancelling,
// the 35 s time-out with its missed call, the automated-run auto-call, the clipboard and
// remote-control requests over a real call, and a second call that starts clean.
#include "DevServiceUsers.h"

#include "VornixCore/collaboration/ClipboardChannel.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/media/DataChannel.h"
#include "VornixCore/media/WebRTCClient.h"
#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/session/ConnectionEvents.h"
#include "VornixCore/session/InCallActions.h"
#include "VornixCore/session/PeerMessagePace.h"
#include "VornixCore/stats/ICEPolicy.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "tools/devserver/lib/SignalingEndpoint.h"

#include <gst/gst.h>
#include <gst/gsttracer.h>

#include <QCoreApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>

#include <cstring>
#include <mutex>
#include <set>

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::callflow::CallState;
using vornix::callflow::Friend;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;
using vornix::test::waitUntil;

namespace {

TEST_F(DevServiceCalls, BothSeeEachOtherAndACallRingsIsAnsweredAndEnds)
{
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    EXPECT_TRUE(waitUntil([&] { return ada->controller->turnCredentials().has_value(); }, 60000));

    ASSERT_NO_FATAL_FAILURE(adaCallsBen());
    EXPECT_EQ(ada->state(), CallState::inviting(ben->id()));
    // Named as Ben's contact list names her, not as her invitation does.
    EXPECT_EQ(ben->state(), CallState::ringing(ada->id(), QStringLiteral("Ada")));
    EXPECT_EQ(ada->sounds.events, QStringList{QStringLiteral("play vornix-ring.wav 0.3 loop")});
    EXPECT_EQ(ben->sounds.events, QStringList{QStringLiteral("play vornix-ring.wav 0.6 loop")});

    ben->controller->acceptIncomingCall();
    EXPECT_EQ(ben->sounds.playing, 0);
    ASSERT_TRUE(waitUntil([&] { return !ada->negotiation.calls.isEmpty(); }, 60000));
    EXPECT_EQ(ada->negotiation.calls, QStringList{QStringLiteral("setupOfferingPeer %1 start").arg(ben->id())});
    EXPECT_EQ(ada->state(), CallState::connecting());
    EXPECT_EQ(ada->sounds.playing, 0);
    EXPECT_EQ(ada->controller->currentCallPeerIds(), std::set<QString>{ben->id()});

    LogCapture capture;
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_TRUE(ada->state().isIdle());
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=user_button_hangup")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")));
    EXPECT_FALSE(ben->controller->missedCallTracker().current());
}

// Real peer connections on loopback: the caller offers, the callee answers, candidates travel
// through the service; hanging up runs the teardown on both sides and each uploads its metrics.
TEST_F(DevServiceCalls, ARealCallConnectsAndAHangUpTearsDownBothSidesWhichUploadTheirMetrics)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    const auto adaSession = ada->controller->peerStore().session(ben->id());
    const auto benSession = ben->controller->peerStore().session(ada->id());
    ASSERT_TRUE(adaSession && benSession);
    EXPECT_TRUE(adaSession->isHost());
    EXPECT_FALSE(benSession->isHost());

    LogCapture capture;
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_EQ(ada->controller->peerStore().count(), 0);
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    EXPECT_EQ(ben->controller->peerStore().count(), 0);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=user_button_hangup")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] sessionMetric peer=") + ben->id()));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] sessionMetric peer=") + ada->id()));
    ASSERT_TRUE(waitUntil([&] { return server->store().sessionMetrics().size() == 2; }, 60000));
    QStringList reported;
    for (const auto& row : server->store().sessionMetrics()) {
        const auto text = [&](const char* key) {
            const auto& v = row.at(key);
            return QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump());
        };
        reported << text("user_id") + QStringLiteral(">") + text("peer_id");
    }
    reported.sort();
    EXPECT_EQ(reported,
              (QStringList{ada->id() + QStringLiteral(">") + ben->id(), ben->id() + QStringLiteral(">") + ada->id()}));
    clock.runDue(); // the teardowns' later turns
    EXPECT_FALSE(ada->controller->isEndingSession());
    EXPECT_FALSE(ben->controller->isEndingSession());
}

// One side hangs up over a real call but its call-end never arrives: the other side sees the
// peer close the connection and, once the short grace for a late call-end is over, ends the call
// itself. The call clock only moves by that grace, far short of the 30 s disconnection timer.
// Either side may be the one that leaves: the host (its peer answers on the connection) or the
// viewer.
TEST_F(DevServiceCalls, APeerThatLeavesWithItsCallEndLostEndsTheCallByClosingItsConnection)
{
    for (const bool hostLeaves : {true, false}) {
        SCOPED_TRACE(hostLeaves ? "the host leaves" : "the viewer leaves");
        if (!hostLeaves) {
            TearDown();
            SetUp();
        }
        ASSERT_NO_FATAL_FAILURE(connectRealCall());
        User& leaver = hostLeaves ? *ada : *ben;
        User& stayer = hostLeaves ? *ben : *ada;
        const QString leaverId = leaver.id();
        vornix::devserver::signalingHub(*server)->setLostRelays([leaverId](const QString& sender, const QString& type) {
            return sender == leaverId && type == QLatin1String("call-end");
        });

        LogCapture capture;
        leaver.controller->endSession(QStringLiteral("user_button_hangup"));
        EXPECT_TRUE(leaver.state().isIdle());
        const QString closedLine = QStringLiteral("[Session] peer %1 closed its connection").arg(leaverId);
        ASSERT_TRUE(waitUntil(
            [&] {
                clock.runDue();
                return capture.contains(closedLine);
            },
            60000))
            << capture.dump().toStdString();
        EXPECT_EQ(stayer.state().kind(), CallState::Kind::connected) << "the grace for a late call-end runs";

        clock.advance(ConnectionEvents::peerClosedGrace);
        EXPECT_TRUE(stayer.state().isIdle()) << capture.dump().toStdString();
        EXPECT_EQ(stayer.controller->peerStore().count(), 0);
        EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=peer_ended_webrtc_closed")));
        EXPECT_TRUE(notLogged(capture, QStringLiteral("Disconnect timeout")));
        EXPECT_TRUE(notLogged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")));
        EXPECT_LT(ConnectionEvents::peerClosedGrace, vornix::stats::ICELifecyclePolicy::killDelay);
        clock.runDue();
        vornix::devserver::signalingHub(*server)->setLostRelays({});
    }
}

// Ben accepts and hangs up at once, before any connection exists. Ada leaves the call on his word
// without her call clock moving (her 30 s connection timers never fire): on his call-end, or, when
// that is lost on the way, on the call-end he sends again when her offer reaches him after he left.
TEST_F(DevServiceCalls, ACalleeThatHangsUpAtOnceEndsTheCallersCallEvenWhenItsCallEndIsLost)
{
    for (const bool loseFirst : {false, true}) {
        SCOPED_TRACE(loseFirst ? "his first call-end lost" : "his call-end arrives");
        if (loseFirst) {
            TearDown();
            SetUp();
        }
        vornix::media::WebRTCClient::installAsDefaultMaker();
        ASSERT_NO_FATAL_FAILURE(signInBoth({}, {}, true));
        const QString benId = ben->id();
        auto lost = std::make_shared<int>(0);
        vornix::devserver::signalingHub(*server)->setLostRelays(
            [benId, lost, loseFirst](const QString& sender, const QString& type) {
                const bool drop = loseFirst && *lost == 0 && sender == benId && type == QLatin1String("call-end");
                *lost += drop ? 1 : 0;
                return drop;
            });
        ASSERT_NO_FATAL_FAILURE(adaCallsBen());

        LogCapture capture;
        ben->controller->acceptIncomingCall();
        ben->controller->endSession(QStringLiteral("user_cancel_invite"));
        EXPECT_TRUE(ben->state().isIdle());
        ASSERT_TRUE(waitUntil([&] { return ada->state().isIdle(); }, 60000)) << capture.dump().toStdString();
        EXPECT_EQ(*lost, loseFirst ? 1 : 0);
        EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")))
            << capture.dump().toStdString();
        EXPECT_EQ(capture.contains(QStringLiteral("its call-end was lost; sending it again")), loseFirst);
        EXPECT_TRUE(notLogged(capture, QStringLiteral("connect_timeout")));
        EXPECT_EQ(ada->controller->peerStore().count(), 0);
        clock.runDue();
        vornix::devserver::signalingHub(*server)->setLostRelays({});
    }
}

// The SCTP encoders of the process's connections, seen as webrtcbin makes them (a tracer hook,
// installed once before the first connection) and forgotten as they go.
struct SctpEncoders {
    std::mutex lock;
    std::set<GstElement*> live;

    static SctpEncoders& shared()
    {
        static SctpEncoders encoders;
        return encoders;
    }
    static void watch()
    {
        struct Tracer {
            GstTracer parent;
        };
        struct TracerClass {
            GstTracerClass parent;
        };
        static std::once_flag once;
        std::call_once(once, [] {
            ASSERT_TRUE(vornix::media::gst::initialize()); // hooks set before it would be dropped
            const GType type = g_type_register_static_simple(
                GST_TYPE_TRACER, "VornixTestSctpTracer", sizeof(TracerClass), nullptr, sizeof(Tracer),
                reinterpret_cast<GInstanceInitFunc>(+[](GTypeInstance* instance, gpointer) {
                    gst_tracing_register_hook(reinterpret_cast<GstTracer*>(instance), "element-new",
                                              G_CALLBACK(+[](GObject*, GstClockTime, GstElement* element) {
                                                  GstElementFactory* f = gst_element_get_factory(element);
                                                  if (!f || std::strcmp(GST_OBJECT_NAME(f), "sctpenc") != 0) {
                                                      return;
                                                  }
                                                  std::lock_guard guard(shared().lock);
                                                  shared().live.insert(element);
                                                  g_object_weak_ref(
                                                      G_OBJECT(element),
                                                      +[](gpointer, GObject* gone) {
                                                          std::lock_guard g(shared().lock);
                                                          shared().live.erase(reinterpret_cast<GstElement*>(gone));
                                                      },
                                                      nullptr);
                                              }));
                }),
                GTypeFlags(0));
            gst_object_ref_sink(g_object_new(type, nullptr)); // the hook list keeps it
        });
    }
    // Each live encoder fails as it does once its association is lost: its next send cannot be
    // written. Returns how many there were.
    static int failAll()
    {
        std::vector<GstElement*> held;
        {
            std::lock_guard guard(shared().lock);
            for (GstElement* e : shared().live) {
                held.push_back(GST_ELEMENT(gst_object_ref(e)));
            }
        }
        for (GstElement* e : held) {
            GError* error =
                g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_WRITE, "Could not write to resource.");
            gst_element_post_message(e, gst_message_new_error(GST_OBJECT(e), error, "Failed to send data"));
            g_error_free(error);
            gst_object_unref(e);
        }
        return int(held.size());
    }
};

// A call whose channels' association is lost (SCTP gives up on the peer or takes its abort: the
// channels can carry nothing more, and webrtcbin cannot open channels on that association again)
// gets them back: the host makes the connection again, the whole set of channels opens on it, and
// the call goes on; the loss is asked to be mended once per connection.
TEST_F(DevServiceCalls, ChannelsLostWithTheirAssociationOpenAgainOnAConnectionTheHostMakesAfresh)
{
    SctpEncoders::watch();
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    const auto before = ben->controller->peerStore().session(ada->id())->client();
    const auto hostBefore = ada->controller->peerStore().session(ben->id())->client();
    LogCapture capture;
    ASSERT_EQ(SctpEncoders::failAll(), 2) << "one association each side";
    ASSERT_TRUE(waitUntil(
        [&] { return capture.count(QStringLiteral("[WebRTC] data channels lost with their transport")) == 2; }, 30000))
        << capture.dump().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return capture.contains(QStringLiteral("[Session] Renegotiation requested: data_channels_lost")); },
        30000));
    clock.advance(ConnectionEvents::renegotiationDebounce);
    ASSERT_TRUE(benTookAFreshConnection(before)) << capture.dump().toStdString();
    EXPECT_TRUE(logged(
        capture, QStringLiteral("[Session] re-creating the connection to %1 (data_channels_lost)").arg(ben->id())));
    EXPECT_NE(ada->controller->peerStore().session(ben->id())->client(), hostBefore);
    ASSERT_NO_FATAL_FAILURE(expectTheCallGoesOn());
    EXPECT_TRUE(notLogged(capture, QStringLiteral("its part of the call ends"))) << capture.dump().toStdString();
    EXPECT_EQ(capture.count(QStringLiteral("[WebRTC] data channels lost with their transport")), 2);

    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    clock.runDue();
}

// The host re-makes a running connection (its peer sees it closed): the fresh offer replaces the
// closed connection within the grace and the call goes on, also when a busy host's offer is slow to
// come (whether the old transport gives up meanwhile is the policy's table's case).
TEST_F(DevServiceCalls, AConnectionTheHostMakesAgainKeepsTheCallThoughItsPeerSawTheOldOneClose)
{
    for (const bool offerSlow : {false, true}) {
        SCOPED_TRACE(offerSlow ? "the offer is slow" : "the offer comes at once");
        if (offerSlow) {
            TearDown();
            SetUp();
        }
        ASSERT_NO_FATAL_FAILURE(connectRealCall());
        const auto before = ben->controller->peerStore().session(ada->id())->client();
        LogCapture capture;
        auto* hub = vornix::devserver::signalingHub(*server);
        const QString adaId = ada->id();
        if (offerSlow) {
            hub->setHeldRelays([adaId](const QString& sender, const QString& type) {
                return sender == adaId && type == QLatin1String("offer");
            });
        }
        // The host's connection asks to be made again, as one does that cannot go on as it is.
        const auto hostBefore = ada->controller->peerStore().session(ben->id())->client();
        hostBefore->delegate().lock()->webRTCClientDidRequestRenegotiation(*hostBefore, QStringLiteral("layout"));
        clock.advance(ConnectionEvents::renegotiationDebounce);
        if (offerSlow) {
            ASSERT_TRUE(waitUntil(
                [&] {
                    return hub->heldRelayCount() > 0
                           && capture.contains(QStringLiteral("[Session] peer %1 closed its connection").arg(adaId));
                },
                60000))
                << capture.dump().toStdString();
            EXPECT_EQ(ben->state().kind(), CallState::Kind::connected) << capture.dump().toStdString();
            hub->setHeldRelays({});
            hub->releaseHeldRelays();
        }
        ASSERT_TRUE(benTookAFreshConnection(before)) << capture.dump().toStdString();
        ASSERT_NO_FATAL_FAILURE(expectTheCallGoesOn());
        EXPECT_TRUE(notLogged(capture, QStringLiteral("its part of the call ends"))) << capture.dump().toStdString();

        ada->controller->endSession(QStringLiteral("user_button_hangup"));
        ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
        EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")));
        clock.runDue();
    }
}

// A second set-up to the callee once the first offer is out (an accept and an announcement of the
// same peer both asked for one): it is dropped, the callee answers the one offer it got, and the
// call connects over the first connection. Replacing it would put the answer to the first offer
// onto the new connection and fail the call when the second answer came.
TEST_F(DevServiceCalls, ASecondSetUpAfterTheOfferWentOutIsDroppedAndTheCallConnectsOnTheFirst)
{
    // The fixture's tear-down restores the maker, once it has waited for the real pipelines to stop.
    vornix::media::WebRTCClient::installAsDefaultMaker();
    ASSERT_NO_FATAL_FAILURE(signInBoth({}, {}, true));
    ASSERT_NO_FATAL_FAILURE(adaCallsBen());
    LogCapture capture;
    ben->controller->acceptIncomingCall();
    ASSERT_TRUE(waitUntil(
        [&] { return capture.contains(QStringLiteral("[Session] setupOfferingPeer offer sent to ") + ben->id()); },
        60000));
    const auto first = ada->controller->peerStore().session(ben->id())->client();

    // The call flow asks for the callee's connection once more, as it does when an added peer accepts.
    ada->controller->callFlow().delegate().lock()->callFlowShouldSetupWebRTCForAddedPeer(ben->id(), std::nullopt);
    const auto channelsOpen = [&](User& user, const QString& peer) {
        const auto session = user.controller->peerStore().session(peer);
        return session && session->client()->controlChannelReady() && session->client()->latencyChannelReady();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.runDue();
            return ada->state().kind() == CallState::Kind::connected
                   && ben->state().kind() == CallState::Kind::connected && channelsOpen(*ada, ben->id())
                   && channelsOpen(*ben, ada->id());
        },
        60000))
        << capture.dump().toStdString();
    EXPECT_EQ(ada->controller->peerStore().session(ben->id())->client(), first);
    EXPECT_TRUE(logged(capture, QStringLiteral("[Session] setupOfferingPeer %1 dropped").arg(ben->id())));
    EXPECT_EQ(capture.count(QStringLiteral("[Session] setupAnsweringPeer answer sent to ")), 1);
    EXPECT_EQ(capture.count(QStringLiteral("[Session] SDP failure")), 0);

    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] callEnded reason=remote_peer_ended")));
    clock.runDue();
    // No connection of the call closed before its end: each side's report has its one open edge.
    EXPECT_EQ(capture.count(QStringLiteral("[Session] edge telemetry — 1 row(s) for call")), 2)
        << capture.dump().toStdString();
}

// The camera over a real call: Ada previews, then goes live; Ben's side hears the prompt, opens its
// preview with Ada's camera in it and receives her frames; Ada's camera off covers her tile there,
// and on again brings the prompt back without a second track.
TEST_F(DevServiceCalls, AWebcamGoesLiveReachesThePeerAndTurnsOffAndOnAgain)
{
    // From the start: the peer's webcam track may be announced while the call connects.
    LogCapture capture;
    ASSERT_NO_FATAL_FAILURE(connectRealCall());

    ada->controller->toggleWebcam();
    ASSERT_EQ(ada->controller->webcamState(), WebcamState::previewing);
    ASSERT_TRUE(ada->panel());
    ada->controller->activateWebcam();
    EXPECT_EQ(ada->controller->webcamState(), WebcamState::live);
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.runDue();
            return ben->panel() && !ben->panel()->remoteTracks.empty();
        },
        60000))
        << capture.dump().toStdString();
    EXPECT_EQ(ben->controller->webcamState(), WebcamState::previewing) << "Ben's side opened its preview";
    EXPECT_TRUE(ben->panel()->calls.contains("preview"));
    EXPECT_TRUE(ben->panel()->calls.contains("setRemoteTrack 1")) << ben->panel()->calls.join(" | ").toStdString();
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] webcamTrackReceived")));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] webcamPromptApplied peerId=") + ada->id()));

    // Ada's camera frames arrive on Ben's side.
    auto frames = std::dynamic_pointer_cast<vornix::media::FrameVideoTrack>(ben->panel()->remoteTracks.back());
    ASSERT_TRUE(frames);
    auto counter = std::make_shared<CountingRenderer>();
    frames->addRenderer(counter);
    ASSERT_TRUE(waitUntil([&] { return counter->frames.load() >= 3; }, 60000));

    // Off: Ben's tile of Ada is covered on a later turn.
    ada->controller->toggleWebcam();
    EXPECT_EQ(ada->controller->webcamState(), WebcamState::off);
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.runDue();
            return ben->panel() && ben->panel()->calls.contains("removeRemote");
        },
        60000));
    const auto benSeesAda = ben->controller->peerStore().session(ada->id());
    ASSERT_TRUE(benSeesAda);
    EXPECT_FALSE(benSeesAda->cameraOn);

    // On again: the prompt comes back and Ben's side marks the camera on.
    ada->controller->toggleWebcam();
    EXPECT_EQ(ada->controller->webcamState(), WebcamState::live);
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.runDue();
            return benSeesAda->cameraOn;
        },
        60000));
    EXPECT_EQ(ben->controller->webcamState(), WebcamState::previewing) << "a prompt never turns Ben's camera on";

    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    clock.runDue();
    EXPECT_EQ(ada->controller->webcamState(), WebcamState::off);
    EXPECT_EQ(ada->panel(), nullptr);
    EXPECT_EQ(ben->panel(), nullptr);
}

// Over a real call: a control ping is answered on the latency channel's own thread, so its pong
// comes back while both sides' main thread is blocked; a file-transfer message marks the feature.
TEST_F(DevServiceCalls, PingsAreAnsweredOffTheMainThreadAndTransfersMarkTheirFeature)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    const auto benSession = ben->controller->peerStore().session(ada->id());
    ASSERT_TRUE(benSession);
    const auto& benLatency = ben->controller->latencyMeasurement();
    LogCapture capture;

    // Ben's next ping (its measurement hands out one every two seconds).
    std::optional<QByteArray> ping;
    ASSERT_TRUE(waitUntil([&] { return (ping = benLatency->createControlPing()).has_value(); }, 60000));
    benSession->client()->sendLatencyData(*ping);
    // No event loop runs while this waits: the main thread is busy for the whole round trip.
    EXPECT_TRUE(capture.waitFor(QStringLiteral("[Session] Control RTT: "), 30000)) << capture.dump().toStdString();

    EXPECT_EQ(ada->controller->featureFlags() & InCallActions::tossletFeature, 0);
    // The file channel opens on its own time, after the call connects: send once both ends have it.
    const auto tossletOpen = [](const vornix::callflow::PeerSessionPtr& session) {
        const auto* client = dynamic_cast<const vornix::media::WebRTCClient*>(session->client().get());
        const auto channel = client ? client->channel("tosslet") : nullptr;
        return channel && channel->state() == vornix::media::DataChannelState::Open;
    };
    const auto adaSession = ada->controller->peerStore().session(ben->id());
    ASSERT_TRUE(adaSession);
    ASSERT_TRUE(waitUntil([&] { return tossletOpen(adaSession) && tossletOpen(benSession); }, 60000));
    const QByteArray offer = R"({"type":"cancel","transferId":"t-1"})";
    benSession->client()->sendTossletControlData(offer);
    ASSERT_TRUE(
        waitUntil([&] { return (ada->controller->featureFlags() & InCallActions::tossletFeature) != 0; }, 60000))
        << capture.dump().toStdString();
    EXPECT_EQ(capture.count(QStringLiteral("[Tosslet] Received control message (%1 bytes)").arg(offer.size())), 1);
    EXPECT_EQ(ben->controller->featureFlags() & InCallActions::tossletFeature, 0) << "only the receiver";
}

// The clipboard over a real call: the viewer that controls the host asks for the host's
// clipboard and pastes its own; the host answers only while it shares to a granted viewer.
TEST_F(DevServiceCalls, ClipboardContentTravelsBothWaysOnlyWhileTheViewerControlsTheHost)
{
    vornix::collaboration::ClipboardChannel::install();
    struct Restore {
        ~Restore() { vornix::media::WebRTCClient::setClipboardRouter(nullptr); }
    } restore;
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    const auto adaSession = ada->controller->peerStore().session(ben->id());
    const auto benSession = ben->controller->peerStore().session(ada->id());
    ASSERT_TRUE(adaSession && benSession);
    const auto clipboardOpen = [](const vornix::callflow::PeerSessionPtr& session) {
        const auto* client = dynamic_cast<const vornix::media::WebRTCClient*>(session->client().get());
        const auto channel = client ? client->channel("clipboard") : nullptr;
        return channel && channel->state() == vornix::media::DataChannelState::Open;
    };
    ASSERT_TRUE(waitUntil([&] { return clipboardOpen(adaSession) && clipboardOpen(benSession); }, 60000));

    // Ada shares and has granted Ben control; Ben controls her screen.
    ASSERT_TRUE(ada->controller->startScreenShare());
    adaSession->incomingControl = vornix::callflow::IncomingControl::granted;
    benSession->viewerControl = vornix::callflow::ViewerControlPhase::controlling;
    LogCapture capture;

    ada->clipboard->userCopies(QStringLiteral("copied on the host"));
    ben->controller->requestHostClipboard(ada->id());
    clock.advance(vornix::collaboration::ClipboardExchange::requestDelay);
    ASSERT_TRUE(waitUntil([&] { return ben->clipboard->m_text == QStringLiteral("copied on the host"); }, 60000))
        << capture.dump().toStdString();
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] clipboardSent peerId=") + ben->id()));

    ben->clipboard->userCopies(QStringLiteral("pasted by the viewer"));
    ben->controller->sendViewerClipboardToHost(ada->id());
    ASSERT_TRUE(waitUntil([&] { return ada->clipboard->m_text == QStringLiteral("pasted by the viewer"); }, 60000))
        << capture.dump().toStdString();
    EXPECT_EQ(ada->controller->featureFlags() & vornix::collaboration::ClipboardExchange::clipboardFeatureBit,
              vornix::collaboration::ClipboardExchange::clipboardFeatureBit);

    // A picture travels with its text, pixel for pixel.
    QImage picture(160, 120, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb(x, y * 2, (x + y) % 256));
        }
    }
    // Each side writes a peer's content at most twice a second: the next copies come later.
    const double paced =
        vornix::session::PeerMessagePace::ruleOf(vornix::session::PeerMessagePace::Kind::clipboardContent).interval;
    clock.advance(paced);
    ada->clipboard->userCopies(QStringLiteral("with a picture"), picture);
    ben->controller->requestHostClipboard(ada->id());
    clock.advance(vornix::collaboration::ClipboardExchange::requestDelay);
    ASSERT_TRUE(waitUntil([&] { return ben->clipboard->m_text == QStringLiteral("with a picture"); }, 60000))
        << capture.dump().toStdString();
    ASSERT_TRUE(ben->clipboard->m_image);
    EXPECT_EQ(ben->clipboard->m_image->convertToFormat(QImage::Format_RGB32), picture);

    // A picture larger than the connection's messages is left out; its text still goes.
    const qint64 limit = benSession->client()->remoteMaxMessageSize();
    QImage noise(720, 720, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            noise.setPixel(x, y, random.generate());
        }
    }
    ASSERT_GT(qint64(noise.sizeInBytes()), limit);
    clock.advance(paced);
    ben->clipboard->userCopies(QStringLiteral("too large a picture"), noise);
    ben->controller->sendViewerClipboardToHost(ada->id());
    ASSERT_TRUE(waitUntil([&] { return ada->clipboard->m_text == QStringLiteral("too large a picture"); }, 60000))
        << capture.dump().toStdString();
    EXPECT_FALSE(ada->clipboard->m_image);
    EXPECT_TRUE(
        logged(capture,
               QStringLiteral("[Session] clipboard image left out to fit %1 bytes for %2").arg(limit).arg(ada->id())));

    // Control taken back: the host refuses the next request and its clipboard stays there.
    adaSession->incomingControl = vornix::callflow::IncomingControl::none;
    const int benWrites = ben->clipboard->writes;
    ada->clipboard->userCopies(QStringLiteral("not for the viewer"));
    ben->controller->requestHostClipboard(ada->id());
    clock.advance(vornix::collaboration::ClipboardExchange::requestDelay);
    ASSERT_TRUE(waitUntil(
        [&] { return capture.contains(QStringLiteral("[E2E] clipboardRequestRefused peer=") + ben->id()); }, 60000));
    EXPECT_EQ(ben->clipboard->writes, benWrites);
    EXPECT_EQ(ben->clipboard->m_text, QStringLiteral("too large a picture"));

    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    clock.runDue();
}

// Remote control asked over a real call: the viewer's request reaches the sharing host on the
// control channel, the host grants its contact and answers, the viewer waits with a notice until
// the host's display takes injected input, and the viewer's release ends the host's grant.
TEST_F(DevServiceCalls, TheViewerAsksForControlTheHostGrantsItsContactAndTheViewerWaitsForInjection)
{
    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    const auto adaSession = ada->controller->peerStore().session(ben->id());
    const auto benSession = ben->controller->peerStore().session(ada->id());
    ASSERT_TRUE(adaSession && benSession);

    ASSERT_TRUE(ada->controller->startScreenShare());
    LogCapture capture;
    ben->controller->applyViewerControl(vornix::collaboration::viewercontrol::TakeControl{}, ada->id());
    EXPECT_EQ(benSession->viewerControl, vornix::callflow::ViewerControlPhase::requested);
    ASSERT_TRUE(waitUntil(
        [&] { return benSession->viewerControl == vornix::callflow::ViewerControlPhase::controlling; }, 60000))
        << capture.dump().toStdString();
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlGranted peer=") + ben->id()));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlStateReceived state=granted peer=") + ada->id()));
    EXPECT_EQ(ada->controller->peersControllingMe().size(), 1u);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] accessibilityPromptShown")));
    ASSERT_TRUE(waitUntil([&] { return !ben->viewers.notices.isEmpty(); }, 60000));
    EXPECT_EQ(ben->viewers.notices.first(), QStringLiteral("Waiting for Ada to turn on Accessibility\u2026"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlPermissionNotice allowed=false")));

    // The host's display takes input now: the next check tells the viewer.
    ada->injectionWorks = true;
    clock.advance(1.0);
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] accessibilityGranted")));
    ASSERT_TRUE(waitUntil([&] { return ben->viewers.notices.size() == 2; }, 60000));
    EXPECT_EQ(ben->viewers.notices.last(), QStringLiteral("You can control Ada\u2019s screen now"));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlPermissionNotice allowed=true")));

    // The viewer lets go: the host's grant ends.
    ben->controller->applyViewerControl(vornix::collaboration::viewercontrol::Stop{}, ada->id());
    ASSERT_TRUE(waitUntil([&] { return ada->controller->peersControllingMe().empty(); }, 60000));
    EXPECT_TRUE(logged(capture, QStringLiteral("[E2E] controlRevoked peer=") + ben->id()));

    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    clock.runDue();
}

// Two calls in a row over real connections: what the first call's channels counted and held goes
// with it, and its end takes its consent cards down once, so the second call's first input event is
// again number 1 and nothing the viewer sent in the first is still waiting.
TEST_F(DevServiceCalls, TheNextCallStartsWithNothingOfTheLastCallsChannels)
{
    using vornix::collaboration::InputEvent;
    const auto benToAda = [&] { return ben->controller->peerStore().session(ada->id()); };
    const auto grantBen = [&] {
        ASSERT_TRUE(ada->controller->startScreenShare());
        const auto session = benToAda();
        ASSERT_TRUE(session);
        ben->controller->applyViewerControl(vornix::collaboration::viewercontrol::TakeControl{}, ada->id());
        ASSERT_TRUE(waitUntil(
            [&] { return session->viewerControl == vornix::callflow::ViewerControlPhase::controlling; }, 60000));
    };
    const auto sendInput = [&](int events) {
        for (int i = 0; i < events; ++i) {
            benToAda()->client()->sendData(*InputEvent(InputEvent::MouseMove{0.5, 0.5, 0}).toJSON());
        }
    };
    // Ada's diagnostics number the first input events of each call.
    const auto received = [](const LogCapture& log, int number) {
        return log.contains(QStringLiteral("[Session] HOST received input event #%1:").arg(number));
    };

    ASSERT_NO_FATAL_FAILURE(connectRealCall());
    ASSERT_NO_FATAL_FAILURE(grantBen());
    LogCapture first;
    sendInput(3);
    ASSERT_TRUE(waitUntil([&] { return received(first, 3); }, 60000)) << first.dump().toStdString();
    EXPECT_EQ(first.count(QStringLiteral("[E2E] inputReceived")), 1);
    // Ben mutes and unmutes at once: the first to arrive shows at once (the latency channel keeps no
    // order), the other waits in Ada's pace for the rest of the half second, which the test's clock
    // never ends.
    benToAda()->client()->sendLatencyData(R"({"type":"mute-status","muted":true})");
    benToAda()->client()->sendLatencyData(R"({"type":"mute-status","muted":false})");
    const QString muteHeld = QStringLiteral("[Session] mute-status from %1 paced").arg(ben->id());
    ASSERT_TRUE(waitUntil([&] { return first.contains(muteHeld); }, 60000)) << first.dump().toStdString();
    const QStringList shownMutes = ada->screens.mutes;
    EXPECT_EQ(shownMutes.size(), 1) << shownMutes.join(QLatin1Char(',')).toStdString();

    const int dismissals = ada->rest.consent.dismissals;
    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_EQ(ada->rest.consent.dismissals, dismissals + 1);
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    clock.runDue();

    ASSERT_NO_FATAL_FAILURE(adaCallsBen());
    ben->controller->acceptIncomingCall();
    ASSERT_TRUE(waitUntil(
        [&] {
            clock.runDue();
            return ada->state().kind() == CallState::Kind::connected
                   && ben->state().kind() == CallState::Kind::connected;
        },
        60000));
    ASSERT_NO_FATAL_FAILURE(waitForChannels());
    // The first call's held message went with it: its half second ends in this call and nothing comes.
    clock.advance(PeerMessagePace::ruleOf(PeerMessagePace::Kind::muteStatus).interval);
    EXPECT_EQ(ada->screens.mutes, shownMutes);
    ASSERT_NO_FATAL_FAILURE(grantBen());
    LogCapture second;
    sendInput(1);
    // The call counts its input from the start again.
    ASSERT_TRUE(waitUntil([&] { return received(second, 1); }, 60000)) << second.dump().toStdString();
    EXPECT_EQ(second.count(QStringLiteral("[E2E] inputReceived")), 1);

    ada->controller->endSession(QStringLiteral("user_button_hangup"));
    EXPECT_EQ(ada->rest.consent.dismissals, dismissals + 2);
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    clock.runDue();
}

TEST_F(DevServiceCalls, ADeclineWithAMessageReachesTheCaller)
{
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    ASSERT_NO_FATAL_FAILURE(adaCallsBen());
    ben->controller->rejectIncomingCall(QStringLiteral("In a meeting"));
    EXPECT_TRUE(ben->state().isIdle());
    EXPECT_EQ(ben->sounds.playing, 0);
    ASSERT_TRUE(waitUntil([&] { return ada->state().isIdle(); }, 60000));
    EXPECT_EQ(ada->sounds.playing, 0);
    clock.runDue();
    EXPECT_EQ(ada->windows.shown, QStringList{QStringLiteral("rejection Ben Okafor In a meeting")});
}

TEST_F(DevServiceCalls, ACancelledCallIsMissedOnTheOtherSide)
{
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    ASSERT_NO_FATAL_FAILURE(adaCallsBen());
    ada->controller->endSession(QStringLiteral("user_cancel_invite"));
    EXPECT_EQ(ada->sounds.playing, 0);
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    EXPECT_EQ(ben->sounds.playing, 0);
    ASSERT_TRUE(ben->controller->missedCallTracker().current());
    EXPECT_EQ(ben->controller->missedCallTracker().current()->id, ada->id());
    EXPECT_EQ(ben->controller->badgeLabel(), QStringLiteral("1"));
    EXPECT_TRUE(ben->windows.shown.contains(QStringLiteral("dismissIncoming")));
}

TEST_F(DevServiceCalls, AnUnansweredCallTimesOutAfter35SecondsAndIsMissedOnTheOtherSide)
{
    ASSERT_NO_FATAL_FAILURE(signInBoth());
    ASSERT_NO_FATAL_FAILURE(adaCallsBen());
    clock.advance(34.9);
    EXPECT_TRUE(ada->state().isInviting());
    EXPECT_TRUE(ben->state().isRinging());
    clock.advance(0.1);
    EXPECT_TRUE(ada->state().isIdle());
    EXPECT_EQ(ada->sounds.playing, 0);
    clock.runDue();
    EXPECT_EQ(ada->windows.shown, QStringList{QStringLiteral("timeout Ben Okafor")});
    // Ben's ring does not outlive the invitation: the caller's time-out cancels it.
    ASSERT_TRUE(waitUntil([&] { return ben->state().isIdle(); }, 60000));
    EXPECT_EQ(ben->sounds.playing, 0);
    ASSERT_TRUE(ben->controller->missedCallTracker().current());
    EXPECT_EQ(ben->controller->missedCallTracker().current()->name, QStringLiteral("Ada"));
}

TEST_F(DevServiceCalls, AnAutoCallRunCallsTheOtherAccountWhichAutoAccepts)
{
    CallDesk::Automation caller;
    caller.isAutomated = caller.isAutoCall = true;
    CallDesk::Automation callee;
    callee.isAutomated = callee.isAutoAccept = true;
    LogCapture capture;
    ASSERT_NO_FATAL_FAILURE(signInBoth(caller, callee));
    // Polling starts once the contact list is in (presence alone may list Ben before it).
    ASSERT_TRUE(waitUntil(
        [&] { return capture.contains(QStringLiteral("[AutoCall] Polling for online peers to call...")); }, 60000));
    clock.advance(1);
    EXPECT_TRUE(logged(capture, QStringLiteral("[AutoCall] Calling Ben Okafor")));
    ASSERT_TRUE(waitUntil([&] { return !ada->negotiation.calls.isEmpty(); }, 60000));
    EXPECT_EQ(ada->state(), CallState::connecting());
    EXPECT_EQ(ben->state(), CallState::connecting());
    EXPECT_TRUE(ben->sounds.events.isEmpty()); // an auto-accepting run never rings
}

// MARK: two processes

const char* childTokenVariable = "VORNIX_TEST_CHILD_TOKEN";

// Ada's auto-call run here calls Ben's auto-accepting run in a process of its own (this test binary
// started again with the real "--auto-accept" and "--server-url" switches).
TEST_F(DevServiceCalls, AnAutoCallRunCallsAnAutoAcceptingProcess)
{
    const QString benToken = signIn(QStringLiteral("ben@vornix.test"), QStringLiteral("ben-dev-password"));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(childTokenVariable), benToken);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DevServiceChild.AnswersAsAnAutoAcceptingRun"),
                 QStringLiteral("--auto-accept"), QStringLiteral("--server-url"), server->baseURL()});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray childOutput;
    QObject::connect(&child, &QProcess::readyRead, [&] { childOutput += child.readAll(); });

    CallDesk::Automation caller;
    caller.isAutomated = caller.isAutoCall = true;
    LogCapture capture;
    const QString adaToken = signIn(QStringLiteral("ada@vornix.test"), QStringLiteral("ada-dev-password"));
    ada = std::make_unique<User>(server->baseURL(), adaToken, clock, caller);
    ada->restoreSession();
    ASSERT_TRUE(waitUntil([&] { return ada->sees(QStringLiteral("2"), Friend::Status::online); }, 60000))
        << childOutput.toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return capture.contains(QStringLiteral("[AutoCall] Polling for online peers to call...")); }, 60000))
        << childOutput.toStdString();
    clock.advance(1); // the auto-call poll
    ASSERT_TRUE(waitUntil([&] { return !ada->negotiation.calls.isEmpty(); }, 60000)) << childOutput.toStdString();
    EXPECT_EQ(ada->state(), CallState::connecting());

    ada->controller->endSession(QStringLiteral("test_auto_hangup"));
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000)) << childOutput.toStdString();
    childOutput += child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << childOutput.toStdString();
    EXPECT_TRUE(childOutput.contains("[E2E] callEnded reason=remote_peer_ended")) << childOutput.toStdString();
}

// The other process of the test above: signed in as Ben, answering as its switches say.
TEST(DevServiceChild, AnswersAsAnAutoAcceptingRun)
{
    const QString token = qEnvironmentVariable(childTokenVariable);
    const auto serverURL = vornix::events::TestModeConfig::shared().serverURL();
    if (token.isEmpty() || !serverURL) {
        GTEST_SKIP() << "runs only as the child of AnAutoCallRunCallsAnAutoAcceptingProcess";
    }
    ASSERT_TRUE(vornix::events::TestModeConfig::shared().isAutoAccept());
    User ben(*serverURL, token, vornix::platform::Clock::system(), std::nullopt);
    ben.restoreSession();
    ASSERT_TRUE(waitUntil([&] { return ben.state().isActive(); }, 60000));
    EXPECT_TRUE(ben.sounds.events.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return ben.state().isIdle(); }, 60000));
}

} // namespace
