#pragma once
// The sign-in page: while nobody is signed in, the application's sign-in screen over the shared
// sign-in model (with "Open Mail" while the e-mail is on its way); once signed in, who is signed
// in and "Continue".
#include "VornixAppCore/onboarding/OnboardingPage.h"

#include <functional>

class QLabel;

namespace vornix::onboarding {

class OnboardingSignInStep final : public OnboardingPage {
    Q_OBJECT
public:
    // `makeSignInView` makes a new sign-in screen over the shared model; `openMail` opens the
    // desktop's mail application.
    OnboardingSignInStep(OnboardingModel& model, std::function<QWidget*()> makeSignInView,
                         std::function<void()> openMail, QWidget* parent = nullptr);
    void refresh() override;

private:
    QWidget* m_signInArea;
    QWidget* m_signInView = nullptr;
    OnboardingButton* m_openMail;
    QLabel* m_waiting;
    bool m_openedMail = false;
    QString m_mailAddress;
    QWidget* m_signedIn;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_name;
    QLabel* m_email;
    std::function<void()> m_openMailAction;
};

} // namespace vornix::onboarding
