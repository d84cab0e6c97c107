/*
 * Builds the name and photo page and keeps its widgets in line with the profile form, which holds
 * the state. Clicks and typing go to the form or its camera, and refresh() copies the form's state
 * back into the widgets, showing one set of photo controls while the camera is closed and another
 * while it is open. The round picture reads the form directly at each repaint and is also
 * repainted as camera frames arrive. Saving goes through the form, whose callback completes the
 * profile step on the model.
 */
#include "VornixAppCore/onboarding/OnboardingProfileStep.h"

#include "VornixAppCore/avatars/LetterAvatar.h"
#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixCore/api/VornixAPI.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::onboarding {

// The 76 px round picture: the live camera while it runs, else the photo, else the initials;
// with a white ring on its edge and a grey one 2 px outside.
class ProfileAvatar final : public QWidget {
public:
    static constexpr int kSide = 76;

    ProfileAvatar(OnboardingProfileForm& form, QString personId, QWidget* parent)
        : QWidget(parent)
        , m_form(form)
        , m_personId(std::move(personId))
    {
        setObjectName(QStringLiteral("onboardingAvatar"));
        // The 3 px margin on each side makes room for the rings: the grey one lies 2 px outside
        // the circle and its 1 px pen adds another half.
        setFixedSize(kSide + 6, kSide + 6);
        // A new frame repaints just this widget instead of running the page's refresh(). With the
        // camera closed the frame is not shown, so it is ignored.
        connect(&form.camera(), &ProfilePhotoCamera::frameChanged, this, [this] {
            if (m_form.isCameraOpen())
                update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF circle(3, 3, kSide, kSide);
        QPainterPath clip;
        clip.addEllipse(circle);
        // The camera can be running before its first frame is there; the null image then falls
        // through to the photo or the initials.
        const QImage live = m_form.isCameraOpen() && m_form.camera().state() == ProfilePhotoCamera::State::running
                                ? m_form.camera().latestFrame()
                                : QImage();
        if (!live.isNull()) {
            // Filled and cropped, mirrored as a mirror shows the person.
            p.save();
            p.setClipPath(clip);
            // Mirrored for display only; takePhoto() asks for the same mirroring, so the kept
            // picture matches what was seen here.
            const QImage mirrored = live.mirrored(true, false);
            // The larger scale fills the circle and lets the longer side run over. A 640 by 480
            // frame gives 0.119 and 0.158; with 0.158 it is drawn about 101 by 76, losing some
            // 12.7 px on the left and right.
            const qreal scale = std::max(circle.width() / mirrored.width(), circle.height() / mirrored.height());
            const QSizeF drawn(mirrored.width() * scale, mirrored.height() * scale);
            p.drawImage(QRectF(circle.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), mirrored);
            // Lifts the clip, since the rings below lie partly outside the circle and would be cut
            // off.
            p.restore();
        } else if (!m_form.photo().isNull()) {
            p.drawPixmap(circle.topLeft(), avatars::pictureAvatarPixmap(m_form.photo(), kSide));
        } else {
            avatars::AvatarShape shape;
            shape.letterScale = 0.34;
            p.drawPixmap(circle.topLeft(), avatars::letterAvatarPixmap(m_form.initials(), m_personId, kSide, shape));
        }
        // Without a brush the ellipses are outlines only and leave the picture uncovered.
        p.setBrush(Qt::NoBrush);
        // The pen is centred on the circle's edge, so the white ring covers 1.5 px of the picture
        // and 1.5 px around it.
        p.setPen(QPen(Qt::white, 3));
        p.drawEllipse(circle);
        p.setPen(QPen(OnboardingStyle::border, 1));
        p.drawEllipse(circle.adjusted(-2, -2, 2, 2));
    }

private:
    OnboardingProfileForm& m_form;
    QString m_personId;
};

// The state comes in as an int and is cast back to the camera's enum; refresh() is the caller.
QString cameraHint(int state)
{
    switch (ProfilePhotoCamera::State(state)) {
    case ProfilePhotoCamera::State::denied:
        // There is no one settings pane for camera access here; the words otherwise stand.
        return QStringLiteral("Camera access is off. Turn it on in your system settings, or choose an image instead.");
    case ProfilePhotoCamera::State::unavailable: return QStringLiteral("No camera found. Choose an image instead.");
    // Idle reads like starting, so a camera that has not begun yet shows the same waiting line.
    case ProfilePhotoCamera::State::idle:
    case ProfilePhotoCamera::State::starting: return QStringLiteral("Starting the camera\u2026");
    // Leaves the switch for the last return, which also answers an int that matches no state.
    case ProfilePhotoCamera::State::running: break;
    }
    return QStringLiteral("Smile.");
}

OnboardingProfileStep::OnboardingProfileStep(OnboardingModel& model, QWidget* parent) : OnboardingPage(model, parent)
{
    OnboardingProfileForm& form = model.profile();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeOnboardingHeader(QStringLiteral("What\u2019s your name?"),
                                           QStringLiteral("It\u2019s what people see when you call them."), this));
    column->addSpacing(22);

    auto* photoRow = new QHBoxLayout;
    photoRow->setSpacing(18);
    // Read once while the page is built; without a current user the avatar gets an empty person
    // id.
    const auto user = model.api().currentUser();
    m_avatar = new ProfileAvatar(form, user ? user->id : QString(), this);
    photoRow->addWidget(m_avatar);

    auto* controls = new QVBoxLayout;
    controls->setSpacing(6);
    // The closed and open controls sit in the same column and refresh() shows one of them at a
    // time. A hidden widget takes no room in the layout, so they swap in place.
    m_closedControls = new QWidget(this);
    auto* closed = new QVBoxLayout(m_closedControls);
    closed->setContentsMargins(0, 0, 0, 0);
    closed->setSpacing(6);
    auto* closedButtons = new QHBoxLayout;
    closedButtons->setSpacing(10);
    // Made without text, because refresh() writes "Take photo" or "Retake" depending on whether
    // there is a photo.
    m_takePhoto = new OnboardingButton(QString(), OnboardingButton::Kind::text, m_closedControls);
    m_takePhoto->setObjectName(QStringLiteral("onboardingTakePhoto"));
    m_takePhoto->setTextColor(OnboardingStyle::zinc900);
    // Both calls are needed: start() sets the camera going, while the open flag lets the avatar
    // draw live frames and brings up Snap and Cancel.
    connect(m_takePhoto, &QAbstractButton::clicked, this, [this] {
        OnboardingProfileForm& f = m_model.profile();
        f.camera().start();
        f.setCameraOpen(true);
    });
    auto* chooseImage =
        new OnboardingButton(QStringLiteral("Choose image\u2026"), OnboardingButton::Kind::text, m_closedControls);
    chooseImage->setObjectName(QStringLiteral("onboardingChooseImage"));
    chooseImage->setTextColor(OnboardingStyle::zinc900);
    connect(chooseImage, &QAbstractButton::clicked, this, [this] { choosePhoto(); });
    m_remove = new OnboardingButton(QStringLiteral("Remove"), OnboardingButton::Kind::text, m_closedControls);
    m_remove->setObjectName(QStringLiteral("onboardingRemovePhoto"));
    m_remove->setTextColor(OnboardingStyle::zinc900);
    connect(m_remove, &QAbstractButton::clicked, this, [this] { m_model.profile().removePhoto(); });
    closedButtons->addWidget(m_takePhoto);
    closedButtons->addWidget(
        ui::plainLabel(QStringLiteral("\u00b7"), OnboardingStyle::font(13), OnboardingStyle::fieldBorder));
    closedButtons->addWidget(chooseImage);
    // Kept in a member, unlike the dot before it, because refresh() hides it together with
    // "Remove".
    m_removeDot = ui::plainLabel(QStringLiteral("\u00b7"), OnboardingStyle::font(13), OnboardingStyle::fieldBorder);
    closedButtons->addWidget(m_removeDot);
    closedButtons->addWidget(m_remove);
    closedButtons->addStretch(1);
    closed->addLayout(closedButtons);
    m_closedHint = ui::plainLabel(QString(), OnboardingStyle::small(), OnboardingStyle::secondary, m_closedControls);
    closed->addWidget(m_closedHint);
    controls->addWidget(m_closedControls);

    m_openControls = new QWidget(this);
    auto* open = new QVBoxLayout(m_openControls);
    open->setContentsMargins(0, 0, 0, 0);
    open->setSpacing(6);
    auto* openButtons = new QHBoxLayout;
    openButtons->setSpacing(12);
    m_snap = new OnboardingButton(QStringLiteral("\u25cf Snap"), OnboardingButton::Kind::small, m_openControls);
    m_snap->setProminent(true);
    m_snap->setObjectName(QStringLiteral("onboardingSnapPhoto"));
    // Nothing more to do here: once a picture arrives, takePhoto() itself stops the camera and
    // closes it.
    connect(m_snap, &QAbstractButton::clicked, this, [this] { m_model.profile().takePhoto(); });
    auto* cancel = new OnboardingButton(QStringLiteral("Cancel"), OnboardingButton::Kind::text, m_openControls);
    cancel->setObjectName(QStringLiteral("onboardingCancelCamera"));
    // The photo chosen earlier stays as it was; only the camera is stopped and the closed controls
    // come back.
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        m_model.profile().camera().stop();
        m_model.profile().setCameraOpen(false);
    });
    openButtons->addWidget(m_snap);
    openButtons->addWidget(cancel);
    openButtons->addStretch(1);
    open->addLayout(openButtons);
    m_openHint = ui::plainLabel(QString(), OnboardingStyle::small(), OnboardingStyle::secondary, m_openControls);
    m_openHint->setObjectName(QStringLiteral("onboardingCameraHint"));
    m_openHint->setWordWrap(true);
    open->addWidget(m_openHint);
    controls->addWidget(m_openControls);
    photoRow->addLayout(controls, 1);
    column->addLayout(photoRow);
    column->addSpacing(20);

    auto* names = new QHBoxLayout;
    names->setSpacing(10);
    m_first = new OnboardingTextField(QStringLiteral("First name"), QStringLiteral("First name"),
                                      QStringLiteral("onboardingFirstName"), this);
    m_last = new OnboardingTextField(QStringLiteral("Last name"), QStringLiteral("Last name"),
                                     QStringLiteral("onboardingLastName"), this);
    // textEdited is emitted for the user's edits but not for setText(), so the text refresh()
    // writes is not sent back to the form.
    connect(m_first->edit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.profile().setFirstName(text); });
    connect(m_last->edit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.profile().setLastName(text); });
    // Enter reaches save() even while "Continue" is disabled; the form's own check turns away an
    // empty first name or a second save.
    connect(m_first, &OnboardingTextField::submitted, this, [this] { save(); });
    connect(m_last, &OnboardingTextField::submitted, this, [this] { save(); });
    names->addWidget(m_first);
    names->addWidget(m_last);
    column->addLayout(names);
    column->addSpacing(10);
    m_error = ui::plainLabel(QString(), OnboardingStyle::small(), OnboardingStyle::red700, this);
    m_error->setObjectName(QStringLiteral("onboardingProfileError"));
    m_error->setWordWrap(true);
    column->addWidget(m_error);
    column->addSpacing(12);
    m_continue = new OnboardingButton(QStringLiteral("Continue"), OnboardingButton::Kind::primary, this);
    m_continue->setObjectName(QStringLiteral("onboardingProfileContinue"));
    m_continue->setDefaultAction(true);
    connect(m_continue, &QAbstractButton::clicked, this, [this] { save(); });
    auto* continueRow = new QHBoxLayout;
    continueRow->addWidget(m_continue);
    continueRow->addStretch(1);
    column->addLayout(continueRow);
    column->addStretch(1);
    // The form does not pass the camera's state on through changed(), so the page listens to the
    // camera itself to update the hint and Snap.
    connect(&form.camera(), &ProfilePhotoCamera::stateChanged, this, [this] { refresh(); });
    // Comes last because refresh() uses the widgets made above, and fills in the texts left empty
    // there.
    refresh();
}

void OnboardingProfileStep::save()
{
    // The save may finish after this page or the model is gone, so the callback holds a guarded
    // pointer to the model and nothing of the page. It runs only after a successful save; after a
    // failure the step stays open and the form's message is shown.
    QPointer<OnboardingModel> model(&m_model);
    m_model.profile().save([model] {
        if (model)
            model->complete(OnboardingStep::profile);
    });
}

void OnboardingProfileStep::choosePhoto()
{
    QFileDialog dialog(window(), QStringLiteral("Choose a photo"));
    dialog.setOption(QFileDialog::DontUseNativeDialog); // so the accept button can read "Use Photo"
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter(QStringLiteral("Images (*.png *.jpg *.jpeg *.tif *.tiff *.heic)"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Use Photo"));
    // exec() returns once the dialog is closed; cancelling, or ending with no file selected,
    // leaves the photo as it was.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    m_model.profile().usePhotoFile(dialog.selectedFiles().front());
}

// Reads the form and changes only widgets, so it can be run again after any change, in any state.
void OnboardingProfileStep::refresh()
{
    OnboardingProfileForm& form = m_model.profile();
    const bool open = form.isCameraOpen();
    // "Remove" only takes back a photo not yet saved: the account's own photo stays until replaced.
    const bool hasPhoto = !form.photo().isNull();
    m_closedControls->setVisible(!open);
    m_openControls->setVisible(open);
    m_takePhoto->setText(hasPhoto ? QStringLiteral("Retake") : QStringLiteral("Take photo"));
    // The two texts differ in width, so the layout is told to ask for the button's size again.
    m_takePhoto->updateGeometry();
    m_removeDot->setVisible(form.hasNewPhoto());
    m_remove->setVisible(form.hasNewPhoto());
    m_closedHint->setText(hasPhoto ? QStringLiteral("Looking good.")
                                   : QStringLiteral("Optional, but it helps people recognize you."));
    // Snap needs a running camera; while it is starting, denied or missing, the hint says so
    // instead.
    m_snap->setEnabled(form.camera().state() == ProfilePhotoCamera::State::running);
    m_openHint->setText(cameraHint(int(form.camera().state())));
    // Typing changes the form, which can lead back here. setText() moves the cursor to the end, so
    // the field is written only when its text differs, as after load() has filled in the names.
    if (m_first->edit()->text() != form.firstName())
        m_first->edit()->setText(form.firstName());
    if (m_last->edit()->text() != form.lastName())
        m_last->edit()->setText(form.lastName());
    m_error->setVisible(form.errorMessage().has_value());
    m_error->setText(form.errorMessage().value_or(QString()));
    // canSave() is false during a save, so the button is disabled for as long as it shows its
    // loading state.
    m_continue->setEnabled(form.canSave());
    m_continue->setLoading(form.isSaving());
    // The avatar keeps no copy of the photo or initials, so it has to be repainted to pick up a
    // change.
    m_avatar->update();
}

// Releases the camera when the page is left with it open. With the camera closed,
// setCameraOpen(false) changes nothing and emits no signal.
void OnboardingProfileStep::leave()
{
    m_model.profile().camera().stop();
    m_model.profile().setCameraOpen(false);
}

} // namespace vornix::onboarding
