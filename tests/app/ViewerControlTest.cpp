// Two real app processes on one private X server, signed in as the development service's two demo
// accounts: A calls B and shares its screen; B's viewer window opens at the first picture of A's
// share at one video pixel per screen pixel; ink drawn over it with the real pointer reaches A; once
// B takes control, a click in B's window clicks a window of A's display through the real data
// channel; a flood of screen sizes from B costs A only the messages it drops, and a file B sends
// after it arrives whole; B's end button ends the call and the window goes.
#include "support/AppPairFixture.h"
#include "support/LoopbackTurnServer.h"

#include "Platform/InputInjector.h"
#include "support/X11InputProbe.h"
#include "support/X11Screen.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

#include "SolidCursor.h" // Xlib's macros last

namespace {

using vornix::test::PanelApp;
using vornix::test::waitUntil;
namespace mt = vornix::platform::mousetype;

class ViewerControl : public vornix::test::AppPairFixture {
protected:
    // The visible window of that name: x, y, width, height of its frame; empty when none shows.
    static QRect windowFrame(const PanelApp& app, const QString& id)
    {
        for (const auto& w : app.probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            const auto o = w.toObject();
            if (o.value(QStringLiteral("id")).toString() == id)
                return {o.value(QStringLiteral("x")).toInt(), o.value(QStringLiteral("y")).toInt(),
                        o.value(QStringLiteral("width")).toInt(), o.value(QStringLiteral("height")).toInt()};
        }
        return {};
    }

    // Every visible viewer window of the app with its items, the disabled ones marked: a window
    // that says the share ended and a new one not yet shown can stand side by side.
    static std::string viewerWindows(const PanelApp& app)
    {
        std::string out;
        for (const auto& w : app.probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
            const auto o = w.toObject();
            if (o.value(QStringLiteral("id")).toString() != QLatin1String("viewerWindow"))
                continue;
            out += "viewer window at " + std::to_string(o.value(QStringLiteral("x")).toInt()) + ","
                   + std::to_string(o.value(QStringLiteral("y")).toInt()) + ":";
            for (const auto& item : o.value(QStringLiteral("items")).toArray()) {
                const auto i = item.toObject();
                out += " " + i.value(QStringLiteral("id")).toString().toStdString();
                if (i.value(QStringLiteral("disabled")).toBool())
                    out += "(disabled)";
            }
            out += "\n";
        }
        return out.empty() ? "no viewer window shows (" + app.lastProbeFailure.toStdString() + ")\n" : out;
    }

    // A click through the app's probe; a failure says what the probe answered and what the app's
    // viewer windows showed.
    ::testing::AssertionResult clickOn(const PanelApp& app, const QString& id)
    {
        if (app.click(id))
            return ::testing::AssertionSuccess();
        const std::string why = app.lastProbeFailure.toStdString();
        return ::testing::AssertionFailure() << id.toStdString() << " not clicked: " << why << "\n"
                                             << viewerWindows(app) << trace();
    }

    // B writes `bytes` into a file of its home, sends it from its viewer window, and A's prompt
    // offers it within `promptWithinMs`. Use with ASSERT_NO_FATAL_FAILURE.
    void offerFileFromB(const QString& name, const QByteArray& bytes, int promptWithinMs)
    {
        const QString sent = b.root + QStringLiteral("/home/") + name;
        {
            QFile f(sent);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        ASSERT_TRUE(clickOn(b, QStringLiteral("viewerSendFileButton")));
        ASSERT_TRUE(waitUntil([&] { return b.type(QStringLiteral("fileNameEdit"), sent, true); }, 10000)) << trace();
        ASSERT_TRUE(waitUntil(
            [&] {
                return a.windowItems(QStringLiteral("tossletPanel")).contains(QStringLiteral("tossletAcceptButton"));
            },
            promptWithinMs))
            << trace();
    }

    void post(const vornix::platform::MousePost& event)
    {
        ASSERT_TRUE(injector);
        ASSERT_TRUE(injector->post(event));
    }
    void moveTo(QPointF p) { post({mt::moved, p}); }
    void click(QPointF p)
    {
        // Each step waits until the X server has it, so the press never lands before the move.
        moveTo(p);
        EXPECT_TRUE(vornix::test::waitForPointer(display(), p.toPoint(), false));
        post({mt::leftDown, p, 0, 1});
        EXPECT_TRUE(vornix::test::waitForPointer(display(), p.toPoint(), true));
        post({mt::leftUp, p, 0, 1});
    }

    std::unique_ptr<vornix::platform::InputInjector> injector;
};

TEST_F(ViewerControl, BWatchesDrawsOnAndControlsAsScreen)
{
    vornix::platform::InjectionSupport support;
    injector = vornix::platform::systemInputInjector(display(), &support);
    ASSERT_TRUE(injector) << support.reason.toStdString();

    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    ASSERT_TRUE(allAlive());

    // A shares (the synthetic 1280x720 picture of automated runs) as soon as the call connects,
    // often before the data channels are open; B's window opens at its size all the same.
    ASSERT_TRUE(clickOn(a, QStringLiteral("screenShareButton")));
    QRect viewer;
    ASSERT_TRUE(waitUntil([&] { return !(viewer = windowFrame(b, QStringLiteral("viewerWindow"))).isEmpty(); }, 30000))
        << trace();
    EXPECT_EQ(viewer.width(), 1280) << trace();
    EXPECT_GT(viewer.height(), 720);
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(viewer));
    EXPECT_TRUE(waitUntil(
        [&] { return b.output().contains(QStringLiteral("[Viewer] Fit to source: 1280x720px → 1280x720pt")); }, 5000))
        << trace();
    EXPECT_TRUE(b.windowItems(QStringLiteral("viewerWindow"))
                    .value(QStringLiteral("viewerPeerName"))
                    .startsWith(QStringLiteral("Ada")))
        << trace();
    // Titled with the application's name, not its id.
    for (const auto& w : b.probe(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
        if (w.toObject().value(QStringLiteral("id")).toString() == QLatin1String("viewerWindow")) {
            EXPECT_TRUE(w.toObject().value(QStringLiteral("title")).toString().startsWith(QStringLiteral("Vornix")))
                << w.toObject().value(QStringLiteral("title")).toString().toStdString();
        }
    }
    // The picture fills the window below its toolbar.
    const QRect stage(viewer.x(), viewer.bottom() + 1 - 720, 1280, 720);
    const auto at = [&](double fx, double fy) { return QPointF(stage.x() + fx * 1280, stage.y() + fy * 720); };
    ASSERT_TRUE(allAlive());

    // A's own pointer is not in its picture: B's window draws it where A's pointer is, with its
    // look. Over a window whose cursor is a magenta square, at 1800,980 of A's 1920x1080 display.
    {
        vornix::test::XTestWindow square(display(), QRect(1760, 940, 120, 100), 0xFFFFFF, {{}, true});
        vornix::test::SolidCursor look(display(), square.id());
        moveTo(QPointF(1800, 980));
        const QPoint expected(qRound(1800.0 / 1920 * 1280), qRound(980.0 / 1080 * 720));
        QPoint drawn;
        EXPECT_TRUE(waitUntil(
            [&] {
                drawn = vornix::test::magentaTopLeft(b);
                return (drawn - expected).manhattanLength() <= 3;
            },
            20000))
            << "drawn at " << drawn.x() << "," << drawn.y() << "; expected " << expected.x() << "," << expected.y()
            << trace();
        EXPECT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[Cursor] host look sent")); }, 5000))
            << trace();
    }
    ASSERT_TRUE(allAlive());

    // Ink: the draw button, then a stroke with the real pointer.
    ASSERT_TRUE(clickOn(b, QStringLiteral("viewerDrawButton")));
    ASSERT_TRUE(waitUntil([&] { return b.output().contains(QStringLiteral("[E2E] scribbleToggled on=true")); }, 5000));
    moveTo(at(0.4, 0.4));
    EXPECT_TRUE(vornix::test::waitForPointer(display(), at(0.4, 0.4).toPoint(), false));
    post({mt::leftDown, at(0.4, 0.4), 0, 1});
    for (int i = 1; i <= 10; ++i) {
        QThread::msleep(20);
        post({mt::leftDragged, at(0.4 + i * 0.02, 0.4 + i * 0.01), 0});
    }
    post({mt::leftUp, at(0.6, 0.5), 0, 1});
    EXPECT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[Ink] stroke received from")); }, 15000))
        << trace();
    // Ben's ink, drawn on Ada's screen, goes onto Ada's own screen.
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] drawingReceived from=2"))) << trace();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] inkRouted from=2 route=myScreen"))) << trace();
    ASSERT_TRUE(clickOn(b, QStringLiteral("viewerDrawButton")));
    ASSERT_TRUE(allAlive());

    // Control: granted to a contact while sharing; then a click near the picture's top-left corner
    // lands on a window at that place of A's display.
    vornix::test::X11InputProbe target(display(), QRect(0, 0, 240, 160));
    ASSERT_TRUE(clickOn(b, QStringLiteral("viewerControlButton")));
    ASSERT_TRUE(waitUntil([&] { return a.output().contains(QStringLiteral("[E2E] controlGranted peer=")); }, 15000))
        << trace();
    EXPECT_TRUE(hasLine(b, QStringLiteral("[E2E] controlStateReceived state=granted peer=1"))) << trace();
    const auto pressed = [](const std::vector<vornix::test::ProbeEvent>& events) {
        for (const auto& e : events) {
            if (e.kind == vornix::test::ProbeEvent::Kind::buttonPress && e.detail == 1)
                return true;
        }
        return false;
    };
    bool clicked = false;
    for (int attempt = 0; attempt < 15 && !clicked; ++attempt) {
        click(at(0.05, 0.05));
        clicked = target.waitFor(pressed, std::chrono::seconds(1));
    }
    ASSERT_TRUE(clicked) << trace();
    // The click's highlight reached Ada as well.
    EXPECT_TRUE(hasLine(a, QStringLiteral("[E2E] clickReceived"))) << trace();
    // Clicks go in on A's control channel thread, not behind A's main thread. On a busy machine the
    // first may still have met the main thread's check (which injects it as well): a few more.
    const auto onChannelThread = [&] {
        return a.output().contains(QStringLiteral("[Session] Input is injected on the control channel's thread"));
    };
    for (int attempt = 0; attempt < 5 && !waitUntil(onChannelThread, 5000); ++attempt) {
        click(at(0.05, 0.05));
    }
    EXPECT_TRUE(onChannelThread()) << trace();
    const auto& events = target.events();
    const auto press = std::find_if(events.begin(), events.end(), [](const auto& e) {
        return e.kind == vornix::test::ProbeEvent::Kind::buttonPress;
    });
    EXPECT_NEAR(press->root.x(), 96, 3);
    EXPECT_NEAR(press->root.y(), 54, 3);
    ASSERT_TRUE(allAlive());

    // B floods A with its screen size, far more messages than A's channels hold waiting for its
    // main thread: A drops what does not fit and reads on. The association holds, so every channel
    // of the call still works: a file B sends afterwards lands whole in A's Downloads.
    const QJsonObject flood{
        {QStringLiteral("op"), QStringLiteral("peerSend")},
        {QStringLiteral("channel"), QStringLiteral("latency")},
        {QStringLiteral("data"), QStringLiteral(R"({"type":"viewer-screen-info","width":1920,"height":1080})")},
        {QStringLiteral("count"), 40000}};
    const QJsonObject flooded = b.probe(QJsonDocument(flood).toJson(QJsonDocument::Compact), 180000);
    ASSERT_TRUE(flooded.value(QStringLiteral("ok")).toBool()) << b.lastProbeFailure.toStdString();
    EXPECT_TRUE(hasLine(a, QStringLiteral("[Session] viewer-screen-info from 2 paced"))) << trace();
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    QRandomGenerator(74).fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    ASSERT_NO_FATAL_FAILURE(offerFileFromB(QStringLiteral("after-flood.bin"), bytes, 60000));
    ASSERT_TRUE(clickOn(a, QStringLiteral("tossletAcceptButton")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] tossletFileReceived peerId=2"), 60000)) << trace();
    QFile received(a.root + QStringLiteral("/home/Downloads/after-flood.bin"));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly)) << received.fileName().toStdString();
    EXPECT_TRUE(received.readAll() == bytes) << "the file arrived changed";
    for (PanelApp* app : {&a, &b}) {
        EXPECT_FALSE(app->output().contains(QStringLiteral("SCTP_COMM_LOST"))) << trace();
        EXPECT_FALSE(app->output().contains(QStringLiteral("data channels lost"))) << trace();
    }
    ASSERT_TRUE(allAlive());

    // B ends the call from its window: the window goes on both sides' ends.
    ASSERT_TRUE(clickOn(b, QStringLiteral("viewerEndButton")));
    EXPECT_TRUE(waitUntil([&] { return windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 15000)) << trace();
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000)) << trace();
    }
    ASSERT_TRUE(allAlive());
}

// An unattended pair: A calls the first contact online by itself and shares as soon as the call
// connects; B answers by itself and watches, with nobody clicking anything.
// Both apps are set to relay only, and the service's relay credentials are for a TURN server of
// this machine: the call goes through the relay on both sides and the share's first picture arrives.
TEST_F(ViewerControl, AnAutoCallingHostSharesAsTheCallConnectsBothThroughTheRelay)
{
    using vornix::test::LoopbackTurnServer;
    const auto address = LoopbackTurnServer::interfaceAddress();
    if (!LoopbackTurnServer::isInstalled() || !address)
        GTEST_SKIP() << "coturn is not installed, or no interface but loopback";
    // On the machine's own interface address: the apps' ICE agents gather there, not on loopback.
    LoopbackTurnServer turn;
    const QString error = turn.start(*address);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    server->store().turn().secret = turn.secret().toUtf8();
    server->store().turn().uris = {turn.uri()};

    const QString relayOnly = QStringLiteral("--force-relay");
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, {QStringLiteral("--auto-call"), relayOnly}));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2, {QStringLiteral("--auto-accept"), relayOnly}));
    EXPECT_TRUE(hasLine(a, QStringLiteral("[AutoCall] Auto-starting screen share"), 60000)) << trace();
    EXPECT_TRUE(waitUntil([&] { return !windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 30000)) << trace();
    EXPECT_TRUE(a.shows(QStringLiteral("stopScreenShareButton"))) << trace();
    for (PanelApp* app : {&a, &b}) {
        EXPECT_TRUE(hasLine(*app, QStringLiteral("[E2E] relay-forced"))) << trace();
        EXPECT_TRUE(hasLine(*app, QStringLiteral("[E2E] candidate-pair local=relay remote=relay"))) << trace();
    }
    ASSERT_TRUE(allAlive());
}

// A file from B reaches a host whose Downloads folder takes no files: the host's prompt says
// "Failed to save <name>", the same text is posted to the host (a toast without a notification
// service), and nothing claims success.
TEST_F(ViewerControl, AFileTheHostCannotSaveIsToldThere)
{
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    // A's Downloads refuses new files, for root too (immutable where the file system allows).
    const QString downloads = a.root + QStringLiteral("/home/Downloads");
    ASSERT_TRUE(QDir().mkpath(downloads));
    QFile::setPermissions(downloads, QFile::ReadOwner | QFile::ExeOwner);
    QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), downloads});
    struct Writable {
        QString folder;
        ~Writable()
        {
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } restore{downloads};
    if (QFile probe(downloads + QStringLiteral("/probe")); probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        GTEST_SKIP() << "no way to make a folder refuse files here";
    }
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    ASSERT_TRUE(clickOn(a, QStringLiteral("screenShareButton")));
    ASSERT_TRUE(waitUntil([&] { return !windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 30000)) << trace();

    ASSERT_NO_FATAL_FAILURE(offerFileFromB(QStringLiteral("notes.bin"), QByteArray(4096, 'n'), 20000));
    ASSERT_TRUE(clickOn(a, QStringLiteral("tossletAcceptButton")));

    const QString failed = QStringLiteral("Failed to save notes.bin");
    const auto anyText = [&](const QString& window) {
        const auto items = a.windowItems(window);
        return std::any_of(items.begin(), items.end(), [&](const QString& t) { return t.contains(failed); });
    };
    bool inPrompt = false;
    bool posted = false;
    EXPECT_TRUE(waitUntil(
        [&] {
            inPrompt = inPrompt || anyText(QStringLiteral("tossletPanel"));
            posted = posted || anyText(QStringLiteral("toast"));
            return inPrompt && posted;
        },
        20000))
        << "prompt " << inPrompt << ", toast " << posted << "\n"
        << trace();
    // The log lines may reach the test after the windows do.
    for (const QString& line : {QStringLiteral("[E2E] hostNotice text=Failed to save notes.bin"),
                                QStringLiteral("[Tosslet] Host failed to save file: notes.bin")}) {
        EXPECT_TRUE(waitUntil([&] { return a.output().contains(line); }, 10000)) << line.toStdString() << "\n"
                                                                                 << trace();
    }
    EXPECT_FALSE(a.output().contains(QStringLiteral("[E2E] tossletFileReceived"))) << trace();
    ASSERT_TRUE(allAlive());
}

// The same apps under a reparenting window manager (openbox): the viewer of a share as large as the
// screen fits once the manager has framed it, title bar and all, inside the screen.
class ViewerUnderWindowManager : public ViewerControl {
protected:
    void TearDown() override
    {
        ViewerControl::TearDown();
        if (wm.state() != QProcess::NotRunning) {
            wm.terminate();
            if (!wm.waitForFinished(5000))
                wm.kill();
        }
    }
    // Starts openbox and waits until it manages the screen.
    bool startWindowManager()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display());
        env.insert(QStringLiteral("HOME"), scratch.path());
        wm.setProcessEnvironment(env);
        wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        if (!wm.waitForStarted(10000))
            return false;
        return waitUntil(
            [&] {
                QProcess xprop;
                xprop.setProcessEnvironment(env);
                xprop.start(QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                xprop.waitForFinished(5000);
                return xprop.readAllStandardOutput().contains("window id");
            },
            15000);
    }
    QProcess wm;
};

TEST_F(ViewerUnderWindowManager, TheFramedViewerOfAScreenSizedShareStaysOnTheScreen)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        GTEST_SKIP() << "openbox is not installed (scripts/bootstrap installs it)";
    ASSERT_TRUE(startWindowManager());
    ASSERT_NO_FATAL_FAILURE(launch(a, QStringLiteral("a"), 1, {QStringLiteral("--real-capture")}));
    ASSERT_NO_FATAL_FAILURE(launch(b, QStringLiteral("b"), 2));
    ASSERT_NO_FATAL_FAILURE(callBenAndConnect());
    ASSERT_TRUE(clickOn(a, QStringLiteral("screenShareButton")));
    // A 1920x1080 picture on a 1920x1080 screen: the window is as tall as the screen allows.
    const QRect screen(0, 0, 1920, 1080);
    QRect frame;
    EXPECT_TRUE(waitUntil(
        [&] {
            frame = windowFrame(b, QStringLiteral("viewerWindow"));
            return !frame.isEmpty() && b.output().contains(QStringLiteral("[Viewer] Framed by the window manager"))
                   && screen.contains(frame);
        },
        30000))
        << "viewer frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << "\n"
        << trace();
    EXPECT_GT(frame.height(), 720);
    ASSERT_TRUE(allAlive());
}

} // namespace
