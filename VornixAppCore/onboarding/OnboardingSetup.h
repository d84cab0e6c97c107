#pragma once
// The onboarding as the application runs it: the window controller over the account client,
// sign-in, defaults and avatar cache it is handed, with this desktop's answers to the permission
// questions, and the launch rule.
#include "VornixAppCore/session/SessionRoles.h"

#include <functional>
#include <memory>

class QWidget;

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarUploads;
}
namespace vornix::signin {
class AppSignIn;
}

namespace vornix::onboarding {

class OnboardingWindowController;
struct OnboardingProgress;

// What the application's onboarding reads, each outliving the controller made over it.
struct OnboardingParts {
    signin::AppSignIn& signIn;
    roles::CallStatus& calls; // whether a call runs
    api::VornixAPI& api;
    avatars::AvatarUploads& avatars;
    bool automated = false; // an automated run: a test picture for the camera, still pictures
};

// The window controller over `parts`; `openPanel` is what finishing or closing it leads to.
std::unique_ptr<OnboardingWindowController> makeOnboarding(OnboardingParts parts, std::function<void()> openPanel);

// Stops the onboarding's worker; once the controller is gone, before the application object goes.
void stopOnboardingWorker();

// A sign-in asked for by a link: shown in `controller`'s window while the onboarding is unfinished
// or on screen (true); otherwise the panel's sign-in form is the place (false).
bool showSignInInOnboarding(OnboardingWindowController& controller);

// Whether a launch opens the window: while the flow is unfinished, and in automated runs only when
// they ask for the first-run flow.
bool showsOnboardingAtLaunch(const OnboardingProgress& progress, bool isAutomated, bool automatedAsksForIt);

} // namespace vornix::onboarding
