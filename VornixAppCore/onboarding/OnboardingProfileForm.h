#pragma once
// The profile step's form: first and last name filled from the account, a photo picked from a file
// or taken with the camera (kept as the square JPEG that will be uploaded), and one save of names
// and photo to the account service.
//
// Main thread only; changed() follows every change of a shown value. A save that finishes after
// the form is gone touches nothing.
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/onboarding/ProfilePhotoCamera.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::api {
class VornixAPI;
}
namespace vornix::avatars {
class AvatarUploads;
}
namespace vornix::platform {
class NotificationCenter;
}

namespace vornix::onboarding {

class OnboardingProfileForm : public QObject {
    Q_OBJECT
public:
    static constexpr int kPhotoSide = 512;
    static constexpr double kPhotoQuality = 0.85;

    OnboardingProfileForm(api::VornixAPI& api, avatars::AvatarUploads& avatars, platform::NotificationCenter& center,
                          std::shared_ptr<media::CameraBackend> cameraBackend, QObject* parent = nullptr);

    const QString& firstName() const { return m_firstName; }
    void setFirstName(const QString& name);
    const QString& lastName() const { return m_lastName; }
    void setLastName(const QString& name);
    const QImage& photo() const { return m_photo; }
    const std::optional<QUrl>& avatarURL() const { return m_avatarURL; }
    bool isCameraOpen() const { return m_isCameraOpen; }
    void setCameraOpen(bool open);
    bool isSaving() const { return m_isSaving; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool hasNewPhoto() const { return m_newPhotoData.has_value(); }
    ProfilePhotoCamera& camera() { return m_camera; }

    bool canSave() const;
    QString initials() const;

    void load(const api::VornixUser& user);
    // A picked file: used unless it is not a picture (then nothing changes).
    void usePhotoFile(const QString& path);
    // The next camera picture, mirrored as the preview shows it; the camera then stops and closes.
    void takePhoto();
    void usePhoto(const QImage& image, bool mirrored);
    void removePhoto();
    void save(std::function<void()> onSaved);

signals:
    void changed();

private:
    QCoro::Task<void> runSave(QString first, QString last, QString display, std::optional<QByteArray> photo,
                              std::function<void()> onSaved);

    api::VornixAPI& m_api;
    avatars::AvatarUploads& m_avatars;
    platform::NotificationCenter& m_center;
    ProfilePhotoCamera m_camera;
    QString m_firstName;
    QString m_lastName;
    QImage m_photo;
    std::optional<QUrl> m_avatarURL;
    bool m_isCameraOpen = false;
    bool m_isSaving = false;
    std::optional<QString> m_errorMessage;
    std::optional<QByteArray> m_newPhotoData;
    std::optional<QString> m_loadedUserId;
    QString m_originalFirstName;
    std::optional<QString> m_displayName;
};

} // namespace vornix::onboarding
