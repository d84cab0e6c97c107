// One viewer window with a recording peer client and a fake call around it: built hidden and
// revealed by the first video size at the fitted size, input sent only while control forwards it
// (with cursor packets and their rest packet), ink strokes to the peer's session, the window's
// keys, the toolbar's control and end buttons, and the three ways a window goes (the user closes
// it, the share ends, nothing ever arrives), all on the manual clock.
#include "QuietViewerCalls.h"

#include "VornixAppCore/overlays/InkColorPicker.h"
#include "VornixAppCore/ui/NoticeBubble.h"
#include "VornixAppCore/ui/ToastManager.h"
#include "VornixAppCore/viewer/CallControlsView.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixAppCore/viewer/ViewerWindowController.h"
#include "VornixAppCore/viewer/ViewerWindowManager.h"
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/InkMessage.h"

#include "Platform/KeyPositions.h"
#include "Platform/UserDefaults.h"
#include "support/FakeWebRTCClient.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"
#include "support/ToastsOnScreen.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::viewer;
using callflow::ViewerControlPhase;
namespace wf = platform::wireflag;

namespace {

// The window's parts, found in it as the window holds them.
ViewerStage* stageOf(const ViewerWindowController& viewer)
{
    return viewer.window()->findChild<ViewerStage*>();
}
CallControlsView* controlsOf(const ViewerWindowController& viewer)
{
    return viewer.window()->findChild<CallControlsView*>();
}

// Records what goes out on each channel.
class RecordingClient final : public test::FakeWebRTCClient {
public:
    std::vector<QByteArray> control, latency, ink;
    bool ready = true;
    int firstFrames = 0;
    void sendData(const QByteArray& d) override { control.push_back(d); }
    void sendLatencyData(const QByteArray& d) override { latency.push_back(d); }
    void sendInkData(const QByteArray& d) override { ink.push_back(d); }
    bool controlChannelReady() const override { return ready; }
    void recordFirstFrame() override { ++firstFrames; }

    std::vector<collaboration::ViewerCursorPacket> cursorPackets() const
    {
        std::vector<collaboration::ViewerCursorPacket> out;
        for (const auto& d : latency) {
            if (auto p = collaboration::ViewerCursorPacket::decode(d))
                out.push_back(*p);
        }
        return out;
    }
    // The button presses and releases sent on "control".
    std::vector<collaboration::InputEvent> clicks() const
    {
        std::vector<collaboration::InputEvent> out;
        for (const auto& d : control) {
            const auto e = collaboration::InputEvent::fromJSON(d);
            if (e
                && (std::holds_alternative<collaboration::InputEvent::MouseDown>(e->value)
                    || std::holds_alternative<collaboration::InputEvent::MouseUp>(e->value)))
                out.push_back(*e);
        }
        return out;
    }
};

class RecordingSink final : public events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(events::SessionEventKind event) override { events.push_back(std::move(event)); }
    std::vector<events::SessionEventKind> events;
};

media::VideoFramePtr frameOf(int w, int h)
{
    return media::VideoFrame::allocate(media::VideoPixelFormat::bgra, w, h);
}

class ViewerWindowTest : public ::testing::Test, public test::QuietViewerCalls {
protected:
    // The ink colour panel on screen, found by its window.
    static QWidget* colorPanelOnScreen()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("inkColorPicker") && w->isVisible())
                return w;
        }
        return nullptr;
    }

    // The call around the window: one host, "host", with a session while `hasSession`.
    std::optional<ViewerControlPhase> controlPhase(const QString& id) const override
    {
        if (id != QLatin1String("host"))
            return std::nullopt;
        return phase;
    }
    void applyViewerControl(const collaboration::ViewerControlEvent& e, const QString& id) override
    {
        applied.emplace_back(e, id);
    }
    media::WebRTCClientPtr sessionClient(const QString& id) const override
    {
        return id == QLatin1String("host") && hasSession ? client : nullptr;
    }
    void endSession(const QString& reason) override { ended << reason; }
    void markFeature(int bit) override { features |= bit; }
    void toggleWebcam() override { ++webcamToggles; }
    std::optional<bool> toggleBlur() override
    {
        if (!cameraOn)
            return std::nullopt;
        blur = !blur;
        return blur;
    }

    void SetUp() override
    {
        log = std::make_unique<platform::LogCapture>();
        settings.eventSink = sink;
        settings.automated = true;
        settings.clock = &clock;
        settings.center = &center;
        // A store of each test's own: ctest runs the tests of this fixture side by side, and a
        // window one of them remembers must not open another's at its place.
        defaults = &platform::UserDefaults::suite(
            QStringLiteral("viewer-window-test-")
            + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        defaults->removeAll(); // each test starts with no remembered window
        settings.defaults = defaults;
        viewer = std::make_shared<ViewerWindowController>(*this, avatars.cache, settings);
        manager.registerViewer(viewer, QStringLiteral("host"), QStringLiteral("Ada <b>"));
        viewer->showWindow(nullptr, client, nullptr);
    }

    void TearDown() override
    {
        manager.closeAll();
        defaults->removeAll();
    }

    // The first picture arrives at `w` × `h`.
    void deliver(int w, int h)
    {
        // As a track delivers: the size, then the frame.
        stageOf(*viewer)->video()->setSize(QSizeF(w, h));
        stageOf(*viewer)->video()->renderFrame(frameOf(w, h));
        ASSERT_TRUE(test::waitUntil([&] { return viewer->isRevealed(); }, 30000));
    }

    std::unique_ptr<platform::LogCapture> log; // from before the window is built
    platform::ManualClock clock;
    platform::NotificationCenter center;
    test::ScratchAvatars avatars;
    ViewerSettings settings;
    platform::UserDefaults* defaults = nullptr;
    std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
    ViewerControlPhase phase = ViewerControlPhase::idle;
    bool hasSession = true;
    std::vector<std::pair<collaboration::ViewerControlEvent, QString>> applied;
    QStringList ended;
    int features = 0;
    int webcamToggles = 0;
    bool cameraOn = false;
    bool blur = false;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

    QStringList toastTexts() const
    {
        QStringList out;
        for (auto* panel : test::toastsOnScreen())
            out << panel->bubble()->text();
        return out;
    }
    std::vector<events::kinds::WebcamChange> webcamChanges() const
    {
        std::vector<events::kinds::WebcamChange> out;
        for (const auto& e : sink->events) {
            if (const auto* change = e.get<events::kinds::WebcamChange>())
                out.push_back(*change);
        }
        return out;
    }
    ViewerWindowManager manager;
    std::shared_ptr<ViewerWindowController> viewer;
};

TEST_F(ViewerWindowTest, HiddenUntilTheFirstVideoSizeThenFittedOnScreen)
{
    ASSERT_NE(viewer->window(), nullptr);
    EXPECT_FALSE(viewer->window()->isVisible()) << "built without being shown";
    EXPECT_EQ(controlsOf(*viewer)->peerName(), QStringLiteral("Ada <b>"));
    EXPECT_TRUE(test::logged(*log, QStringLiteral("[E2E] viewerLabelled peerId=host name=Ada <b>")));

    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    EXPECT_TRUE(viewer->window()->isVisible());
    EXPECT_TRUE(viewer->hasSeenFirstFrame());
    EXPECT_EQ(client->firstFrames, 1);
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen->devicePixelRatio();
    // One video pixel per device pixel: the picture area is the video's size.
    EXPECT_EQ(stageOf(*viewer)->size(), QSize(int(320 / scale), int(180 / scale)));
    EXPECT_TRUE(screen->availableGeometry().contains(viewer->window()->frameGeometry()));
    EXPECT_TRUE(test::logged(*log, QStringLiteral("[Viewer] Fit to source: 320x180px")));

    // A later size keeps the window; the fit key refits.
    const QSize before = stageOf(*viewer)->size();
    stageOf(*viewer)->video()->setSize(QSizeF(640, 360));
    stageOf(*viewer)->video()->renderFrame(frameOf(640, 360));
    ASSERT_TRUE(test::mainQueueBarrier()); // the size change has been seen
    EXPECT_EQ(stageOf(*viewer)->size(), before);
    EXPECT_TRUE(viewer->handleLocalShortcut(29, wf::command));
    EXPECT_EQ(stageOf(*viewer)->size(), QSize(int(640 / scale), int(360 / scale)));
}

// The window shows only once its first picture is in, and then the connection panel no longer
// takes the pointer: a stroke begun the moment the window shows reaches the input layer.
TEST_F(ViewerWindowTest, TheWindowShowsWithItsFirstPictureAndTakesThePointerAtOnce)
{
    stageOf(*viewer)->video()->setSize(QSizeF(320, 180));
    // Barrier: the size report's hop to this thread was posted before this one.
    bool hopped = false;
    QMetaObject::invokeMethod(
        qApp, [&] { hopped = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return hopped; }, 5000));
    EXPECT_FALSE(viewer->isRevealed()) << "a size without a picture does not show the window";

    stageOf(*viewer)->video()->renderFrame(frameOf(320, 180));
    ASSERT_TRUE(test::waitUntil([&] { return viewer->isRevealed(); }, 5000));
    auto* stage = stageOf(*viewer);
    EXPECT_TRUE(stage->connectionOverlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QWidget* hit = stage->childAt(stage->rect().center());
    EXPECT_TRUE(hit == stage->input() || stage->input()->isAncestorOf(hit)) << "the pointer lands on the input layer";
}

TEST_F(ViewerWindowTest, TheNextViewerOpensWhereTheLastOneWasLeft)
{
    ASSERT_NO_FATAL_FAILURE(deliver(1280, 720));
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect moved(available.left() + 20, available.top() + 30, available.width() - 60, available.height() - 80);
    viewer->window()->setGeometry(moved);
    ASSERT_TRUE(test::waitUntil([&] { return viewer->window()->geometry() == moved; }, 5000));
    manager.closeAll();
    viewer.reset();

    // The next call's viewer: same place and size, not fitted again.
    viewer = std::make_shared<ViewerWindowController>(*this, avatars.cache, settings);
    manager.registerViewer(viewer, QStringLiteral("host"), QStringLiteral("Ada"));
    viewer->showWindow(nullptr, client, nullptr);
    ASSERT_NO_FATAL_FAILURE(deliver(1280, 720));
    EXPECT_EQ(viewer->window()->geometry(), moved);

    // The fit key still fits.
    EXPECT_TRUE(viewer->handleLocalShortcut(29, wf::command));
    EXPECT_NE(viewer->window()->geometry(), moved);
}

TEST_F(ViewerWindowTest, AVideoLargerThanTheScreenKeepsTheWholeWindowOnIt)
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_NO_FATAL_FAILURE(deliver(available.width() * 4, available.height() * 2));
    EXPECT_TRUE(available.contains(viewer->window()->frameGeometry()))
        << available.x() << "," << available.y() << " " << available.width() << "x" << available.height() << " vs "
        << viewer->window()->frameGeometry().x() << "," << viewer->window()->frameGeometry().y() << " "
        << viewer->window()->frameGeometry().width() << "x" << viewer->window()->frameGeometry().height();
    const QSize stage = stageOf(*viewer)->size();
    EXPECT_NEAR(double(stage.width()) / stage.height(), 2.0 * available.width() / available.height(), 0.02)
        << "the video's shape";
}

TEST_F(ViewerWindowTest, NoFrameWithinThirtySecondsKeepsTheWindowHidden)
{
    platform::LogCapture log;
    clock.advance(29.9);
    EXPECT_TRUE(test::notLogged(log, QStringLiteral("No frame received")));
    clock.advance(0.1);
    EXPECT_TRUE(test::logged(log, QStringLiteral("[Viewer] No frame received after 30s — hiding invisible window")));
    EXPECT_FALSE(viewer->window()->isVisible());
    EXPECT_EQ(manager.viewer(QStringLiteral("host")), viewer.get()) << "still registered";
    // A picture after that still reveals it.
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    EXPECT_TRUE(viewer->window()->isVisible());
}

TEST_F(ViewerWindowTest, InputGoesToTheHostOnlyWhileControlForwardsIt)
{
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    auto* input = stageOf(*viewer)->input();
    const QPoint middle = input->rect().center();

    viewer->applyControlPhase(ViewerControlPhase::pending);
    QTest::mouseClick(input, Qt::LeftButton, {}, middle);
    EXPECT_TRUE(client->control.empty()) << "pending: input stays here";
    EXPECT_FALSE(client->cursorPackets().empty()) << "the pointer still shows on the host";
    EXPECT_EQ(controlsOf(*viewer)->controlButtonMode, collaboration::ViewerControlButton::cancelRequest);

    phase = ViewerControlPhase::controlling;
    viewer->applyControlPhase(phase);
    EXPECT_EQ(controlsOf(*viewer)->controlButtonMode, collaboration::ViewerControlButton::stopControlling);
    clock.advance(1.0);
    client->latency.clear();
    QTest::mouseClick(input, Qt::LeftButton, {}, middle);
    const auto clicks = client->clicks();
    ASSERT_EQ(clicks.size(), 2u) << "press and release";
    const auto* down = &clicks[0];
    EXPECT_TRUE(std::holds_alternative<collaboration::InputEvent::MouseDown>(down->value));
    const auto position = down->normalizedPosition();
    ASSERT_TRUE(position);
    EXPECT_NEAR(position->first, 0.5, 0.02);
    EXPECT_NEAR(position->second, 0.5, 0.02);
    // A cursor packet before each pointer event, and one rest packet 30 ms after the last.
    const size_t burst = client->cursorPackets().size();
    EXPECT_EQ(burst, client->control.size());
    clock.advance(0.029);
    EXPECT_EQ(client->cursorPackets().size(), burst);
    clock.advance(0.001);
    const auto packets = client->cursorPackets();
    ASSERT_EQ(packets.size(), burst + 1);
    EXPECT_EQ(packets[burst].seq, static_cast<uint16_t>(packets[burst - 1].seq + 1));
    EXPECT_EQ(packets[burst].x, packets[burst - 1].x);

    viewer->applyControlPhase(ViewerControlPhase::idle);
    const size_t sent = client->control.size();
    QTest::mouseClick(input, Qt::LeftButton, {}, middle);
    EXPECT_EQ(client->control.size(), sent) << "back to idle: nothing more";
}

TEST_F(ViewerWindowTest, AClosedControlChannelShowsTheBannerOnceAndSendsNothing)
{
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    client->ready = false;
    phase = ViewerControlPhase::controlling;
    viewer->applyControlPhase(phase);
    auto* input = stageOf(*viewer)->input();
    QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
    EXPECT_TRUE(client->control.empty());
    EXPECT_FALSE(client->cursorPackets().empty()) << "the pointer still reaches the host's marker";
    const auto banners = stageOf(*viewer)->findChildren<QLabel*>(QStringLiteral("viewerInputBanner"));
    ASSERT_EQ(banners.size(), 1);
    EXPECT_EQ(banners[0]->text(), QStringLiteral("Input unavailable: control channel closed"));
    QTest::mouseClick(input, Qt::LeftButton, {}, input->rect().center());
    EXPECT_EQ(stageOf(*viewer)->findChildren<QLabel*>(QStringLiteral("viewerInputBanner")).size(), 1);
    clock.advance(10.0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(stageOf(*viewer)->findChildren<QLabel*>(QStringLiteral("viewerInputBanner")).isEmpty());
}

TEST_F(ViewerWindowTest, InkDrawnOverTheVideoGoesToThePeersSession)
{
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    controlsOf(*viewer)->findChild<QToolButton*>(QStringLiteral("viewerDrawButton"))->click();
    EXPECT_TRUE(controlsOf(*viewer)->isDrawing);
    const QRect r = stageOf(*viewer)->input()->rect();
    viewer->handleInkDrag(0, QPointF(r.width() * 0.25, r.height() * 0.25));
    viewer->handleInkDrag(1, QPointF(r.width() * 0.5, r.height() * 0.5));
    viewer->handleInkDrag(1, QPointF(r.width() * 2.0, r.height() * 0.5)); // off the picture: its edge
    viewer->handleInkDrag(2, QPointF(r.width() * 0.75, r.height() * 0.75));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            clock.advance(0.01);
            QCoreApplication::processEvents();
            for (const auto& d : client->ink) {
                if (d.contains("ink_end"))
                    return true;
            }
            return false;
        },
        5000));
    EXPECT_TRUE(client->ink.front().contains("\"screen\":\"host\"")) << client->ink.front().toStdString();
    EXPECT_EQ(features & ViewerWindowController::inkFeature, ViewerWindowController::inkFeature);
    const auto packets = client->cursorPackets();
    ASSERT_GE(packets.size(), 4u);
    EXPECT_TRUE(packets[0].isDrawing());
    EXPECT_FLOAT_EQ(packets[2].x, 1.0f) << "clamped to the edge";
    EXPECT_FALSE(packets[3].isDrawing()) << "the end is not drawing";

    // A stroke that starts off the picture draws nothing.
    const size_t before = client->cursorPackets().size();
    viewer->handleInkDrag(0, QPointF(-5, -5));
    EXPECT_EQ(client->cursorPackets().size(), before);

    // While the peer's connection is being re-made (no session, then one whose channels are not
    // open yet) the ink waits, and goes out in order once it can.
    hasSession = false;
    client->ink.clear();
    viewer->handleInkDrag(0, QPointF(r.width() * 0.25, r.height() * 0.25));
    viewer->handleInkDrag(2, QPointF(r.width() * 0.5, r.height() * 0.5));
    clock.advance(0.05);
    // The barrier: the ink queue has handed over all it sends (snapshot() runs on that queue after
    // them), and the main thread has run the hand-overs.
    viewer->inkManager().snapshot();
    ASSERT_TRUE(test::mainQueueBarrier());
    EXPECT_TRUE(client->ink.empty());
    hasSession = true;
    client->ready = false;
    clock.advance(0.05);
    ASSERT_TRUE(test::mainQueueBarrier());
    EXPECT_TRUE(client->ink.empty());
    client->ready = true;
    clock.advance(0.05);
    ASSERT_TRUE(test::waitUntil([&] { return !client->ink.empty() && client->ink.back().contains("ink_end"); }, 30000));
    EXPECT_TRUE(client->ink.front().contains("ink_begin")) << client->ink.front().toStdString();

    // A host whose picture holds its overlays draws every viewer's strokes into it: the window
    // still sends every stroke and draws the one in progress, and leaves a finished one, ours or
    // another viewer's the host passed on, to the picture once the picture caught up with it.
    // Told otherwise (a window share next), it draws them all.
    auto* layer = stageOf(*viewer)->inkLayer();
    viewer->showHostOverlaysInPicture(true);
    viewer->inkManager().clearAll();
    client->ink.clear();
    viewer->handleInkDrag(0, QPointF(r.width() * 0.25, r.height() * 0.25));
    viewer->handleInkDrag(1, QPointF(r.width() * 0.5, r.height() * 0.5));
    EXPECT_EQ(layer->currentPlan().paths.size(), 1u) << "the stroke being drawn shows here at once";
    viewer->handleInkDrag(2, QPointF(r.width() * 0.75, r.height() * 0.75));
    ASSERT_TRUE(test::waitUntil([&] { return !client->ink.empty() && client->ink.back().contains("ink_end"); }, 30000));
    EXPECT_EQ(layer->currentPlan().paths.size(), 1u) << "until the picture has caught up";
    clock.advance(ViewerInk::pictureCatchUp - 0.01);
    EXPECT_EQ(layer->currentPlan().paths.size(), 1u) << "just before the picture has caught up";
    clock.advance(0.01);
    EXPECT_TRUE(layer->currentPlan().paths.empty());
    using collaboration::InkBegin, collaboration::InkPoints, collaboration::InkEnd;
    const auto carol = QStringLiteral("host"); // another viewer's stroke comes through the host
    viewer->inkManager().handleRemote(
        InkBegin{"ink_begin", "carol-1", collaboration::InkColor::red(), 0.01, false, false, false, 1.0, carol}, carol);
    viewer->inkManager().handleRemote(
        InkPoints{"ink_points", "carol-1", {{0.6, 0.2, 0, {}}, {0.8, 0.4, 0.1, {}}}, 1.0, carol}, carol);
    EXPECT_EQ(layer->currentPlan().paths.size(), 1u) << "another viewer's stroke being drawn shows";
    viewer->inkManager().handleRemote(InkEnd{"ink_end", "carol-1", 1.0, carol}, carol);
    EXPECT_EQ(layer->currentPlan().paths.size(), 1u) << "until the picture has caught up";
    clock.advance(ViewerInk::pictureCatchUp);
    EXPECT_TRUE(layer->currentPlan().paths.empty());
    viewer->showHostOverlaysInPicture(false);
    EXPECT_EQ(layer->currentPlan().paths.size(), 2u) << "told otherwise, it draws them all again";
}

TEST_F(ViewerWindowTest, WindowKeysStayHereAndUndoGoesWhereItBelongs)
{
    platform::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    EXPECT_TRUE(viewer->handleLocalShortcut(1, wf::command)) << "filter";
    EXPECT_EQ(stageOf(*viewer)->video()->filterMode, media::VideoFilterMode::natural);
    EXPECT_TRUE(viewer->handleLocalShortcut(2, wf::command)) << "statistics card";
    EXPECT_TRUE(stageOf(*viewer)->statsCard()->isVisible());
    EXPECT_TRUE(viewer->handleLocalShortcut(2, wf::command));
    EXPECT_FALSE(stageOf(*viewer)->statsCard()->isVisible());
    EXPECT_FALSE(viewer->handleLocalShortcut(11, wf::command | wf::shift)) << "no camera: blur goes on";
    EXPECT_FALSE(viewer->handleLocalShortcut(1, 0)) << "a plain key is input";

    // Not controlling, not drawing: the undo key is the host's.
    EXPECT_FALSE(viewer->handleLocalShortcut(6, wf::command));
    EXPECT_TRUE(test::logged(log, QStringLiteral("[Input] ⌘Z → host")));
    // Drawing: it undoes ink.
    controlsOf(*viewer)->findChild<QToolButton*>(QStringLiteral("viewerDrawButton"))->click();
    EXPECT_TRUE(viewer->handleLocalShortcut(6, wf::command));
    EXPECT_TRUE(test::logged(log, QStringLiteral("[Input] ⌘Z → ink")));
    // Escape outside full screen clears the ink.
    EXPECT_TRUE(viewer->handleLocalShortcut(platform::wirekey::escape, 0));
}

TEST_F(ViewerWindowTest, CameraKeysReachTheCallAndBlurIsTheWindowsOnlyWhileTheCameraRuns)
{
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    const uint64_t cmdShift = wf::command | wf::shift;

    // Camera off: V still switches it on; B is not the window's and goes on to the host.
    EXPECT_TRUE(viewer->handleLocalShortcut(9, cmdShift));
    EXPECT_EQ(webcamToggles, 1);
    EXPECT_FALSE(viewer->handleLocalShortcut(11, cmdShift));
    EXPECT_FALSE(blur);
    EXPECT_TRUE(webcamChanges().empty());
    EXPECT_TRUE(toastTexts().isEmpty());

    // Camera on: B flips the blur each time, records it and says so.
    cameraOn = true;
    EXPECT_TRUE(viewer->handleLocalShortcut(11, cmdShift));
    EXPECT_TRUE(blur);
    EXPECT_TRUE(viewer->handleLocalShortcut(11, cmdShift));
    EXPECT_FALSE(blur);
    const auto changes = webcamChanges();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].enabled);
    EXPECT_TRUE(changes[0].blurEnabled);
    EXPECT_FALSE(changes[1].blurEnabled);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Blur On")));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Blur Off")));
    EXPECT_EQ(webcamToggles, 1) << "B never switches the camera";
}

TEST_F(ViewerWindowTest, ToolbarControlAndEndButtons)
{
    platform::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    controlsOf(*viewer)->findChild<QToolButton*>(QStringLiteral("viewerControlButton"))->click();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<collaboration::viewercontrol::TakeControl>(applied[0].first));
    EXPECT_EQ(applied[0].second, QStringLiteral("host"));
    EXPECT_TRUE(test::logged(log, QStringLiteral("[E2E] controlToggled control=false scribble=false")));
    phase = ViewerControlPhase::requested;
    controlsOf(*viewer)->findChild<QToolButton*>(QStringLiteral("viewerControlButton"))->click();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<collaboration::viewercontrol::Stop>(applied[1].first));
    EXPECT_TRUE(stageOf(*viewer)->input()->isRemoteControlEnabled()) << "requested already forwards";

    controlsOf(*viewer)->findChild<QPushButton*>(QStringLiteral("viewerEndButton"))->click();
    EXPECT_EQ(ended, QStringList{QStringLiteral("user_button_viewer")});
}

TEST_F(ViewerWindowTest, TheColourPickerIsTheInkGridAndAPickDrawsInThatColour)
{
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    CallControlsView* controls = controlsOf(*viewer);
    ASSERT_FALSE(controls->isDrawing);
    controls->showColorPicker();
    ASSERT_NE(colorPanelOnScreen(), nullptr);
    auto* grid = colorPanelOnScreen()->findChild<overlays::InkColorPicker*>();
    ASSERT_NE(grid, nullptr) << "the ink grid, not a popup of its own";
    EXPECT_EQ(colorPanelOnScreen()->size(), QSize(168, 168)) << "a square panel around the grid";
    // The third preset (red): the viewer draws, in red, and the panel closes.
    const auto red = collaboration::InkColor::allPresets()[2];
    QTest::mouseClick(grid, Qt::LeftButton, {}, overlays::InkColorPicker::swatchRect(2).center());
    EXPECT_TRUE(controls->isDrawing);
    EXPECT_EQ(controls->currentInkColor(), red);
    EXPECT_EQ(colorPanelOnScreen(), nullptr);
    // Open again: the grid marks red as the current colour.
    controls->showColorPicker();
    grid = colorPanelOnScreen()->findChild<overlays::InkColorPicker*>();
    ASSERT_NE(grid, nullptr);
    const QImage drawn = grid->grab().toImage();
    const QRect swatch = overlays::InkColorPicker::swatchRect(2);
    const QColor ring = drawn.pixelColor(swatch.center().x(), swatch.top() + 1);
    EXPECT_TRUE(ring.red() > 200 && ring.green() > 200 && ring.blue() > 200) << "a white ring around red";
    controls->showColorPicker(); // a second press closes it
    EXPECT_EQ(colorPanelOnScreen(), nullptr);
}

TEST_F(ViewerWindowTest, TheUserClosingTheWindowLeavesTheManagerOnce)
{
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    std::weak_ptr<ViewerWindowController> weak = viewer;
    viewer.reset();
    weak.lock()->window()->close();
    EXPECT_EQ(manager.viewer(QStringLiteral("host")), nullptr);
    EXPECT_TRUE(weak.expired()) << "the manager let it go";
}

TEST_F(ViewerWindowTest, TheEndedShareShowsItsLabelThenCloses)
{
    ASSERT_NO_FATAL_FAILURE(deliver(320, 180));
    bool calledBack = false;
    manager.closeViewer(QStringLiteral("host"), QStringLiteral("Ada"), true);
    viewer->setOnWindowClosed([&](const QString&) { calledBack = true; });
    const auto* ended = stageOf(*viewer)->findChild<QLabel*>(QStringLiteral("viewerSharingEnded"));
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->text(), QStringLiteral("Ada stopped sharing"));
    EXPECT_FALSE(controlsOf(*viewer)->findChild<QPushButton*>(QStringLiteral("viewerEndButton"))->isEnabled());
    EXPECT_TRUE(viewer->window()->isVisible());
    clock.advance(2.9);
    EXPECT_NE(viewer->window(), nullptr);
    clock.advance(0.1);
    EXPECT_EQ(viewer->window(), nullptr) << "closed 3 s later";
    EXPECT_FALSE(calledBack);
}

} // namespace
