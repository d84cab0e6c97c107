// Two real app processes under a private X server, signed in as the two demo accounts of the
// development service running in this test, driven only through their panels: A sees B online and
// calls B from B's row, B's row rings and B accepts, both panels show the in-call card with the
// other's name and a running duration, A's screen encoder starts as the call connects (so the first
// share's picture does not wait for it), A's first call is celebrated until A shares its screen, A
// stops the share, mutes and unmutes, and ends the call from the card.
#include "support/AppPairFixture.h"
#include "tools/devserver/lib/SignalingEndpoint.h"

#include <QRegularExpression>

namespace {

using vornix::test::PanelApp;
using vornix::test::waitUntil;

class PanelCall : public vornix::test::AppPairFixture {};

// Whether the app process has GStreamer's library mapped.
bool loadsGStreamer(const PanelApp& app)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app.process->processId()));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/libgstreamer-1.0.so");
}

TEST_F(PanelCall, ACallPlacedAcceptedAndEndedFromThePanels)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    // On failure: what each printed.
    const auto trace = [&] { return ("A:\n" + a.output() + "\nB:\n" + b.output()).toStdString(); };
    ASSERT_TRUE(allAlive());

    // Both signed in: each lists the other.
    QString benRow;
    ASSERT_TRUE(waitUntil([&] { return !(benRow = contactRow(a, QStringLiteral("Ben"))).isEmpty(); }, 30000))
        << trace();
    ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("friendsListView")));
    ASSERT_TRUE(allAlive());

    // A click on the row calls only once B is online; until then it does nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            a.click(benRow);
            return a.shows(QStringLiteral("callingIndicator"));
        },
        30000))
        << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("cancelCallButton")));

    ASSERT_TRUE(waitUntil([&] { return b.shows(QStringLiteral("incomingCallAccept")); }, 15000)) << trace();
    EXPECT_TRUE(b.shows(QStringLiteral("incomingCallDecline")));
    ASSERT_TRUE(b.click(QStringLiteral("incomingCallAccept")));

    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 30000)) << trace();
    }
    EXPECT_TRUE(a.panelItems().value(QStringLiteral("inCallTitle")).contains(QStringLiteral("Ben"))) << trace();
    EXPECT_TRUE(b.panelItems().value(QStringLiteral("inCallTitle")).contains(QStringLiteral("Ada"))) << trace();
    EXPECT_TRUE(contactRow(a, QStringLiteral("Ben")).isEmpty()) << "the peer moves from the list to the card";
    ASSERT_TRUE(allAlive());

    // A's screen encoder started as the call connected, for the picture a share brings, before
    // any share: the call's first share does not wait for it.
    const QString encoderStarts = QStringLiteral("[WebRTC] screen-stream encoder starts for ");
    ASSERT_TRUE(hasLine(a,
                        QStringLiteral("[Session] readying the screen encoders for 1280x720 before a share "
                                       "(connected, peers=1)"),
                        30000))
        << trace();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[WebRTC] screen-stream encoder ready for 1280x720"), 60000)) << trace();

    // A's first call is celebrated; sharing this screen (one display: no choice to make) takes the
    // celebration down at once, long before its 4.8 s are up. Then the share stops again.
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] firstCallCelebrated"), 30000)) << trace();
    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] firstCallStopped reason=share-started"))) << trace();
    EXPECT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("stopScreenShareButton")); }, 15000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("screenShareIndicator")));
    // B draws the share's first picture; A's encoder took it as it was: it started once, at the
    // call's connection, before the share began.
    ASSERT_TRUE(hasLine(b, QStringLiteral("[Viewer] Fit to source: 1280x720"), 60000)) << trace();
    EXPECT_EQ(a.output().count(encoderStarts), 1) << trace();
    EXPECT_LT(a.output().indexOf(encoderStarts), a.output().indexOf(QStringLiteral("[E2E] screenShareStarted")))
        << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("[E2E] firstCallEnded"))) << trace();
    ASSERT_TRUE(a.click(QStringLiteral("stopScreenShareButton")));
    EXPECT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("screenShareButton")); }, 15000)) << trace();
    EXPECT_FALSE(a.shows(QStringLiteral("screenShareIndicator")));
    // The duration runs on both sides.
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil(
            [&] {
                const QString d = app->panelItems().value(QStringLiteral("callDurationLabel"));
                return !d.isEmpty() && d != QLatin1String("0:00");
            },
            10000))
            << trace();
    }
    ASSERT_TRUE(allAlive());

    // An automated call starts muted; unmute from the card, and mute again.
    EXPECT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("muteIndicator")); }, 10000)) << trace();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[Audio] Mute: true"))) << trace();
    ASSERT_TRUE(a.click(QStringLiteral("unmuteButton")));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("muteIndicator")); }, 10000)) << trace();
    ASSERT_TRUE(a.click(QStringLiteral("muteButton")));
    EXPECT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("muteIndicator")); }, 10000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("unmuteButton")));
    ASSERT_TRUE(allAlive());

    ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000)) << trace();
    }
    EXPECT_TRUE(waitUntil([&] { return !contactRow(a, QStringLiteral("Ben")).isEmpty(); }, 10000))
        << "back in the list after the call";
    ASSERT_TRUE(allAlive());
}

// A runs on a Wayland session (its windows on the X display, as XWayland's would be): its share
// of the real screen is refused before anything is sent, and its panel says why. Then quitting
// during the call tells the peer at once: B's call flow hears A's "call-end".
TEST_F(PanelCall, AShareOnAWaylandSessionIsRefusedWithItsBannerAndQuittingDuringTheCallSendsTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, {QStringLiteral("--real-capture")},
                                   {QStringLiteral("XDG_SESSION_TYPE=wayland")}));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[App] Wayland session: the windows are XWayland clients"))) << trace();
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());

    ASSERT_TRUE(a.click(QStringLiteral("screenShareButton")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Session] screen share refused: screen capture isn't available")))
        << trace();
    QMap<QString, QString> items;
    ASSERT_TRUE(waitUntil(
        [&] {
            items = a.panelItems();
            return items.contains(QStringLiteral("screenRecordingBannerTitle"));
        },
        15000))
        << trace();
    EXPECT_EQ(items.value(QStringLiteral("screenRecordingBannerTitle")),
              QStringLiteral("Screen capture isn't available"));
    EXPECT_TRUE(items.value(QStringLiteral("screenRecordingBannerDetail")).contains(QStringLiteral("Wayland")))
        << items.value(QStringLiteral("screenRecordingBannerDetail")).toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("screenShareButton")))
        << "the share did not start: Share is offered again";
    EXPECT_FALSE(items.contains(QStringLiteral("stopScreenShareButton")));
    EXPECT_FALSE(items.contains(QStringLiteral("screenShareIndicator")));
    // Nothing of a share started, so nothing reached B: no capture, no status, no viewer window.
    EXPECT_FALSE(a.output().contains(QStringLiteral("[E2E] screenShareStarted"))) << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("startScreenShare: adding video track"))) << trace();
    EXPECT_TRUE(b.windowItems(QStringLiteral("viewerWindow")).isEmpty()) << trace();
    ASSERT_TRUE(allAlive());

    a.stop();
    EXPECT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("handleCallEnd from=")); }, 15000))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return !b.shows(QStringLiteral("connectedIndicator")); }, 15000)) << trace();
    ASSERT_TRUE(allAlive());
}

// A hangs up but its call-end is lost on the way: B sees A's connection close and ends its call
// on its own, long before its 30 s disconnection timer would have. A hangs up as soon as both
// show the call, often while the data channels are still opening.
TEST_F(PanelCall, AHangUpWhoseCallEndIsLostStillEndsThePeersCall)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    ASSERT_TRUE(allAlive());

    vornix::devserver::signalingHub(*server)->setLostRelays([](const QString& sender, const QString& type) {
        return sender == QLatin1String("1") && type == QLatin1String("call-end");
    });
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
    EXPECT_TRUE(waitUntil([&] { return !a.shows(QStringLiteral("connectedIndicator")); }, 15000)) << trace();
    ASSERT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("[E2E] callEnded reason=")); }, 25000))
        << trace();
    // By the close of A's channels; when A left before they had opened on B (a slow machine), by
    // the failure of A's transport, which is as quick.
    EXPECT_TRUE(b.output().contains(QStringLiteral("[E2E] callEnded reason=peer_ended_webrtc_closed"))
                || b.output().contains(QStringLiteral("[E2E] callEnded reason=peer_ended_webrtc_failed")))
        << trace();
    EXPECT_TRUE(waitUntil([&] { return !b.shows(QStringLiteral("connectedIndicator")); }, 10000)) << trace();
    EXPECT_FALSE(b.output().contains(QStringLiteral("handleCallEnd from="))) << "A's call-end never arrived";
    EXPECT_FALSE(b.output().contains(QStringLiteral("Disconnect timeout"))) << trace();
    ASSERT_TRUE(allAlive());
}

// GStreamer starts on a worker from launch and nothing on the main thread waits for it: held back,
// it leaves both panels up, signed in and answering, without its libraries loaded, and a call placed
// meanwhile is accepted and waits as "connecting" with both apps answering; let go, it finishes on
// that worker, its libraries loaded, and the call connects.
TEST_F(PanelCall, ThePanelsComeUpWhileGStreamerStartsAndACallPlacedMeanwhileConnectsOnceItIsReady)
{
    const QStringList held{QStringLiteral("--hold-media-start")};
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, held));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2, held));
    ASSERT_TRUE(waitUntil([&] { return !contactRow(b, QStringLiteral("Ada")).isEmpty(); }, 30000)) << trace();
    // Up and signed in without the media stack's libraries: the panel needs none of them.
    for (PanelApp* app : {&a, &b}) {
        EXPECT_FALSE(loadsGStreamer(*app)) << trace();
    }
    ASSERT_NO_FATAL_FAILURE(callBenAndAccept());
    const QString waiting = QStringLiteral("[Session] media still starting — the connection to");
    ASSERT_TRUE(waitUntil([&] { return a.output().contains(waiting); }, 30000)) << trace();
    for (PanelApp* app : {&a, &b}) {
        // Each main thread answers while its media stack is held back, the call not yet connected.
        EXPECT_FALSE(app->panelItems().isEmpty()) << app->lastProbeFailure.toStdString() << trace();
        EXPECT_FALSE(app->shows(QStringLiteral("connectedIndicator"))) << trace();
        EXPECT_FALSE(app->output().contains(QStringLiteral("GStreamer initialised"))) << trace();
        // Nor did placing or taking the call start the stack there (choosing its codec reads the registry).
        EXPECT_FALSE(loadsGStreamer(*app)) << trace();
    }
    ASSERT_TRUE(allAlive());
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(app->probe(R"({"op":"releaseMediaStart"})").value(QStringLiteral("ok")).toBool());
    }
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil(
            [&] { return app->output().contains(QStringLiteral("[Media] GStreamer initialised in")); }, 30000))
            << trace();
        EXPECT_TRUE(app->output().contains(
            QRegularExpression(QStringLiteral("GStreamer initialised in \\d+ ms on a worker thread"))))
            << trace();
        EXPECT_TRUE(waitUntil(
            [&] { return app->output().contains(QStringLiteral("[Startup] media libraries loaded at")); }, 30000))
            << trace();
        EXPECT_TRUE(loadsGStreamer(*app)) << trace();
    }
    for (PanelApp* app : {&a, &b}) {
        ASSERT_TRUE(waitUntil([&] { return app->shows(QStringLiteral("connectedIndicator")); }, 60000)) << trace();
    }
    ASSERT_TRUE(allAlive());
    ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
    EXPECT_TRUE(waitUntil([&] { return !b.shows(QStringLiteral("connectedIndicator")); }, 15000)) << trace();
    ASSERT_TRUE(allAlive());
}

// The first-run window, with its profile camera, comes up while GStreamer is still starting.
TEST_F(PanelCall, TheFirstRunWindowComesUpWhileGStreamerStarts)
{
    ASSERT_NO_FATAL_FAILURE(
        launch(a, QStringLiteral("a"), 1, {QStringLiteral("--onboarding"), QStringLiteral("--hold-media-start")}));
    ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("onboardingWindow")).isEmpty(); }, 30000))
        << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("GStreamer initialised"))) << trace();
    EXPECT_TRUE(a.probe(R"({"op":"releaseMediaStart"})").value(QStringLiteral("ok")).toBool());
    EXPECT_TRUE(
        waitUntil([&] { return a.output().contains(QStringLiteral("[Media] GStreamer initialised in")); }, 30000))
        << trace();
    ASSERT_TRUE(allAlive());
}

// Quit while GStreamer is still starting on its worker: the quit waits for that start-up and its
// certificate warm-up instead of exiting under them (an exit that ran OpenSSL's exit handlers while
// the warm-up made its certificate crashed).
TEST_F(PanelCall, QuittingWhileGStreamerStartsWaitsForItAndExitsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, {QStringLiteral("--hold-media-start")}));
    const auto trace = [&] { return a.output().toStdString(); };
    ASSERT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[Startup] media engine started")); }, 30000))
        << trace();
    EXPECT_FALSE(a.output().contains(QStringLiteral("GStreamer initialised"))) << trace();
    ASSERT_TRUE(allAlive());
    a.stop(); // exit 0, no crash report (checked again at the end)
    const QString out = a.output();
    const qsizetype started = out.indexOf(QStringLiteral("[Media] GStreamer initialised in"));
    const qsizetype waited = out.indexOf(QStringLiteral("[Media] quit waited for the media start-up under way"));
    EXPECT_GE(started, 0) << trace();
    EXPECT_GT(waited, started) << trace();
}

} // namespace
