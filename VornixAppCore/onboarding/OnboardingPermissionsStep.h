#pragma once
// The permissions page in this desktop's terms: whether a microphone can be recorded from and the
// screen captured, the one-time capture check, and the way on (Continue once both are there,
// otherwise Skip for now). Nothing here opens a settings page: there is none to open.
#include "VornixAppCore/onboarding/OnboardingPage.h"

#include <optional>

class QLabel;

namespace vornix::onboarding {

class OnboardingPermissions;
class PermissionRow;

// The hint under the rows, if one applies.
std::optional<QString> permissionsHint(const OnboardingPermissions& permissions, const QString& appName);

class OnboardingPermissionsStep final : public OnboardingPage {
    Q_OBJECT
public:
    explicit OnboardingPermissionsStep(OnboardingModel& model, QWidget* parent = nullptr);
    void refresh() override;

private:
    PermissionRow* m_microphone;
    PermissionRow* m_screen;
    QLabel* m_hint;
    OnboardingButton* m_continue;
    OnboardingButton* m_skip;
};

} // namespace vornix::onboarding
