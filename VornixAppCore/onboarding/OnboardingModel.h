#pragma once
// The onboarding window's one model: the progress through the checklist (saved through the store
// whenever it changes), the step models it owns, the launch-at-login choice of the closing page,
// and the sidebar's words. It follows the signed-in account and the invitations sent from the
// menu-bar panel.
//
// Main thread only. Notifications are acted on in a later turn of the main loop, when what they
// announce is in place; changed() follows every change of the progress or of a step model.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/onboarding/OnboardingProfileForm.h"
#include "VornixAppCore/shell/LoginItemController.h"
#include "VornixCore/onboarding/OnboardingFlow.h"
#include "VornixCore/onboarding/OnboardingInviteForm.h"
#include "VornixCore/onboarding/OnboardingPermissions.h"
#include "VornixCore/onboarding/OnboardingProgress.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace vornix::signin {
class SignInViewModel;
}

namespace vornix::onboarding {

class OnboardingModel : public QObject {
    Q_OBJECT
public:
    static inline const QString kOpenAtLoginKey = QStringLiteral("vornix.onboarding.openAtLogin");

    // What the model is made over; all outlive it.
    struct Dependencies {
        api::VornixAPI* api = nullptr;
        signin::SignInViewModel* signIn = nullptr;
        platform::UserDefaults* defaults = nullptr;
        platform::NotificationCenter* center = nullptr;
        platform::Clock* clock = nullptr;
        avatars::AvatarUploads* avatars = nullptr;
        shell::LoginItemRegistering* loginItems = nullptr;
        PermissionSources permissionSources;
        std::shared_ptr<media::CameraBackend> cameraBackend;
        QString appName;
        bool isInApplicationsFolder = false;
        // An automated run: the pictures keep still, as with the desktop's reduce-motion setting.
        bool automated = false;
    };

    OnboardingModel(Dependencies dependencies, OnboardingProgressStore store, bool followsAccount,
                    QObject* parent = nullptr);
    ~OnboardingModel() override;

    const OnboardingProgress& progress() const { return m_progress; }
    signin::SignInViewModel& signIn() { return *m_deps.signIn; }
    OnboardingPermissions& permissions() { return *m_permissions; }
    OnboardingProfileForm& profile() { return *m_profile; }
    OnboardingInviteForm& invite() { return *m_invite; }
    shell::LoginItemController& loginItem() { return *m_loginItem; }
    const QString& appName() const { return m_deps.appName; }
    bool automated() const { return m_deps.automated; }
    api::VornixAPI& api() { return *m_deps.api; }
    platform::UserDefaults& defaults() { return *m_deps.defaults; }

    std::function<void()> onFinish;

    bool openAtLogin() const { return m_openAtLogin; }
    void setOpenAtLogin(bool open);

    void go(OnboardingStep step);
    void complete(OnboardingStep step);
    void markDone(OnboardingStep step);
    void skip(OnboardingStep step);
    // Applies the launch-at-login choice, records the end and calls onFinish.
    void finish();
    // Stops the permission poll and the camera and saves the progress as it is.
    void windowWillClose();
    void syncWithAccount();

    std::optional<QString> firstName() const;
    QString sidebarTitle() const;
    QString sidebarLead() const;
    QString detail(OnboardingStep step) const;

signals:
    void changed();

private:
    void commit(const OnboardingProgress& progress);
    void adoptInviteDoneElsewhere();
    void syncPermissions();
    // Runs `fn` in a later turn of the main loop, unless the model is gone by then.
    void later(void (OnboardingModel::*fn)());

    Dependencies m_deps;
    OnboardingProgressStore m_store;
    bool m_followsAccount;
    OnboardingProgress m_progress;
    std::unique_ptr<OnboardingPermissions> m_permissions;
    std::unique_ptr<OnboardingProfileForm> m_profile;
    std::unique_ptr<OnboardingInviteForm> m_invite;
    std::unique_ptr<shell::LoginItemController> m_loginItem;
    bool m_openAtLogin = true;
    std::vector<platform::ScopedObserver> m_observers;
};

} // namespace vornix::onboarding
