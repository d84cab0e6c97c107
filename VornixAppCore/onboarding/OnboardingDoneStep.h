#pragma once
// The closing page: where the application now lives, how many steps are still open, the
// launch-at-login choice and "Start pairing", which ends onboarding.
#include "VornixAppCore/onboarding/OnboardingPage.h"

class QCheckBox;
class QLabel;

namespace vornix::onboarding {

class OnboardingDoneStep final : public OnboardingPage {
    Q_OBJECT
public:
    explicit OnboardingDoneStep(OnboardingModel& model, QWidget* parent = nullptr);
    void refresh() override;

private:
    QLabel* m_title;
    QLabel* m_openSteps;
    QCheckBox* m_openAtLogin;
};

} // namespace vornix::onboarding
