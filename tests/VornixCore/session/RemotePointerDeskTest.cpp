// The remote pointer over the host's shared display: made at a share's start with the first peer's
// name, fed by the simulator's remote moves and the viewers' packets, and gone with the share.
#include "SessionPieces.h"

#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/session/HostOverlays.h"
#include "VornixCore/session/RemotePointerDesk.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/RecordingInputInjector.h"

using namespace vornix::session;
using namespace vornix::session::test;
using vornix::collaboration::InputEvent;
using vornix::collaboration::InputSimulator;
using vornix::collaboration::ViewerCursorPacket;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

// Only the pointer's calls are recorded; the marker shown is kept until it is hidden.
class PointerOverlays final : public HostOverlays {
public:
    // Shows and hides go into one list, so their order can be checked as well as their number.
    QStringList calls;
    std::shared_ptr<vornix::collaboration::RemotePointerMarker> shown;
    void showInkOverlay(const vornix::capture::CapturedDisplayInfo&, vornix::collaboration::InkManager&) override {}
    void hideInkOverlay() override {}
    void redrawInk() override {}
    void showSharingOverlay(const vornix::capture::CapturedDisplayInfo&) override {}
    void hideSharingOverlay() override {}
    void showRemoteCursor(const vornix::capture::CapturedDisplayInfo& display,
                          std::shared_ptr<vornix::collaboration::RemotePointerMarker> marker) override
    {
        // The marker is moved into the member first, and its label is then read through the
        // member, because the parameter is empty after the move. A null marker would crash here.
        shown = std::move(marker);
        calls << QStringLiteral("show %1x%2 %3")
                     .arg(display.rootFrame.width())
                     .arg(display.rootFrame.height())
                     .arg(shown->label());
    }
    void hideRemoteCursor() override
    {
        // This drops the fake's own reference. A test that wants to look at the marker after the
        // share must hold a copy.
        shown.reset();
        calls << QStringLiteral("hide");
    }
    void displayChanged(const vornix::capture::CapturedDisplayInfo&) override {}
    void showAccessibilityWarningIfNeeded() override {}
    std::set<uint32_t> windowIds() const override { return {}; }
};

class RemotePointerDeskTest : public SessionPieces {
protected:
    // Adds a connected peer under the given id. The name is the one the peer introduced itself
    // with, which may differ from the contact's name or be absent.
    void addIdentified(const QString& id, std::optional<QString> name, bool guest)
    {
        vornix::callflow::PeerIdentity identity;
        identity.name = std::move(name);
        identity.isGuest = guest;
        peerStore->add(std::make_shared<vornix::callflow::PeerSession>(
            vornix::callflow::PeerID(id), std::make_shared<vornix::test::FakeWebRTCClient>(id), id, true,
            vornix::callflow::PeerSession::State::connected, identity));
    }

    // Sets the time, the position and the pen flag; the packet's other fields keep their defaults.
    static ViewerCursorPacket packet(double t, float x, float y, bool drawing = false)
    {
        ViewerCursorPacket p;
        p.t = t;
        p.x = x;
        p.y = y;
        p.flags = drawing ? ViewerCursorPacket::flagDrawing : 0;
        return p;
    }

    // Declared before the desk, which is given its address: members are built in this order and
    // destroyed in reverse, so the overlays outlive the desk.
    PointerOverlays overlays;
    RemotePointerDesk desk{*peerStore, callFlow, presence, &overlays, clock};
};

// The order of choice is the contact's name, the introduced name, "Guest" for a guest, then
// "Peer".
TEST_F(RemotePointerDeskTest, ThePointerStartsWithTheFirstPeersNameOrAStandIn)
{
    addIdentified(QStringLiteral("2"), QStringLiteral("Benny"), false); // a contact: the contact's name wins
    addIdentified(QStringLiteral("7"), QStringLiteral("Dee"), false);
    addIdentified(QStringLiteral("8"), std::nullopt, true);
    addIdentified(QStringLiteral("9"), std::nullopt, false);
    // Peer 2 introduced itself as "Benny" but shows as "Ben". Peers 8 and 9 both have no name and
    // differ only in the guest flag, which picks "Guest" or "Peer". An id without a session and no
    // primary peer at all end at "Peer" too.
    const std::vector<std::pair<std::optional<QString>, QString>> cases{
        {QStringLiteral("2"), QStringLiteral("Ben")},   {QStringLiteral("7"), QStringLiteral("Dee")},
        {QStringLiteral("8"), QStringLiteral("Guest")}, {QStringLiteral("9"), QStringLiteral("Peer")},
        {QStringLiteral("4"), QStringLiteral("Peer")}, // no session
        {std::nullopt, QStringLiteral("Peer")},
    };
    for (const auto& [id, expected] : cases) {
        // The same desk is used for all rows, so the name has to be looked up anew on each call
        // and not kept from the first.
        callFlow.setPrimaryPeerId(id);
        EXPECT_EQ(desk.firstName(), expected) << id.value_or(QStringLiteral("none")).toStdString();
    }
    // A viewer's known name is its contact or introduced name; a guest without one shows "Guest".
    EXPECT_EQ(desk.names(QStringLiteral("3")), std::pair(std::optional(QStringLiteral("Cyd")), QStringLiteral("Cyd")));
    EXPECT_EQ(desk.names(QStringLiteral("7")), std::pair(std::optional(QStringLiteral("Dee")), QStringLiteral("Dee")));
    // The first half is the name that is really known and stays empty for this guest; the second
    // is the text to show, which is never empty in these cases.
    EXPECT_EQ(desk.names(QStringLiteral("8")), std::pair(std::optional<QString>(), QStringLiteral("Guest")));
}

// Follows one marker through a whole share: it is shown, moved by the host's simulator, taken over
// by a viewer's packets, then frozen once the share stops.
TEST_F(RemotePointerDeskTest, AShareShowsThePointerWhichFollowsRemoteMovesAndViewerPacketsUntilItStops)
{
    callFlow.setPrimaryPeerId(QStringLiteral("2"));
    auto injector = std::make_shared<vornix::test::RecordingInputInjector>();
    InputSimulator simulator(QRect(0, 0, 2560, 1440), injector, clock);
    // In this mode a remote move is kept away from the host's own pointer, which is why the
    // injector must have recorded nothing after the move below.
    simulator.setIndependentCursorMode(true);
    const vornix::capture::CapturedDisplayInfo display{5, QRect(0, 0, 2560, 1440), QRect(0, 0, 2560, 1440), 2560, 1440};
    LogCapture capture;
    desk.shareStarted(display, &simulator);
    ASSERT_EQ(overlays.calls, QStringList{QStringLiteral("show 2560x1440 Ben")});
    // A copy of the shared pointer, since hiding clears the one in the overlays and the marker is
    // still examined after the stop.
    const auto marker = overlays.shown;
    ASSERT_TRUE(marker);

    // A controlling viewer's move lands on the pointer, not on the host's own.
    simulator.handleEvent(InputEvent::MouseMove{0.5, 0.25, 0}, QStringLiteral("2"));
    // The event must be worked through before the checks, or they could run ahead of it.
    simulator.drain();
    EXPECT_TRUE(logged(capture, QStringLiteral("[Cursor] remote overlay now follows hostClock")));
    EXPECT_TRUE(injector->steps().empty());
    // The position is a fraction of the surface: 0.5 of 2560 is 1280 and 0.25 of 1440 is 360. The
    // second size is that of the label and does not shift the tip.
    const auto placed = marker->placement(QSizeF(2560, 1440), QSizeF(40, 20));
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->tip, QPointF(1280, 360));

    // A viewer's packets take the pointer over, with its name and its pen.
    clock.advance(0.1);
    desk.viewerCursor(QStringLiteral("3"), packet(10.0, 0.1f, 0.2f, true));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Cursor] remote overlay now follows viewer(\"3\")")));
    EXPECT_EQ(marker->label(), QStringLiteral("Cyd"));
    EXPECT_TRUE(marker->isDrawing());
    // Remembered so that the placement after the stop can be compared with it.
    const auto beforeStop = marker->placement(QSizeF(2560, 1440), QSizeF(40, 20));

    // Stopped: the pointer goes once, later packets and moves change nothing.
    desk.shareStopped();
    // The second stop must be harmless: the list below holds a single "hide".
    desk.shareStopped();
    EXPECT_EQ(overlays.calls, (QStringList{QStringLiteral("show 2560x1440 Ben"), QStringLiteral("hide")}));
    EXPECT_EQ(overlays.shown, nullptr);
    EXPECT_FALSE(marker->isVisible());
    // This packet has the pen up and another position. Had it reached the marker, isDrawing()
    // would turn false, so the true expected below shows that it was dropped.
    desk.viewerCursor(QStringLiteral("3"), packet(11.0, 0.9f, 0.9f, false));
    // The simulator lives on after the share, so the desk must have detached from it for this move
    // to have no effect.
    simulator.handleEvent(InputEvent::MouseMove{0.9, 0.9, 0}, QStringLiteral("2"));
    simulator.drain();
    EXPECT_TRUE(marker->isDrawing());
    EXPECT_EQ(marker->placement(QSizeF(2560, 1440), QSizeF(40, 20)), beforeStop);
}

TEST_F(RemotePointerDeskTest, WithoutAKnownDisplayThePointerCoversTheAssumedFrame)
{
    // Neither a display nor a simulator is given. The desk then assumes 1920x1080, and the label
    // is "Peer" because no primary peer is set.
    desk.shareStarted(std::nullopt, nullptr);
    EXPECT_EQ(overlays.calls, QStringList{QStringLiteral("show 1920x1080 Peer")});
    ASSERT_TRUE(overlays.shown);
    // Viewer packets need no simulator: the label changes to the viewer's name all the same.
    desk.viewerCursor(QStringLiteral("3"), packet(1.0, 0.5f, 0.5f));
    EXPECT_EQ(overlays.shown->label(), QStringLiteral("Cyd"));
    // A second share replaces the first pointer.
    desk.shareStarted(std::nullopt, nullptr);
    EXPECT_EQ(overlays.calls, (QStringList{QStringLiteral("show 1920x1080 Peer"), QStringLiteral("hide"),
                                           QStringLiteral("show 1920x1080 Peer")}));
}

} // namespace
