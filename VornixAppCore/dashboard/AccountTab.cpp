/*
 * Lays out the account page, fills it from the API's current user and sends name changes and new
 * photos back. Showing the page loads the user, or fetches the profile first when there is none.
 * Edits are compared with the names last loaded or saved, and refreshControls() derives the state
 * of the buttons and avatar from that comparison and the saving and uploading flags. Saving and
 * uploading are coroutines that can outlive the page: they hold the services by reference, check
 * the page through a QPointer after waiting, and refetch the profile before announcing the change.
 */
#include "VornixAppCore/dashboard/AccountTab.h"

#include "VornixAppCore/avatars/AvatarImageProcessing.h"
#include "VornixAppCore/dashboard/AccountAvatar.h"
#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/dashboard/DashboardToast.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/avatars/AvatarUploads.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vornix::dashboard {

namespace {

constexpr int kPhotoSide = 512;
constexpr double kPhotoQuality = 0.85;
// A picked file larger than this is not read.
constexpr qint64 kMaxPhotoFileBytes = 50 * 1024 * 1024;

// A cancelled dialog gives an empty path, which is turned into nothing.
std::optional<QString> pickWithDialog(QWidget* parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Choose a profile photo"), QString(),
                                                      QStringLiteral("Images (*.png *.jpg *.jpeg)"));
    if (path.isEmpty()) {
        return std::nullopt;
    }
    return path;
}

} // namespace

// Builds the controls first, connects them next and refreshes them last, as refreshControls()
// touches the avatar, the fields and both buttons. The fields stay empty until the first show
// event loads the user.
AccountTab::AccountTab(Services services, QWidget* parent) : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("dashboardContent_Account"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const PageFrame frame = makePageFrame(this);
    outer->addWidget(frame.scroll);
    QVBoxLayout* page = frame.layout;
    QWidget* content = frame.content;

    page->addWidget(new PageHeader(QStringLiteral("Account"),
                                   QStringLiteral("Manage your profile and security settings."), content));
    page->addSpacing(24);

    auto* photo = new QVBoxLayout;
    photo->setSpacing(12);
    photo->addWidget(sectionLabel(QStringLiteral("Your photo"), content));
    auto* photoRow = new QHBoxLayout;
    photoRow->setSpacing(16);
    m_avatar = new AccountAvatar(m_services.avatars, content);
    photoRow->addWidget(m_avatar);
    m_changePhoto = new SecondaryButton(QStringLiteral("Change photo"), true, content);
    m_changePhoto->setObjectName(QStringLiteral("accountChangePhotoButton"));
    photoRow->addWidget(m_changePhoto);
    photoRow->addStretch(1);
    photo->addLayout(photoRow);
    page->addLayout(photo);

    page->addSpacing(24);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setForegroundRole(QPalette::Mid);
    page->addWidget(divider);
    page->addSpacing(24);

    auto* details = new QVBoxLayout;
    details->setSpacing(12);
    details->addWidget(sectionLabel(QStringLiteral("Details"), content));
    details->addWidget(plainLabel(QStringLiteral("Your name appears throughout Vornix wherever you contribute."),
                                  dashboardFont(13), colors::secondaryLabel(), content));
    auto* fields = new QVBoxLayout;
    fields->setSpacing(16);
    fields->setContentsMargins(0, 4, 0, 0);
    auto* names = new QHBoxLayout;
    names->setSpacing(16);
    m_firstName = new DashboardTextField(QStringLiteral("First name"), std::nullopt, false,
                                         QStringLiteral("accountFirstNameField"), content);
    m_lastName = new DashboardTextField(QStringLiteral("Last name"), std::nullopt, false,
                                        QStringLiteral("accountLastNameField"), content);
    names->addWidget(m_firstName);
    names->addWidget(m_lastName);
    fields->addLayout(names);
    m_displayName = new DashboardTextField(QStringLiteral("Display name"), std::nullopt, false,
                                           QStringLiteral("accountDisplayNameField"), content);
    fields->addWidget(m_displayName);
    // The email is not part of ProfileNames, so it has no edit connection and does not count as a
    // change.
    m_email = new DashboardTextField(QStringLiteral("Email"),
                                     QStringLiteral("This is the email you signed up with and cannot be changed."),
                                     true, QStringLiteral("accountEmailField"), content);
    fields->addWidget(m_email);
    details->addLayout(fields);
    details->addSpacing(8);
    auto* saveRow = new QHBoxLayout;
    saveRow->setSpacing(12);
    m_save = new PrimaryButton(QStringLiteral("Save changes"), content);
    m_save->setObjectName(QStringLiteral("accountSaveButton"));
    m_save->setAccessibleName(QStringLiteral("accountSaveButton"));
    saveRow->addWidget(m_save);
    m_message = plainLabel(QString(), dashboardFont(13), colors::red500(), content);
    m_message->setObjectName(QStringLiteral("accountSaveMessage"));
    m_message->setWordWrap(true);
    saveRow->addWidget(m_message, 1);
    details->addLayout(saveRow);
    page->addLayout(details);

    // An edit refreshes the avatar as well as the save button, so without a photo the letter
    // follows the name being typed.
    for (DashboardTextField* field : {m_firstName, m_lastName, m_displayName}) {
        connect(field, &DashboardTextField::textEdited, this, [this] { refreshControls(); });
    }
    // Return saves only from the display-name field, and only with changes.
    connect(m_displayName, &DashboardTextField::submitted, this, [this] {
        if (hasChanges()) {
            saveProfile();
        }
    });
    // The tasks returned by these handlers are dropped on purpose: a QCoro task starts at once and
    // runs to its end without being held.
    connect(m_save, &QAbstractButton::clicked, this, [this] { saveProfile(); });
    connect(m_changePhoto, &QAbstractButton::clicked, this, [this] { selectAndUploadPhoto(); });
    m_avatar->onClick = [this] { selectAndUploadPhoto(); };
    m_avatar->onDropped = [this](QByteArray bytes, QString name) { uploadPhoto(std::move(bytes), std::move(name)); };
    setSaveMessage(std::nullopt);
    refreshControls();
}

void AccountTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadUser();
}

void AccountTab::loadUser()
{
    const auto user = m_services.api.currentUser();
    if (!user) {
        refreshControls();
        // Opened before the profile arrived (just after launch): fetch it rather than stay empty.
        fetchProfileThenLoad();
        return;
    }
    m_firstName->setText(user->firstName);
    m_lastName->setText(user->lastName);
    m_displayName->setText(user->displayName.value_or(QString()));
    m_email->setText(user->email);
    m_avatarURL = user->avatarURL;
    // The baseline is read back from the fields instead of the user record, so it matches what is
    // shown. A missing display name appears as empty text and is compared as empty text, not as a
    // change.
    m_original = editedNames();
    // Has to follow the new baseline, or the save button would be judged against the old one.
    refreshControls();
}

QCoro::Task<void> AccountTab::fetchProfileThenLoad()
{
    // Showing the page again while a fetch is under way must not start a second one.
    if (m_fetchingProfile) {
        co_return;
    }
    m_fetchingProfile = true;
    // The page can be destroyed during the wait, so no member may be touched until this pointer
    // has been checked.
    QPointer<AccountTab> self(this);
    api::VornixAPI& api = m_services.api;
    co_await api.fetchMe();
    if (!self) {
        co_return;
    }
    m_fetchingProfile = false;
    // Whatever the user typed meanwhile stays.
    if (api.currentUser() && !hasChanges() && !m_saving) {
        // A user exists at this point, so loadUser() fills the fields and does not come back here
        // for another fetch.
        loadUser();
    }
}

ProfileNames AccountTab::editedNames() const
{
    return {m_firstName->text(), m_lastName->text(), m_displayName->text()};
}

bool AccountTab::hasChanges() const
{
    // The qualifier is needed: a plain hasChanges would find this member, which takes no
    // arguments, and hide the free function.
    return dashboard::hasChanges(editedNames(), m_original);
}

// Passing nothing hides the label; it does not just empty it.
void AccountTab::setSaveMessage(const std::optional<QString>& text)
{
    m_message->setText(text.value_or(QString()));
    m_message->setVisible(text.has_value());
}

// Call this after changing m_saving, m_uploading, m_avatarURL, m_original or a name field. It
// works everything out anew, so extra calls do no harm.
void AccountTab::refreshControls()
{
    m_save->setAllowed(hasChanges());
    m_save->setLoading(m_saving);
    m_changePhoto->setEnabled(!m_uploading);
    m_avatar->setUploading(m_uploading);
    m_avatar->setPerson(m_avatarURL, fullName(editedNames()));
}

QCoro::Task<void> AccountTab::saveProfile()
{
    m_saving = true;
    setSaveMessage(std::nullopt);
    refreshControls();
    const ProfileNames sent = editedNames();
    // Taken as local references before the first wait, because members cannot be read once the
    // page is gone. The services themselves must therefore outlive a running save.
    api::VornixAPI& api = m_services.api;
    platform::NotificationCenter& center = m_services.center;
    DashboardToast& toast = m_services.toast;
    QPointer<AccountTab> self(this);
    const auto result = co_await api.updateProfile(sent.firstName, sent.lastName, sent.displayName);
    if (!result.ok()) {
        // A failed save leaves the typed names and the old baseline alone, so the changes still
        // count as unsaved and can be sent again.
        if (self) {
            m_saving = false;
            setSaveMessage(result.error().errorDescription());
            refreshControls();
        }
        co_return;
    }
    // Refetched before the notification, so that observers reading the current user find the
    // updated profile.
    co_await api.fetchMe();
    center.post(api::vornixAuthStateChanged);
    if (self) {
        m_saving = false;
        m_original = editedNames();
        setSaveMessage(std::nullopt);
        refreshControls();
    }
    // Outside the page check: the save succeeded, so it is reported even when the page has been
    // closed meanwhile.
    toast.show(QStringLiteral("Changes saved"), QStringLiteral("checkmark.circle.fill"));
}

QCoro::Task<void> AccountTab::selectAndUploadPhoto()
{
    // Keeps a second photo from being picked while one is on its way.
    if (m_uploading) {
        co_return;
    }
    const std::optional<QString> path = pickWithDialog(this);
    if (!path) {
        co_return;
    }
    QFile file(*path);
    // The limit is tested before the file is read into memory; a file of exactly 50 * 1024 * 1024
    // = 52428800 bytes is still accepted. An unreadable or larger file ends the action without a
    // message.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPhotoFileBytes) {
        co_return;
    }
    QByteArray bytes = file.readAll();
    QString name = QFileInfo(*path).fileName();
    co_await uploadPhoto(std::move(bytes), std::move(name));
}

QCoro::Task<void> AccountTab::uploadPhoto(QByteArray imageData, QString filename)
{
    // Only the pixels leave: the photo is decoded, cropped to its middle square and re-encoded.
    const std::optional<QImage> photo = avatars::loadPhoto(imageData);
    const std::optional<QByteArray> prepared =
        photo ? avatars::squareJPEG(*photo, kPhotoSide, false, kPhotoQuality) : std::nullopt;
    // Data that cannot be decoded or re-encoded ends here, before the uploading flag is set, so
    // there is nothing to undo.
    if (!prepared) {
        co_return;
    }
    // The upload is a JPEG whatever was picked, so the extension is replaced: "trip.day1.png"
    // becomes "trip.day1.jpg". A name such as ".png" has an empty base and becomes "avatar.jpg".
    const QString base = QFileInfo(filename).completeBaseName();
    const QString uploadName = (base.isEmpty() ? QStringLiteral("avatar") : base) + QStringLiteral(".jpg");

    // From here on, both ways out must clear this flag while the page exists, or the spinner would
    // keep turning and the photo button stay disabled.
    m_uploading = true;
    refreshControls();
    api::VornixAPI& api = m_services.api;
    avatars::AvatarUploads& cache = m_services.avatars;
    platform::NotificationCenter& center = m_services.center;
    DashboardToast& toast = m_services.toast;
    QPointer<AccountTab> self(this);
    const QByteArray body = *prepared;
    const auto result = co_await api.uploadAvatar(body, uploadName);
    if (!result.ok()) {
        if (self) {
            m_uploading = false;
            // Photo errors share the label beside the save button.
            setSaveMessage(result.error().errorDescription());
            refreshControls();
        }
        co_return;
    }
    co_await api.fetchMe();
    const std::optional<QUrl> url = result.value();
    if (url) {
        // Shown at once from the cache, without a download.
        if (const QImage image = QImage::fromData(body, "JPEG"); !image.isNull()) {
            // The picture is decoded from the very bytes that were sent, so the cache holds the
            // cropped square and not the original. It is stored even if the page has gone, as the
            // cache is a shared service.
            cache.store(image, *url);
            if (self) {
                // Set only after the picture is in the cache, so the refresh below can find it
                // there. Without a URL or a decodable picture the avatar keeps its former address.
                m_avatarURL = url;
            }
        }
    }
    if (self) {
        m_uploading = false;
        refreshControls();
    }
    // Posted after the profile was refetched and the picture cached, so observers can use both
    // straight away.
    center.post(api::vornixAuthStateChanged);
    toast.show(QStringLiteral("Photo updated"), QStringLiteral("checkmark.circle.fill"));
}

} // namespace vornix::dashboard
