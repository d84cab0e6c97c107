// The application's assembly of its session controller: built exactly as the application builds
// it, with only the outside world faked (the service, the signalling socket, the clock, the
// restore loop), the controller reaches the interface module's own parts with every collaborator
// wired; and any part left out stops the build, naming it.
#include "VornixAppCore/application/SessionAssembly.h"
#include "VornixAppCore/application/ControllerRoles.h"
#include "VornixAppCore/application/SessionWindows.h"
#include "VornixAppCore/calls/CallAlerts.h"
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/sharing/HostSharing.h"
#include "VornixAppCore/viewer/ViewerWindows.h"
#include "VornixCore/api/KeychainHelper.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/session/ControllerParts.h"
#include "VornixCore/session/SessionController.h"
#include "support/MemorySecrets.h"
#include "support/QtPrinters.h"
#include "support/ScratchAvatars.h"

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using namespace session;
using namespace session::test;
using application::SessionAssembly;

// Members are built in the order they are declared, and assembly has to stay last: its initializer
// calls fakeWorld(), which reads fakes, and it takes api and avatars.cache, while api itself is
// built on keyring. Destruction runs the other way round, so the assembly is gone before the fakes
// it points to.
class SessionAssemblyTest : public ::testing::Test {
protected:
    // Fills the world mostly with pointers into fakes, so it may be used only while the fixture
    // lives. The callables have no member to point at here and are copied out of the dependencies
    // the fakes put together.
    SessionAssembly::OutsideWorld fakeWorld()
    {
        SessionAssembly::OutsideWorld world;
        world.account = &fakes.account;
        world.metricsUploader = &fakes.uploader;
        world.eventSink = fakes.eventSink;
        world.sessionLogs = &fakes.sessionLogs;
        world.makeSignalingClient = fakes.dependencies().makeSignalingClient;
        world.clock = &fakes.clock;
        // Both roles get one clock, so a test that advances it moves session time and signalling
        // time together.
        world.signalingClock = &fakes.clock;
        world.center = &fakes.center;
        // A default value still counts as present; only an optional without a value counts as left
        // out, as the automation row further down shows.
        world.automation = CallDesk::Automation{};
        world.registerObservers = false;
        world.callLinkCreator = fakes.dependencies().callLinkCreator;
        world.firstCallClaim = fakes.dependencies().firstCallClaim;
        world.restoreLoop = &fakes.restoreLoop;
        // This is the avatars part of the controller. The picture cache is a separate thing and
        // reaches the assembly as a constructor argument.
        world.avatars = &fakes.application;
        return world;
    }

    ControllerParts fakes;
    ScratchAvatars avatars;
    api::KeychainHelper keyring{std::make_shared<MemorySecrets>(), false};
    api::VornixAPI api{keyring};
    SessionAssembly assembly{fakeWorld(), api, avatars.cache, false};
};

TEST_F(SessionAssemblyTest, TheControllerReachesTheInterfaceModulesOwnParts)
{
    // The checks below compare addresses, not behaviour: each role has to be the very object the
    // windows own, since a second object of the same type would pass for it and yet act on
    // something else.
    const auto deps = assembly.dependencies();
    auto& windows = assembly.windows();
    EXPECT_EQ(deps.windows, &windows.callAlerts());
    EXPECT_EQ(deps.knockQueue, &windows.callAlerts().knockQueue());
    EXPECT_EQ(deps.firstCallCelebration, &windows.callAlerts().firstCallCelebration());
    EXPECT_EQ(deps.controlConsent, &windows.sharing().consent());
    // One object fills the next three roles. Each comparison converts its address to the pointer
    // type of that role, so it holds even where a base lies at another offset within the object.
    EXPECT_EQ(deps.sharedScreenWindows, &windows.viewers());
    EXPECT_EQ(deps.viewerWindows, &windows.viewers());
    EXPECT_EQ(deps.connectionWindows, &windows.viewers());
    EXPECT_EQ(deps.panelProtection, &windows.exclusion());
    auto& overlays = windows.hostOverlays();
    EXPECT_EQ(deps.hostNotices, &windows.hostNotices());
    // The negotiation is a variant, and the assembly has to choose this alternative and not a
    // PeerNegotiation pointer.
    EXPECT_TRUE(std::holds_alternative<SessionController::Dependencies::OwnPeerRack>(deps.negotiation));

    // Every collaborator takes its parts whole: one the wiring leaves out stops it here, naming
    // the collaborator and the part.
    std::unique_ptr<SessionController> made;
    // This has to be an ASSERT: if build throws, made stays null and the next line would
    // dereference it.
    ASSERT_NO_THROW(made = SessionAssembly::build(assembly.dependencies()));
    auto& controller = *made;
    EXPECT_EQ(controller.hostOverlays(), &overlays);
    EXPECT_NE(controller.appMask(), nullptr);
    // No call runs, so none of a call's objects exist.
    EXPECT_EQ(controller.latencyMeasurement(), nullptr);
}

// The windows' roles answer from the moment the assembly exists: its controller was made with it,
// so there is no window of time in which a window's question has nobody to answer it.
TEST_F(SessionAssemblyTest, TheWindowsRolesAnswerAsSoonAsTheAssemblyExists)
{
    // The roles are asked with no step in between, neither a build nor a call, so the answers have
    // to be those of an idle session.
    auto& roles = assembly.roles();
    EXPECT_EQ(roles.callState().kind(), callflow::CallState::Kind::idle);
    EXPECT_FALSE(roles.isSharing());
    EXPECT_FALSE(roles.hasPeer());
    EXPECT_TRUE(roles.pendingCallParticipants().isEmpty());
    EXPECT_FALSE(roles.isCallConnected());
}

// Each part of the controller, and the dependencies without it.
struct LeftOut {
    // Spelled exactly as the controller's message spells it, because the whole text is compared.
    const char* name;
    // Empties one part and leaves the others whole, so the message can concern only that one.
    std::function<void(SessionController::Dependencies&)> remove;
};

TEST_F(SessionAssemblyTest, EveryPartLeftOutIsNamed)
{
    using Deps = SessionController::Dependencies;
    // Absence takes several forms: a null pointer or empty function, an optional without a value
    // for automation, and for negotiation a variant that holds a null PeerNegotiation pointer,
    // where the cast names the alternative. The list is kept by hand, so a part added to the
    // controller is tested only once it has a row here.
    const std::vector<LeftOut> parts = {
        {"account", [](Deps& d) { d.account = nullptr; }},
        {"metricsUploader", [](Deps& d) { d.metricsUploader = nullptr; }},
        {"eventSink", [](Deps& d) { d.eventSink = nullptr; }},
        {"sessionLogs", [](Deps& d) { d.sessionLogs = nullptr; }},
        {"makeSignalingClient", [](Deps& d) { d.makeSignalingClient = nullptr; }},
        {"clock", [](Deps& d) { d.clock = nullptr; }},
        {"signalingClock", [](Deps& d) { d.signalingClock = nullptr; }},
        {"center", [](Deps& d) { d.center = nullptr; }},
        {"automation", [](Deps& d) { d.automation.reset(); }},
        {"negotiation", [](Deps& d) { d.negotiation = static_cast<PeerNegotiation*>(nullptr); }},
        {"restoreLoop", [](Deps& d) { d.restoreLoop = nullptr; }},
        {"avatars", [](Deps& d) { d.avatars = nullptr; }},
        {"callLinkCreator", [](Deps& d) { d.callLinkCreator = nullptr; }},
        {"pasteboardWriter", [](Deps& d) { d.pasteboardWriter = nullptr; }},
        {"firstCallClaim", [](Deps& d) { d.firstCallClaim = nullptr; }},
        {"reduceMotion", [](Deps& d) { d.reduceMotion = nullptr; }},
        {"ringtone", [](Deps& d) { d.ringtone = nullptr; }},
        {"clipboard", [](Deps& d) { d.clipboard = nullptr; }},
        {"webcam", [](Deps& d) { d.webcam = nullptr; }},
        {"displaySleep", [](Deps& d) { d.displaySleep = nullptr; }},
        {"shareSource", [](Deps& d) { d.shareSource = nullptr; }},
        {"appMask", [](Deps& d) { d.appMask = nullptr; }},
        {"crashNotes", [](Deps& d) { d.crashNotes = nullptr; }},
        {"injectionTrust", [](Deps& d) { d.injectionTrust = nullptr; }},
        {"windows", [](Deps& d) { d.windows = nullptr; }},
        {"connectionWindows", [](Deps& d) { d.connectionWindows = nullptr; }},
        {"sharedScreenWindows", [](Deps& d) { d.sharedScreenWindows = nullptr; }},
        {"viewerWindows", [](Deps& d) { d.viewerWindows = nullptr; }},
        {"knockQueue", [](Deps& d) { d.knockQueue = nullptr; }},
        {"controlConsent", [](Deps& d) { d.controlConsent = nullptr; }},
        {"hostNotices", [](Deps& d) { d.hostNotices = nullptr; }},
        {"hostOverlays", [](Deps& d) { d.hostOverlays = nullptr; }},
        {"panelProtection", [](Deps& d) { d.panelProtection = nullptr; }},
        {"permissionPrompts", [](Deps& d) { d.permissionPrompts = nullptr; }},
        {"firstCallCelebration", [](Deps& d) { d.firstCallCelebration = nullptr; }},
        {"tossletViews", [](Deps& d) { d.tossletViews = nullptr; }},
        {"viewerTransfers", [](Deps& d) { d.viewerTransfers = nullptr; }},
        {"webcamPanels", [](Deps& d) { d.webcamPanels = nullptr; }},
        {"ratingPanel", [](Deps& d) { d.ratingPanel = nullptr; }},
    };
    for (const auto& part : parts) {
        // Taken anew for each row, because the previous set was altered and then moved from.
        auto deps = assembly.dependencies();
        part.remove(deps);
        std::string message;
        // If build accepts the gap, message stays empty and the comparison fails. An exception of
        // another type is not caught here and fails the test by itself.
        try {
            SessionAssembly::build(std::move(deps));
        } catch (const std::invalid_argument& e) {
            message = e.what();
        }
        // For the clock row the text has to be: SessionController needs its part 'clock'.
        EXPECT_EQ(message, std::string("SessionController needs its part '") + part.name + "'") << part.name;
    }
}

} // namespace
} // namespace vornix::test
