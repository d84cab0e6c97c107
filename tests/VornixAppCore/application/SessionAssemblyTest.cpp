// The application's assembly of its session controller: the interface module's parts installed
// exactly as the application installs them leave nothing out, the controller made from them with
// only the outside world faked (the service, the signalling socket, the clock) reaches the
// interface's windows with every collaborator wired, and any part left out is named so the launch
// stops.
#include "VornixAppCore/application/SessionAssembly.h"
#include "VornixAppCore/overlays/HostOverlayManager.h"
#include "VornixCore/session/RingtonePlayer.h"
#include "VornixCore/session/SessionController.h"
#include "VornixCore/session/SessionFakes.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using namespace session;
using namespace session::test;

class SessionAssemblyTest : public ::testing::Test {
protected:
    void SetUp() override { application::SessionAssembly::installInterface(false); }
};

TEST_F(SessionAssemblyTest, TheApplicationsPartsLeaveNothingOut)
{
    EXPECT_EQ(application::SessionAssembly::missingParts(), QStringList{});
}

TEST_F(SessionAssemblyTest, AControllerMadeFromTheAssembledPartsReachesTheInterface)
{
    platform::ManualClock clock;
    platform::NotificationCenter center;
    FakeAccount account;
    RecordingUploader uploader;
    auto deps = SessionController::interfaceDependencies();
    deps.registerObservers = false;
    deps.account = &account;
    deps.metricsUploader = &uploader;
    deps.eventSink = std::make_shared<SilentSink>();
    deps.makeSignalingClient = [](const QString&) { return std::make_unique<FakeSignalingClient>(); };
    deps.clock = &clock;
    deps.center = &center;
    deps.automation = CallDesk::Automation{};
    // Every collaborator takes its parts whole: one the controller does not wire stops it here,
    // naming the collaborator and the part.
    std::unique_ptr<SessionController> made;
    ASSERT_NO_THROW(made = std::make_unique<SessionController>(std::move(deps)));
    auto& controller = *made;

    auto& overlays = overlays::HostOverlayManager::install(QStringLiteral("Vornix"));
    EXPECT_EQ(controller.hostOverlays(), &overlays);
    EXPECT_NE(controller.appMask(), nullptr);
    // No call runs, so none of a call's objects exist.
    EXPECT_EQ(controller.currentCall(), nullptr);
    EXPECT_EQ(controller.latencyMeasurement(), nullptr);
}

// Each part the application provides, and the dependencies without it.
struct LeftOut {
    const char* name;
    std::function<void(SessionController::Dependencies&)> remove;
};

TEST_F(SessionAssemblyTest, EveryPartLeftOutIsNamed)
{
    const std::vector<LeftOut> parts = {
        {"windows", [](auto& d) { d.windows = nullptr; }},
        {"knockQueue", [](auto& d) { d.knockQueue = nullptr; }},
        {"controlConsent", [](auto& d) { d.controlConsent = nullptr; }},
        {"hostOverlays", [](auto& d) { d.hostOverlays = nullptr; }},
        {"hostNotices", [](auto& d) { d.hostNotices = nullptr; }},
        {"appMask", [](auto& d) { d.appMask = nullptr; }},
        {"sharedScreenWindows", [](auto& d) { d.sharedScreenWindows = nullptr; }},
        {"viewerWindows", [](auto& d) { d.viewerWindows = nullptr; }},
        {"connectionWindows", [](auto& d) { d.connectionWindows = nullptr; }},
        {"tossletViews", [](auto& d) { d.tossletViews = nullptr; }},
        {"viewerTransfers", [](auto& d) { d.viewerTransfers = nullptr; }},
        {"firstCallCelebration", [](auto& d) { d.firstCallCelebration = nullptr; }},
        {"webcamPanels", [](auto& d) { d.webcamPanels = nullptr; }},
        {"showRatingPanel", [](auto& d) { d.showRatingPanel = nullptr; }},
        {"sessionLogger", [](auto& d) { d.sessionLogger = nullptr; }},
        {"accessibilityPrompt", [](auto& d) { d.accessibility.presentPrompt = nullptr; }},
    };
    for (const auto& part : parts) {
        auto deps = SessionController::interfaceDependencies();
        part.remove(deps);
        EXPECT_EQ(SessionController::missingInterfaceParts(deps), QStringList{QString::fromLatin1(part.name)})
            << part.name;
    }
}

} // namespace
} // namespace vornix::test
