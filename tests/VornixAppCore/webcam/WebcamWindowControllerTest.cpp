// The webcam panel: its sizes and tile places by tile count, folding into a column and back when
// the user drags its width, the stalled-picture monitor on the manual clock with real frames
// through the tile's video view, the preview with a real (test-pattern) camera, its buttons, and
// closing, which always lets go of every track.
#include "VornixAppCore/webcam/WebcamWindowController.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/media/MetalVideoView.h"
#include "VornixCore/media/WebRTCTypes.h"
#include "VornixCore/media/audio/AudioManager.h"
#include "VornixCore/media/webcam/WebcamManager.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/ScratchAvatars.h"
#include "support/TestUtil.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace vornix::webcam;
using vornix::platform::LogCapture;
using vornix::test::logged;
using vornix::test::notLogged;
using vornix::test::waitUntil;
namespace media = vornix::media;

namespace {

// The call as the fixture scripts it, over a real camera where a test gives one.
struct ScriptedCalls final : vornix::roles::WebcamCalls {
    bool isMuted() const override { return muted; }
    void toggleMute() override { muted = !muted; }
    void toggleWebcam() override { ++webcamToggles; }
    void endSession(const QString& reason) override
    {
        // Only the panel's own end button gives this reason, so a session ended with another one
        // leaves the count alone and fails the button's test.
        if (reason == QStringLiteral("user_button_webcam"))
            ++endCalls;
    }
    std::optional<WebcamWindowController::Person> signedInUser() const override
    {
        return WebcamWindowController::Person{QStringLiteral("Ada"), std::nullopt, QStringLiteral("1")};
    }
    std::optional<WebcamWindowController::Person> primaryPeer() const override
    {
        return WebcamWindowController::Person{QStringLiteral("Ben"), std::nullopt, QStringLiteral("2")};
    }
    // Without a camera the switch reports false, so tests that give none can still build and use
    // the panel.
    bool switchPreviewCamera() override { return camera && camera->switchRunning(); }
    vornix::roles::CameraChoices cameraChoices() const override
    {
        vornix::roles::CameraChoices choices;
        // No camera gives an empty list and no current ID.
        if (!camera)
            return choices;
        for (const auto& device : camera->availableCameras())
            choices.cameras.push_back({device.uniqueID, device.localizedName});
        if (const auto current = camera->currentDevice())
            choices.currentID = current->uniqueID;
        choices.blurred = camera->isBlurEnabled();
        return choices;
    }
    void chooseCamera(const QString& uniqueID) override
    {
        // Looks the device up again by its ID, since the menu hands back only that. An unknown ID
        // changes nothing. Needs a camera to be set.
        for (const auto& device : camera->availableCameras())
            if (device.uniqueID == uniqueID)
                camera->switchCamera(device);
    }
    void toggleBackgroundBlur() override
    {
        // The blur is toggled first and its new value recorded beside whether the camera was
        // running, so a test can tell a change made on an idle camera: {false, true} is blur
        // turned on while stopped. Needs a camera to be set.
        const bool blur = camera->toggleBlur();
        blurChanges.emplace_back(camera->isActive(), blur);
    }

    // Borrowed: the tests that use a camera keep it as a local variable and set this before they
    // build their controller.
    media::WebcamManager* camera = nullptr;
    bool muted = false;
    int webcamToggles = 0, endCalls = 0;
    std::vector<std::pair<bool, bool>> blurChanges;
};

// What a tile shows, read from its views.
QString shownText(const QWidget* tile, const char* name)
{
    // Searches the tile's whole widget tree by object name. A missing label and an empty one both
    // give an empty string, so an empty result doesn't prove the label exists.
    const auto* label = tile->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QString();
}
bool showsMutedSign(const QWidget* tile)
{
    // The sign is a widget that exists only while the tile is muted, so finding it is enough.
    return tile->findChild<QWidget*>(QStringLiteral("webcamMutedSign")) != nullptr;
}
// An engaged button's face is dark.
bool looksEngaged(QWidget* button)
{
    // Paints the button into an image and samples the middle column four pixels down, on the face
    // above the glyph; a pixel on the glyph would say nothing about the face.
    return button->grab().toImage().pixelColor(CircleButton::diameter / 2, 4) == style::controlGlyph();
}

// Builds a controller on a hand-driven clock and a private notification center, so time passes
// only in clock.advance() and posts reach no other test. The controller is declared after
// everything it is given, and so is destroyed before it.
class WebcamWindowTest : public ::testing::Test {
protected:
    WebcamWindowTest()
    {
        settings.clock = &clock;
        settings.center = &center;
        settings.automated = true;
        // Two tests replace this controller with one of their own over a real camera; the
        // callbacks set below belong to this instance and must be set again there if needed.
        controller = std::make_unique<WebcamWindowController>(calls, avatars.cache, settings);
        controller->setOnClose([this] { ++closes; });
        controller->setOnActivate([this] { ++activations; });
    }

    QWidget* window() const { return controller->panel(); }
    // at() throws on a missing tile, so a wrong tile count fails the test instead of reading past
    // the end.
    QRect tileFrame(std::size_t i) const { return controller->tiles().at(i)->geometry(); }
    // Tile 0 is the local picture, tile 1 the primary peer and tile 2 a further person. The
    // primary peer's tile exists as soon as the panel is shown.
    TileView* remoteTile() const { return controller->tiles().at(1); }
    // One frame through the track to whatever tiles render it.
    static void deliver(const std::shared_ptr<media::FrameVideoTrack>& track)
    {
        track->deliver(media::PixelBuffer::allocate(media::PixelFormat::BGRA, 64, 36));
    }
    // The frames a tile's picture received (a track hands them over on the caller's thread).
    static quint64 framesOf(const TileView* tile) { return tile->videoView()->frameCount(); }
    // Drags the panel to `width` as the window manager would.
    void dragWidth(int width)
    {
        // Only the width changes here; the controller answers the resize by folding or unfolding.
        // Its animations are then run to the end, since a size read midway would be neither
        // layout's.
        window()->resize(width, window()->height());
        controller->finishAnimations();
    }

    vornix::platform::ManualClock clock;
    vornix::platform::NotificationCenter center;
    ScriptedCalls calls;
    vornix::test::ScratchAvatars avatars;
    WebcamWindowController::Settings settings;
    std::unique_ptr<WebcamWindowController> controller;
    // References into the scripted calls, so a test can change or read the session's state by a
    // short name; calls has to be declared before them.
    bool& muted = calls.muted;
    int &webcamToggles = calls.webcamToggles, &endCalls = calls.endCalls;
    int closes = 0, activations = 0;
};

TEST_F(WebcamWindowTest, OpensWithTwoTilesSideBySideAndGrowsToThreeThenBack)
{
    controller->showLocalOnly();
    ASSERT_TRUE(window());
    EXPECT_EQ(window()->size(), QSize(860, 339));
    ASSERT_EQ(controller->tiles().size(), 2u);
    EXPECT_EQ(tileFrame(0), QRect(24, 24, 400, 225));
    EXPECT_EQ(tileFrame(1), QRect(436, 24, 400, 225));
    EXPECT_EQ(shownText(controller->tiles()[0], "webcamTileName"), QStringLiteral("Ada"));
    EXPECT_EQ(remoteTile()->placeholder(), nullptr) << "the primary peer's tile starts empty";
    EXPECT_TRUE(shownText(remoteTile(), "webcamTileName").isEmpty());
    EXPECT_FALSE(controller->hasRemote());

    const QRect before = window()->geometry();
    // The result is the tile's index, so 2 is the third tile. Adding the same ID again finds that
    // tile instead of making another.
    EXPECT_EQ(controller->addPeerTile("3", "Cyd", std::nullopt), std::optional<int>(2));
    EXPECT_EQ(controller->addPeerTile("3", "Cyd", std::nullopt), std::optional<int>(2)) << "same peer, same tile";
    EXPECT_EQ(window()->size(), QSize(1272, 339));
    // The panel grows by 412, half of it on each side: its left edge moves 206 to the left and its
    // centre stays.
    EXPECT_EQ(window()->geometry().center().x(), before.center().x());
    EXPECT_EQ(window()->geometry().top(), before.top());
    EXPECT_EQ(tileFrame(2), QRect(848, 24, 400, 225));
    EXPECT_EQ(shownText(controller->tiles()[2], "webcamPlaceholderName"), QStringLiteral("Cyd"));
    EXPECT_EQ(controller->addPeerTile("4", "Dan", std::nullopt), std::nullopt) << "a fourth person gets no tile";

    controller->removePeerTile("3");
    EXPECT_EQ(controller->tiles().size(), 2u);
    EXPECT_EQ(window()->size(), QSize(860, 339));
    // Removing the third person frees index 2, so the person refused above now gets it.
    EXPECT_EQ(controller->addPeerTile("4", "Dan", std::nullopt), std::optional<int>(2));
}

TEST_F(WebcamWindowTest, DraggingTheWidthFoldsTheTilesIntoAColumnAndBack)
{
    struct Case {
        int tiles;
        int narrow;   // below the threshold
        int wide;     // at the threshold
        QSize column; // the folded panel
        QSize row;    // unfolded again
    };
    // The two widths differ by one pixel, which pins the threshold exactly: 653 folds two tiles
    // and 654 puts them back in a row.
    for (const Case c : {Case{2, 653, 654, {448, 576}, {860, 339}}, Case{3, 1065, 1066, {448, 813}, {1272, 339}}}) {
        SCOPED_TRACE(c.tiles);
        // Each case starts from a fresh two-tile panel. On the first pass this runs before a panel
        // was ever shown.
        controller->close();
        controller->showLocalOnly();
        if (c.tiles == 3) {
            controller->addPeerTile("3", "Cyd", std::nullopt);
        }
        dragWidth(c.narrow);
        EXPECT_FALSE(controller->isHorizontal());
        EXPECT_EQ(window()->size(), c.column);
        for (int i = 0; i < c.tiles; ++i) {
            // Tiles in a column are 225 + 12 = 237 apart, so their tops are at 24, 261 and 498.
            EXPECT_EQ(tileFrame(std::size_t(i)), QRect(24, 24 + 237 * i, 400, 225));
        }
        // The panel is now a column, and a width of 654 is enough to unfold it; it then widens by
        // itself to the full 860, or from 1066 to 1272 with three tiles.
        dragWidth(c.wide);
        EXPECT_TRUE(controller->isHorizontal());
        EXPECT_EQ(window()->size(), c.row);
        EXPECT_EQ(tileFrame(1), QRect(436, 24, 400, 225));
    }
}

TEST_F(WebcamWindowTest, AStalledPictureIsCoveredAfterThreeChecksAndUncoveredAfterTwoWithFrames)
{
    controller->showLocalOnly();
    controller->showRemotePlaceholder(QStringLiteral("Ben"), std::nullopt, QStringLiteral("2"));
    auto track = std::make_shared<media::FrameVideoTrack>("cam-2");
    // A track with its camera on takes the placeholder down at once, before any frame arrived.
    controller->setRemoteTrack(track, true);
    EXPECT_EQ(remoteTile()->placeholder(), nullptr);

    LogCapture capture;
    // Each half second on the clock is one check of the monitor, so a frame delivered before the
    // step makes that check a flowing one.
    deliver(track);
    clock.advance(0.5); // frames flowing
    deliver(track);
    clock.advance(0.5);
    clock.advance(0.5); // stalled 1
    clock.advance(0.5); // stalled 2
    EXPECT_EQ(remoteTile()->placeholder(), nullptr);
    EXPECT_TRUE(notLogged(capture, QStringLiteral("frames stalled")));
    clock.advance(0.5); // stalled 3
    ASSERT_NE(remoteTile()->placeholder(), nullptr);
    EXPECT_EQ(shownText(remoteTile(), "webcamPlaceholderName"), QStringLiteral("Ben"));
    EXPECT_TRUE(logged(
        capture, QStringLiteral("[WebcamWindow] frameMonitor: frames stalled for 3 checks, showing placeholder")));

    // Two frames came before the stall. This is the third and the next the fourth, which gives the
    // count=4 in the log line below.
    deliver(track);
    clock.advance(0.5); // resumed 1
    EXPECT_NE(remoteTile()->placeholder(), nullptr);
    deliver(track);
    clock.advance(0.5); // resumed 2
    EXPECT_EQ(remoteTile()->placeholder(), nullptr);
    EXPECT_TRUE(logged(capture, QStringLiteral("frames resumed (count=4), hiding placeholder")));
}

TEST_F(WebcamWindowTest, ATrackWithoutFramesKeepsItsPlaceholderAndTheSameTrackDoesNotRestartTheMonitor)
{
    controller->showLocalOnly();
    controller->showRemotePlaceholder(QStringLiteral("Ben"), std::nullopt, QStringLiteral("2"));
    auto silent = std::make_shared<media::FrameVideoTrack>("cam-0");
    // With the camera off the track is taken but the placeholder stays up.
    controller->setRemoteTrack(silent, false);
    LogCapture capture;
    // Ten check intervals pass without a frame, far beyond the three that cover a started picture.
    clock.advance(5.0);
    EXPECT_NE(remoteTile()->placeholder(), nullptr);
    EXPECT_TRUE(notLogged(capture, QStringLiteral("frames stalled")));

    // A new track with frames; two stalled checks, then the same track again: the count goes on.
    auto track = std::make_shared<media::FrameVideoTrack>("cam-2");
    controller->setRemoteTrack(track, true);
    // Read after the new track was set, so that a frame from the old one would show up as a
    // difference.
    const quint64 shown = framesOf(remoteTile());
    deliver(silent);
    EXPECT_EQ(framesOf(remoteTile()), shown) << "the old track lets go of the tile";
    deliver(track);
    // The first step sees the new frame; the second and third are the two stalled checks. The step
    // after the repeated call is then the third stalled one and raises the placeholder.
    clock.advance(0.5);
    clock.advance(0.5);
    clock.advance(0.5);
    controller->setRemoteTrack(track, true);
    EXPECT_TRUE(logged(capture, QStringLiteral("[WebcamWindow] → same track, cameraOn=true")));
    clock.advance(0.5);
    EXPECT_NE(remoteTile()->placeholder(), nullptr) << "a restarted monitor would still be counting";
}

TEST_F(WebcamWindowTest, ThePreviewSwitchesTheCameraItselfAndItsPillActivates)
{
    auto& defaults = vornix::platform::UserDefaults::suite(QStringLiteral("WebcamWindowTest.preview"));
    // The suite is emptied first so that choices stored by an earlier run can't change which
    // camera or blur the manager starts with.
    defaults.removeAll();
    media::WebcamManager camera(std::make_shared<media::TestPatternCameraBackend>(2, 320, 180), &defaults);
    calls.camera = &camera;
    // Assigning the new controller destroys the fixture's, and its callbacks go with it, so the
    // activation handler is set again.
    controller = std::make_unique<WebcamWindowController>(calls, avatars.cache, settings);
    controller->setOnActivate([this] { ++activations; });
    const auto track = camera.createWebcamTrack();
    ASSERT_TRUE(track);
    camera.start();
    controller->setLocalTrack(track);
    controller->showLocalOnly();
    controller->enterPreviewMode();
    // The pointer turns null when the badge is destroyed, which is how its removal is seen below.
    QPointer<QWidget> badge = window()->findChild<QWidget*>(QStringLiteral("webcamPreviewBadge"));
    auto* activate = window()->findChild<ActivatePillButton*>(QStringLiteral("activateVideo"));
    ASSERT_TRUE(badge);
    ASSERT_TRUE(activate);
    EXPECT_TRUE(badge->isVisibleTo(window()));
    // In the preview the button is a slashed, faint glyph even though the camera is running, and
    // it is the same after the camera went off and on again.
    EXPECT_EQ(controller->cameraButton()->symbol(), QStringLiteral("video.slash"));
    EXPECT_DOUBLE_EQ(controller->cameraButton()->alpha(), 0.35);

    // The camera button in the preview: off and on again, never through the session.
    controller->cameraButton()->onClick();
    EXPECT_FALSE(camera.isActive());
    EXPECT_FALSE(track->isEnabled());
    EXPECT_NE(controller->tiles()[0]->placeholder(), nullptr);
    controller->cameraButton()->onClick();
    EXPECT_TRUE(camera.isActive());
    EXPECT_TRUE(track->isEnabled());
    EXPECT_EQ(controller->tiles()[0]->placeholder(), nullptr);
    EXPECT_EQ(controller->cameraButton()->symbol(), QStringLiteral("video.slash"));
    EXPECT_DOUBLE_EQ(controller->cameraButton()->alpha(), 0.35);
    EXPECT_EQ(webcamToggles, 0);

    // A real press and release on the pill, so the path from the mouse to the controller's handler
    // is covered as well.
    QTest::mouseClick(activate, Qt::LeftButton);
    EXPECT_EQ(activations, 1);

    controller->exitPreviewMode();
    EXPECT_EQ(controller->cameraButton()->symbol(), QStringLiteral("video"));
    EXPECT_DOUBLE_EQ(controller->cameraButton()->alpha(), 1.0);
    // The badge must still be there just before the 0.3 s are over.
    clock.advance(0.29);
    EXPECT_TRUE(badge);
    clock.advance(0.01);
    EXPECT_FALSE(badge) << "faded out and removed after 0.3 s";

    // Out of the preview the button asks the session.
    controller->cameraButton()->onClick();
    EXPECT_EQ(webcamToggles, 1);
    // The panel closes before the camera is torn down, because the fixture's controller outlives
    // this test's local camera.
    controller->close();
    camera.teardown();
}

TEST_F(WebcamWindowTest, TheLocalPlaceholderGoesAtTheFirstFrameOrAfterThreeSecondsWithout)
{
    auto track = std::make_shared<media::FrameVideoTrack>("webcam0");
    controller->setLocalTrack(track);
    controller->showLocalOnly();
    controller->showLocalPlaceholder();
    TileView* local = controller->tiles()[0];
    EXPECT_EQ(shownText(local, "webcamPlaceholderName"), QStringLiteral("Ada"));
    // Other timers may be running already, so the count is taken before the wait begins and
    // compared after it ends.
    const int idleTimers = clock.pendingCount();
    controller->showLocalCamera();
    // The wait looks for a frame every 0.05 s. Four looks without one leave the placeholder up;
    // the frame delivered next is noticed at the following look, not on delivery.
    clock.advance(0.2);
    EXPECT_NE(local->placeholder(), nullptr);
    deliver(track);
    clock.advance(0.05);
    EXPECT_EQ(local->placeholder(), nullptr);
    EXPECT_EQ(clock.pendingCount(), idleTimers) << "the wait for the first frame ends with it";

    controller->hideLocalCamera();
    // Hiding the camera detaches the track from the tile, so a frame sent now must leave this
    // count as it is.
    const quint64 shown = framesOf(local);
    deliver(track);
    EXPECT_EQ(framesOf(local), shown) << "a hidden camera's track still feeds its tile";
    EXPECT_NE(local->placeholder(), nullptr);
    controller->showLocalCamera();
    // Sixty looks pass in 3 s without a frame and the placeholder stays; the next one gives up.
    // The frame shown before the camera was hidden doesn't end this new wait.
    clock.advance(0.05 * 60);
    EXPECT_NE(local->placeholder(), nullptr);
    clock.advance(0.05);
    EXPECT_EQ(local->placeholder(), nullptr) << "shown anyway after 61 ticks";
}

TEST_F(WebcamWindowTest, TheButtonsReachTheSessionAndTheMicrophoneFollowsItsNotification)
{
    controller->showLocalOnly();
    EXPECT_EQ(controller->micButton()->symbol(), QStringLiteral("mic"));
    // The click toggles the scripted mute and the button follows at once, without a notification
    // being posted.
    controller->micButton()->onClick();
    EXPECT_TRUE(muted);
    EXPECT_EQ(controller->micButton()->symbol(), QStringLiteral("mic.slash"));
    EXPECT_TRUE(looksEngaged(controller->micButton()));
    EXPECT_TRUE(showsMutedSign(controller->tiles()[0]));

    muted = false; // changed elsewhere (the menu bar), then announced
    // Changing the flag alone tells the panel nothing; on the notification it reads the mute state
    // again.
    center.post(QString::fromLatin1(media::kMuteStateChangedNotification));
    EXPECT_EQ(controller->micButton()->symbol(), QStringLiteral("mic"));
    EXPECT_FALSE(showsMutedSign(controller->tiles()[0]));

    controller->updateCameraState(false);
    EXPECT_EQ(controller->cameraButton()->symbol(), QStringLiteral("video.slash"));
    EXPECT_TRUE(looksEngaged(controller->cameraButton()));
    controller->updateCameraState(true);
    EXPECT_FALSE(looksEngaged(controller->cameraButton()));

    controller->setRemoteMuted(true);
    EXPECT_TRUE(showsMutedSign(remoteTile()));

    auto* end = window()->findChild<CircleButton*>(QStringLiteral("webcamEndCall"));
    ASSERT_TRUE(end);
    // Counted only if the panel passes the reason the scripted session expects.
    QTest::mouseClick(end, Qt::LeftButton);
    EXPECT_EQ(endCalls, 1);
}

TEST_F(WebcamWindowTest, TheSettingsMenuShowsTheCamerasTheCurrentOneAndTheBlur)
{
    auto& defaults = vornix::platform::UserDefaults::suite(QStringLiteral("WebcamWindowTest.menu"));
    defaults.removeAll();
    media::WebcamManager camera(std::make_shared<media::TestPatternCameraBackend>(2, 320, 180), &defaults);
    calls.camera = &camera;
    // A reference, so changes made by the menu's actions appear here without reading the calls
    // again.
    const std::vector<std::pair<bool, bool>>& changes = calls.blurChanges;
    controller = std::make_unique<WebcamWindowController>(calls, avatars.cache, settings);
    ASSERT_TRUE(camera.createWebcamTrack());
    const auto cameras = camera.availableCameras();
    ASSERT_EQ(cameras.size(), 2u);
    camera.switchCamera(cameras[1]);
    // The switch finishes later, so the test waits until the device is current; a menu built
    // earlier could tick the wrong camera.
    ASSERT_TRUE(waitUntil([&] { return camera.currentDevice() == cameras[1]; }, 10000));

    auto menu = controller->buildSettingsMenu();
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 5); // header, two cameras, separator, blur
    EXPECT_EQ(actions[0]->text(), QStringLiteral("Camera"));
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[1]->isChecked());
    EXPECT_TRUE(actions[2]->isChecked());
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), QStringLiteral("Background Blur"));
    EXPECT_FALSE(actions[4]->isChecked());

    actions[4]->trigger();
    EXPECT_TRUE(camera.isBlurEnabled());
    // The camera was given a track but never started, hence false for running; true is the new
    // blur.
    EXPECT_EQ(changes, (std::vector<std::pair<bool, bool>>{{false, true}}));
    actions[1]->trigger();
    ASSERT_TRUE(waitUntil([&] { return camera.currentDevice() == cameras[0]; }, 10000));
    // The ticks are set when a menu is built, so the new state is read from a new menu.
    auto again = controller->buildSettingsMenu();
    EXPECT_TRUE(again->actions()[1]->isChecked());
    EXPECT_TRUE(again->actions()[4]->isChecked());
    camera.teardown();
}

TEST_F(WebcamWindowTest, ClosingLetsGoOfEveryTrackAndOnlyTheUsersCloseCallsBack)
{
    auto local = std::make_shared<media::FrameVideoTrack>("webcam0");
    auto remote = std::make_shared<media::FrameVideoTrack>("cam-2");
    auto further = std::make_shared<media::FrameVideoTrack>("cam-3");
    controller->setLocalTrack(local);
    controller->showLocalOnly();
    controller->setRemoteTrack(remote, true);
    // No tile was added for this peer before; setting the track makes the third one.
    controller->setRemoteTrackForPeer("3", further, "Cyd", std::nullopt, true);
    // Each track feeds its own tile.
    const auto tracks = {local, remote, further};
    ASSERT_EQ(controller->tiles().size(), 3u);
    std::vector<QPointer<media::MetalVideoView>> views;
    // The views are remembered here because the controller's tile list is empty after close(),
    // while the widgets themselves live a little longer.
    for (TileView* tile : controller->tiles()) {
        views.emplace_back(tile->videoView());
    }
    const auto framesShown = [&] {
        std::vector<quint64> counts;
        for (const auto& view : views) {
            // A destroyed view counts as zero, so the comparison stays valid and shows the loss as
            // a wrong number.
            counts.push_back(view ? view->frameCount() : 0);
        }
        return counts;
    };
    for (const auto& track : tracks) {
        deliver(track);
    }
    // One frame per track and one per view: a track that also fed another tile would give a 2
    // somewhere.
    EXPECT_EQ(framesShown(), (std::vector<quint64>{1, 1, 1}));

    // The user's close button: the handler runs once; tiles and monitor stay until close().
    window()->close();
    EXPECT_EQ(closes, 1);
    // The panel is gone for the controller although its tiles and monitor are still running; the
    // owner has to call close() to end those.
    EXPECT_FALSE(controller->hasPanel());
    EXPECT_TRUE(controller->isMonitoring());

    controller->close();
    EXPECT_EQ(closes, 1) << "the owner's close never calls back";
    EXPECT_FALSE(controller->isMonitoring());
    // The tiles go with the window, later; until then no track feeds them.
    for (const auto& view : views) {
        // Nothing here runs the event loop between the close and this check, so views deleted
        // later must still exist; the frames below then prove detachment, not mere absence.
        ASSERT_TRUE(view) << "the window's tiles went at once";
    }
    for (const auto& track : tracks) {
        deliver(track);
    }
    EXPECT_EQ(framesShown(), (std::vector<quint64>{1, 1, 1}));
    EXPECT_TRUE(controller->tiles().empty());

    // Shown again and closed by the owner: still no call back.
    controller->showLocalOnly();
    // This panel was never closed by the user, so the count must stay at the one from before.
    controller->close();
    EXPECT_EQ(closes, 1);
}

} // namespace
