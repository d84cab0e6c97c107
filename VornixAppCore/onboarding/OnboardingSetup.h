#pragma once
// The onboarding as the application runs it: the window controller over the shared account
// client, sign-in, defaults and avatar cache, with this desktop's answers to the permission
// questions, and the launch rule.
#include "VornixAppCore/session/SessionRoles.h"

#include <functional>

class QWidget;

namespace vornix::signin {
class AppSignIn;
}

namespace vornix::onboarding {

struct OnboardingProgress;

// Installs the shared window controller; `openPanel` is what finishing or closing it leads to.
// `calls` (which outlives it) tells whether a call runs.
void installOnboarding(signin::AppSignIn& signIn, roles::CallStatus& calls, std::function<void()> openPanel);

// Closes the window and stops the onboarding's worker; before the application object goes.
void uninstallOnboarding();

// A sign-in asked for by a link: shown in the onboarding while it is unfinished or on screen (true);
// otherwise the panel's sign-in form is the place (false).
bool showSignInInOnboarding();

// Whether a launch opens the window: while the flow is unfinished, and in automated runs only when
// they ask for the first-run flow.
bool showsOnboardingAtLaunch(const OnboardingProgress& progress, bool isAutomated, bool automatedAsksForIt);

} // namespace vornix::onboarding
