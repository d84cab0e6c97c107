#pragma once
// The profile page: the round photo (or the live camera while it is open) with its controls, the
// two name fields and "Continue", which saves names and photo and completes the step.
#include "VornixAppCore/onboarding/OnboardingPage.h"

class QLabel;

namespace vornix::onboarding {

class OnboardingTextField;
class ProfileAvatar;

// The line under the photo controls for the camera's state while it is open.
QString cameraHint(int state);

class OnboardingProfileStep final : public OnboardingPage {
    Q_OBJECT
public:
    explicit OnboardingProfileStep(OnboardingModel& model, QWidget* parent = nullptr);
    void refresh() override;
    void leave() override;

private:
    void save();
    void choosePhoto();

    ProfileAvatar* m_avatar;
    QWidget* m_closedControls;
    OnboardingButton* m_takePhoto;
    QLabel* m_removeDot;
    OnboardingButton* m_remove;
    QLabel* m_closedHint;
    QWidget* m_openControls;
    OnboardingButton* m_snap;
    QLabel* m_openHint;
    OnboardingTextField* m_first;
    OnboardingTextField* m_last;
    QLabel* m_error;
    OnboardingButton* m_continue;
};

} // namespace vornix::onboarding
