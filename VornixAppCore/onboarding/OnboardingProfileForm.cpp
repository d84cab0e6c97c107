/*
 * Holds the typed names, the chosen picture and the state of a save, and emits changed() so a page
 * can redraw from the getters. load() seeds the fields from the account, and usePhoto() turns a
 * picked or captured image into the bytes to upload. save() checks the names and hands copies to
 * the coroutine runSave(), which sends the names, then the photo if there is one, then fetches the
 * account again. The auth state notice and the caller's callback follow only after that.
 */
#include "VornixAppCore/onboarding/OnboardingProfileForm.h"

#include "Platform/NotificationCenter.h"
#include "VornixAppCore/avatars/AvatarImageProcessing.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/avatars/AvatarUploads.h"
#include "VornixCore/onboarding/OnboardingFlow.h"
#include "VornixCore/onboarding/OnboardingNames.h"

#include <QPointer>

namespace vornix::onboarding {

using OnboardingCopy::trimSpacesAndTabs;

OnboardingProfileForm::OnboardingProfileForm(api::VornixAPI& api, avatars::AvatarUploads& avatars,
                                             platform::NotificationCenter& center,
                                             std::shared_ptr<media::CameraBackend> cameraBackend, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_avatars(avatars)
    , m_center(center)
    , m_camera(std::move(cameraBackend))
{
}

void OnboardingProfileForm::setFirstName(const QString& name)
{
    // An equal value emits nothing, so a listener that writes the shown text back cannot set off
    // an endless round of signals.
    if (m_firstName == name)
        return;
    m_firstName = name;
    emit changed();
}

void OnboardingProfileForm::setLastName(const QString& name)
{
    if (m_lastName == name)
        return;
    m_lastName = name;
    emit changed();
}

void OnboardingProfileForm::setCameraOpen(bool open)
{
    if (m_isCameraOpen == open)
        return;
    m_isCameraOpen = open;
    emit changed();
}

bool OnboardingProfileForm::canSave() const
{
    // A first name of only spaces or tabs counts as empty, while the last name may stay empty.
    return !trimSpacesAndTabs(m_firstName).isEmpty() && !m_isSaving;
}

// Takes the first character of each trimmed name: "ada" and " lovelace" give "AL", "ada" alone
// gives "A".
QString OnboardingProfileForm::initials() const
{
    QString letters;
    for (const QString& name : {m_firstName, m_lastName}) {
        const QString trimmed = trimSpacesAndTabs(name);
        if (!trimmed.isEmpty())
            letters += trimmed.front();
    }
    return letters.isEmpty() ? QStringLiteral("?") : letters.toUpper();
}

void OnboardingProfileForm::load(const api::VornixUser& user)
{
    m_avatarURL = user.avatarURL;
    if (m_loadedUserId != user.id) {
        // The first load of an account fills the names; later ones leave what the user typed.
        m_loadedUserId = user.id;
        const auto [first, last] = OnboardingNames::prefill(user.firstName, user.lastName, user.email);
        m_firstName = first;
        m_lastName = last;
        // Kept as the account has it, not as prefilled, because save() compares the display name
        // with it.
        m_originalFirstName = user.firstName;
        m_displayName = user.displayName;
    }
    if (user.avatarURL) {
        // A picture not yet cached is only requested here; m_photo keeps its value until a later
        // load() finds it.
        const QImage cached = m_avatars.image(*user.avatarURL);
        if (!cached.isNull())
            m_photo = cached;
        else
            m_avatars.prefetch({*user.avatarURL});
    }
    emit changed();
}

void OnboardingProfileForm::usePhotoFile(const QString& path)
{
    if (const auto image = avatars::loadPhoto(path))
        usePhoto(*image, false);
}

void OnboardingProfileForm::takePhoto()
{
    // The capture can answer after the form is destroyed, so the callback holds a guarded pointer.
    // Without an image the camera stays open.
    QPointer<OnboardingProfileForm> self(this);
    m_camera.capture([self](std::optional<QImage> image) {
        if (!self || !image)
            return;
        self->usePhoto(*image, true);
        self->m_camera.stop();
        self->setCameraOpen(false);
    });
}

void OnboardingProfileForm::usePhoto(const QImage& image, bool mirrored)
{
    const auto jpeg = avatars::squareJPEG(image, kPhotoSide, mirrored, kPhotoQuality);
    QImage decoded;
    if (jpeg)
        decoded.loadFromData(*jpeg, "JPEG");
    // Covers both a failed encoding and bytes that do not decode; the earlier photo and its
    // pending bytes then stay.
    if (decoded.isNull()) {
        m_errorMessage = QStringLiteral("That image couldn\u2019t be used. Try another one.");
    } else {
        // The form shows exactly the picture that will be uploaded.
        m_newPhotoData = jpeg;
        m_photo = decoded;
        m_errorMessage.reset();
    }
    emit changed();
}

void OnboardingProfileForm::removePhoto()
{
    m_newPhotoData.reset();
    m_photo = QImage();
    m_avatarURL.reset();
    emit changed();
}

// With first and display name both "Ann", a change to "Anna" sends "Anna" as the display name too;
// a display name "Annie B" is kept.
void OnboardingProfileForm::save(std::function<void()> onSaved)
{
    const QString first = trimSpacesAndTabs(m_firstName);
    const QString last = trimSpacesAndTabs(m_lastName);
    if (first.isEmpty() || m_isSaving)
        return;
    // A display name of the user's own choosing stays; one that only repeated the first name follows it.
    const QString display =
        m_displayName && !m_displayName->isEmpty() && *m_displayName != m_originalFirstName ? *m_displayName : first;
    m_isSaving = true;
    m_errorMessage.reset();
    emit changed();
    runSave(first, last, display, m_newPhotoData, std::move(onSaved));
}

// The arguments are taken by value because the coroutine goes on after save() has returned, when
// references could dangle.
QCoro::Task<void> OnboardingProfileForm::runSave(QString first, QString last, QString display,
                                                 std::optional<QByteArray> photo, std::function<void()> onSaved)
{
    QPointer<OnboardingProfileForm> self(this);
    api::VornixAPI& client = m_api;
    const api::Result<api::Done> names = co_await client.updateProfile(first, last, display);
    // A suspended coroutine does not keep the form alive, so this is checked after every wait
    // before a member is touched.
    if (!self)
        co_return;
    if (!names.ok()) {
        m_isSaving = false;
        m_errorMessage = QStringLiteral("Couldn\u2019t save: ") + names.error().errorDescription();
        emit changed();
        co_return;
    }
    if (photo) {
        const QString fileName = QStringLiteral("avatar.jpg");
        const api::Result<std::optional<QUrl>> uploaded = co_await client.uploadAvatar(*photo, fileName);
        if (!self)
            co_return;
        // The names are already stored by now; the pending photo is kept, so another save() sends
        // both again.
        if (!uploaded.ok()) {
            m_isSaving = false;
            m_errorMessage = QStringLiteral("Couldn\u2019t save: ") + uploaded.error().errorDescription();
            emit changed();
            co_return;
        }
        QImage image;
        // Stored under its new address, so a later load() can show the picture from the cache.
        if (uploaded.value() && image.loadFromData(*photo))
            m_avatars.store(image, *uploaded.value());
        m_newPhotoData.reset();
    }
    const api::Result<api::VornixUser> refreshed = co_await client.fetchMe();
    Q_UNUSED(refreshed);
    if (!self)
        co_return;
    // The saved names become the base for the next comparison in save().
    m_originalFirstName = first;
    m_displayName = display;
    m_isSaving = false;
    emit changed();
    m_center.post(api::vornixAuthStateChanged);
    if (onSaved)
        onSaved();
}

} // namespace vornix::onboarding
