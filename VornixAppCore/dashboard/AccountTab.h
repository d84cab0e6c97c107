#pragma once
// The account page: the three names, saved together, and the profile photo, replaced through a
// file dialog or by dropping a picture on the avatar. The photo is re-encoded as a 512 x 512 JPEG
// before upload, so nothing of the original file (location, camera, comments) leaves the machine.
// Successes show in the dashboard toast, failures in a red line beside the save button.
//
// The page reads the profile the account client holds each time it is shown; saves and uploads run
// as tasks that may outlive the page and write nothing into it once it is gone.
#include "Platform/NotificationCenter.h"
#include "VornixAppCore/dashboard/DashboardModels.h"

#include <QCoroTask>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarUploads;
}

namespace vornix::dashboard {

class DashboardTextField;
class DashboardToast;
class PrimaryButton;
class SecondaryButton;
class AccountAvatar;

class AccountTab : public QWidget {
    Q_OBJECT
public:
    struct Services {
        api::VornixAPI& api;
        avatars::AvatarUploads& avatars;
        DashboardToast& toast;
        platform::NotificationCenter& center;
    };
    explicit AccountTab(Services services, QWidget* parent = nullptr);

    // Fills the fields from the profile the client holds; called each time the page is shown. With
    // none held yet, fetches it and fills the fields when it comes, unless the user typed meanwhile.
    void loadUser();
    QCoro::Task<void> saveProfile();
    QCoro::Task<void> selectAndUploadPhoto();
    // Prepares and uploads a photo the user supplied; undecodable bytes upload nothing.
    QCoro::Task<void> uploadPhoto(QByteArray imageData, QString filename);

    bool hasChanges() const;
    bool isSaving() const { return m_saving; }
    const std::optional<QUrl>& avatarURL() const { return m_avatarURL; }
    AccountAvatar* avatar() const { return m_avatar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> fetchProfileThenLoad();
    ProfileNames editedNames() const;
    void setSaveMessage(const std::optional<QString>& text);
    void refreshControls();

    Services m_services;
    DashboardTextField* m_firstName;
    DashboardTextField* m_lastName;
    DashboardTextField* m_displayName;
    DashboardTextField* m_email;
    AccountAvatar* m_avatar;
    SecondaryButton* m_changePhoto;
    PrimaryButton* m_save;
    QLabel* m_message;
    ProfileNames m_original;
    std::optional<QUrl> m_avatarURL;
    bool m_saving = false;
    bool m_uploading = false;
    bool m_fetchingProfile = false;
};

} // namespace vornix::dashboard
