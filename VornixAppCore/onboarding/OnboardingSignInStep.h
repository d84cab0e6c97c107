#pragma once
// The sign-in page: while nobody is signed in, the onboarding's own sign-in screens over the shared
// sign-in model; once signed in, who is signed in and "Continue".
#include "VornixAppCore/onboarding/OnboardingPage.h"

#include <functional>

class QLabel;

namespace vornix::onboarding {

class OnboardingSignInForms;

class OnboardingSignInStep final : public OnboardingPage {
    Q_OBJECT
public:
    // `openMail` opens the desktop's mail application.
    OnboardingSignInStep(OnboardingModel& model, std::function<void()> openMail, QWidget* parent = nullptr);
    void refresh() override;

private:
    OnboardingSignInForms* m_forms;
    QWidget* m_signedIn;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_name;
    QLabel* m_email;
    QWidget* m_mark;
    QLabel* m_personalNote;
    QWidget* m_personalGap;
};

} // namespace vornix::onboarding
