/*
 * Builds the dialogs for account security: changing the password, setting up two-factor
 * authentication, saving backup codes and confirming identity. In all but the backup codes sheet,
 * input goes to a model, the model's changed signal runs refresh, and refresh updates the controls
 * and ends the sheet once the model is done with it. Cancelling goes the other way: the dialog is
 * hidden first and the model told after. The backup codes sheet has no model and reports through a
 * callback. Given a capture exclusion, presentProtected opens a dialog only once the exclusion has
 * answered.
 */
#include "VornixAppCore/dashboard/SecuritySheets.h"

#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/privacy/CaptureExclusion.h"
#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/Spinner.h"
#include "VornixCore/account/QrCode.h"
#include "VornixCore/account/SecretClipboard.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace vornix::dashboard {

namespace {

constexpr Qt::InputMethodHints kSecretHints = Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;

// Common frame of the sheets. SetFixedSize keeps the dialog at its layout's size hint, so the user
// cannot resize it and its height follows when an error line or another part appears or goes.
QVBoxLayout* sheetLayout(QDialog* sheet, const QString& identifier, const QString& title, int width, int spacing = 20,
                         int margin = 24)
{
    sheet->setObjectName(identifier);
    keepDashboardLook(sheet);
    sheet->setWindowTitle(title);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedWidth(width);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    return layout;
}

QLabel* sheetTitle(const QString& text, QWidget* parent)
{
    QFont font = dashboardFont(18, QFont::DemiBold);
    font.setStyleHint(QFont::Serif);
    font.setFamilies({QStringLiteral("serif")});
    return plainLabel(text, font, colors::label(), parent);
}

QLineEdit* secretField(QWidget* parent, const QString& identifier, bool masked)
{
    auto* field = new ui::TextField(parent);
    field->setObjectName(identifier);
    field->setAccessibleName(identifier);
    field->setInputMethodHints(kSecretHints | (masked ? Qt::ImhHiddenText : Qt::ImhNone));
    if (masked) {
        field->setEchoMode(QLineEdit::Password);
    }
    return field;
}

QPushButton* plainButton(const QString& text, const QString& identifier, QWidget* parent,
                         const QColor& colour = colors::secondaryLabel(), double pixels = 13)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(identifier);
    button->setFlat(true);
    button->setAutoDefault(false); // Return never presses it
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(dashboardFont(pixels));
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, colour);
    button->setPalette(palette);
    return button;
}

// Starts hidden, so it takes no room in the layout until showError has something to show.
QLabel* errorLine(const QString& identifier, QWidget* parent, double pixels = 11)
{
    QLabel* error = plainLabel(QString(), dashboardFont(pixels), colors::red500(), parent);
    error->setObjectName(identifier);
    error->setWordWrap(true);
    error->hide();
    return error;
}

void showError(QLabel* label, const std::optional<QString>& text)
{
    label->setText(text.value_or(QString()));
    label->setVisible(text.has_value());
}

// The trailing row: flexible space, "Cancel", the primary button.
QHBoxLayout* buttonRow(QDialog* sheet, QWidget* primary, const QString& cancelIdentifier)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    QPushButton* cancel = plainButton(QStringLiteral("Cancel"), cancelIdentifier, sheet);
    // QDialog::reject is virtual, so Cancel runs the override of the sheet it belongs to.
    QObject::connect(cancel, &QAbstractButton::clicked, sheet, &QDialog::reject);
    row->addWidget(cancel);
    row->addWidget(primary);
    return row;
}

// A button drawn at half opacity while it may not be used.
void dim(QWidget* widget, bool dimmed)
{
    // The widget owns one effect, made at the first call; later calls only change its opacity.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(dimmed ? 0.5 : 1.0);
}

} // namespace

// Opens the dialog at once when there is no exclusion. Otherwise the window is handed to protect,
// and the dialog opens only from protect's callback, so a caller cannot count on it being visible
// on return. The exclusion must outlive the dialog, since the handlers below keep its raw pointer.
void presentProtected(QDialog* dialog, privacy::CaptureExclusion* exclusion)
{
    if (!exclusion) {
        dialog->open();
        return;
    }
    // The native window exists, unmapped, before the capture is asked to leave it out.
    const auto windowID = static_cast<uint32_t>(dialog->winId());
    // The dialog may be gone by the time the callback runs; the QPointer is then null and nothing
    // is opened.
    QPointer<QDialog> weak(dialog);
    // The id is captured by value because destroyed comes from the QObject destructor, when the
    // dialog can no longer be asked for it. Both signals are needed: a dialog deleted before it
    // was ever shown, as ReauthSheet can be, does not emit finished. One that finishes and is then
    // deleted runs both, so unprotect is called twice for the same id.
    QObject::connect(dialog, &QObject::destroyed, [exclusion, windowID] { exclusion->unprotect(windowID); });
    QObject::connect(dialog, &QDialog::finished, [exclusion, windowID] { exclusion->unprotect(windowID); });
    exclusion->protect(windowID, [weak] {
        if (weak) {
            weak->open();
        }
    });
}

// ---- secret text ----

SecretTextLabel::SecretTextLabel(QWidget* parent) : QLabel(parent)
{
    // Plain text keeps characters such as < in a secret from being read as markup. Keyboard
    // selection lets the label take focus on a click, so that keyPressEvent receives the copy
    // shortcut.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

// Copies the selection, or the whole text when nothing is selected. release() is needed because
// the clipboard takes ownership of the mime data.
void SecretTextLabel::copySelection()
{
    const QString chosen = hasSelectedText() ? selectedText() : text();
    QGuiApplication::clipboard()->setMimeData(account::concealedText(chosen).release());
}

// Handles the copy shortcut before QLabel does, which would put ordinary text on the clipboard
// instead of concealedText's data. Other keys keep their usual meaning.
void SecretTextLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

// Replaces QLabel's own menu, whose Copy would go around copySelection. exec() returns only when
// the menu has closed, so the menu can live on the stack.
void SecretTextLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, &SecretTextLabel::copySelection);
    menu.exec(event->globalPos());
}

// ---- change password ----

ChangePasswordSheet::ChangePasswordSheet(account::AccountSecurityApi& api, QWidget* parent)
    : QDialog(parent)
    , m_model(api)
    , m_current(secretField(this, QStringLiteral("currentPasswordField"), true))
    , m_new(secretField(this, QStringLiteral("newPasswordField"), true))
    , m_confirm(secretField(this, QStringLiteral("confirmPasswordField"), true))
    , m_error(errorLine(QStringLiteral("changePasswordError"), this))
    , m_submit(new PrimaryButton(QStringLiteral("Update password"), this))
{
    QVBoxLayout* layout =
        sheetLayout(this, QStringLiteral("changePasswordSheet"), QStringLiteral("Change password"), 400);
    layout->addWidget(sheetTitle(QStringLiteral("Change password"), this));
    auto* fields = new QVBoxLayout;
    fields->setSpacing(12);
    for (const auto& [text, field] :
         {std::pair{QStringLiteral("Current password"), m_current}, std::pair{QStringLiteral("New password"), m_new},
          std::pair{QStringLiteral("Confirm new password"), m_confirm}}) {
        auto* group = new QVBoxLayout;
        group->setSpacing(4);
        group->addWidget(plainLabel(text, dashboardFont(11), colors::secondaryLabel(), this));
        group->addWidget(field);
        fields->addLayout(group);
    }
    layout->addLayout(fields);
    layout->addWidget(m_error);
    m_submit->setObjectName(QStringLiteral("updatePasswordButton"));
    layout->addLayout(buttonRow(this, m_submit, QStringLiteral("changePasswordCancel")));

    // Copies all three fields at any edit, so canSubmit and the error are judged on one consistent
    // set of values. refresh is called directly rather than left to the model's signal.
    const auto edited = [this] {
        m_model.currentPassword = m_current->text();
        m_model.newPassword = m_new->text();
        m_model.confirmPassword = m_confirm->text();
        refresh();
    };
    for (QLineEdit* field : {m_current, m_new, m_confirm}) {
        connect(field, &QLineEdit::textChanged, this, edited);
    }
    // Shared by the button and Return in the last field. Return does not pass through the button,
    // so canSubmit is checked here and not left to the button's state.
    const auto submit = [this] {
        if (m_model.canSubmit()) {
            m_model.submit();
        }
    };
    connect(m_submit, &QAbstractButton::clicked, this, submit);
    connect(m_confirm, &QLineEdit::returnPressed, this, submit);
    connect(&m_model, &account::ChangePasswordModel::changed, this, &ChangePasswordSheet::refresh);
    refresh();
}

// Brings the sheet in line with the model and accepts it once the model is no longer presented.
// The isVisible test keeps a sheet that was already dismissed, or not yet opened, from being
// accepted; the constructor's own call relies on this.
void ChangePasswordSheet::refresh()
{
    showError(m_error, m_model.errorMessage());
    m_submit->setLoading(m_model.isLoading());
    m_submit->setAllowed(m_model.canSubmit());
    dim(m_submit, !m_model.canSubmit());
    if (!m_model.isPresented() && isVisible()) {
        QDialog::accept();
    }
}

// The dialog is hidden before the model is closed. Should close() emit changed, refresh finds the
// sheet not visible and does not follow the rejection with an accept.
void ChangePasswordSheet::reject()
{
    QDialog::reject();
    m_model.close();
}

// ---- two-factor set-up ----

TwoFactorSetupSheet::TwoFactorSetupSheet(account::AccountSecurityApi& api,
                                         account::TwoFactorSetupModel::OnSuccess onSuccess,
                                         std::function<void()> onEnabledWithoutCodes, QWidget* parent)
    : QDialog(parent)
    , m_model(api, std::move(onSuccess), std::move(onEnabledWithoutCodes))
    , m_settingUp(new QWidget(this))
    , m_ready(new QWidget(this))
    , m_qr(new QLabel(m_ready))
    , m_toggleSecret(plainButton(QString(), QStringLiteral("showSecretButton"), m_ready, colors::zinc500(), 11))
    , m_secret(new SecretTextLabel(m_ready))
    , m_code(secretField(m_ready, QStringLiteral("twoFactorCodeField"), false))
    , m_error(errorLine(QStringLiteral("twoFactorSetupError"), this))
    , m_enable(new PrimaryButton(QStringLiteral("Enable 2FA"), this))
{
    // Both halves of the sheet are built now: m_settingUp with the spinner, and m_ready with the
    // QR code, the secret and the code field. refresh shows and hides them as the model moves on.
    QVBoxLayout* layout = sheetLayout(this, QStringLiteral("twoFactorSetupSheet"),
                                      QStringLiteral("Enable two-factor authentication"), 420);
    layout->addWidget(sheetTitle(QStringLiteral("Enable two-factor authentication"), this));

    auto* waiting = new QVBoxLayout(m_settingUp);
    waiting->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new ui::Spinner(16, m_settingUp);
    waiting->addWidget(spinner, 0, Qt::AlignHCenter);
    waiting->addWidget(
        plainLabel(QStringLiteral("Setting up..."), dashboardFont(11), colors::secondaryLabel(), m_settingUp), 0,
        Qt::AlignHCenter);
    layout->addWidget(m_settingUp);

    auto* ready = new QVBoxLayout(m_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(20);
    auto* qrBlock = new QVBoxLayout;
    qrBlock->setSpacing(16);
    qrBlock->addWidget(plainLabel(QStringLiteral("Scan this QR code with your authenticator app:"), dashboardFont(11),
                                  colors::secondaryLabel(), m_ready));
    m_qr->setObjectName(QStringLiteral("twoFactorQrCode"));
    m_qr->setFixedSize(200, 200);
    qrBlock->addWidget(m_qr, 0, Qt::AlignHCenter);
    auto* manual = new QVBoxLayout;
    manual->setSpacing(8);
    manual->addWidget(m_toggleSecret, 0, Qt::AlignLeft);
    m_secret->setObjectName(QStringLiteral("twoFactorSecret"));
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(13);
    m_secret->setFont(mono);
    m_secret->setMargin(8);
    m_secret->setAutoFillBackground(true);
    QPalette secretPalette = m_secret->palette();
    secretPalette.setColor(QPalette::Window, colors::zinc100());
    m_secret->setPalette(secretPalette);
    manual->addWidget(m_secret);
    qrBlock->addLayout(manual);
    ready->addLayout(qrBlock);
    auto* codeBlock = new QVBoxLayout;
    codeBlock->setSpacing(4);
    codeBlock->addWidget(plainLabel(QStringLiteral("Enter the 6-digit code from your app:"), dashboardFont(11),
                                    colors::secondaryLabel(), m_ready));
    m_code->setPlaceholderText(QStringLiteral("000000"));
    m_code->setFixedWidth(160);
    m_code->setFont(mono);
    codeBlock->addWidget(m_code);
    ready->addLayout(codeBlock);
    layout->addWidget(m_ready);
    layout->addWidget(m_error);
    m_enable->setObjectName(QStringLiteral("enableTwoFactorButton"));
    layout->addLayout(buttonRow(this, m_enable, QStringLiteral("twoFactorSetupCancel")));

    connect(m_toggleSecret, &QAbstractButton::clicked, this, [this] { m_model.toggleSecret(); });
    connect(m_code, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_model.verificationCode = text;
        refresh();
    });
    const auto submit = [this] {
        if (m_model.canEnable()) {
            m_model.enable();
        }
    };
    connect(m_enable, &QAbstractButton::clicked, this, submit);
    connect(m_code, &QLineEdit::returnPressed, this, submit);
    connect(&m_model, &account::TwoFactorSetupModel::changed, this, &TwoFactorSetupSheet::refresh);
    refresh();
}

// Set-up begins at the first show rather than in the constructor, so a sheet made but never opened
// does not start one. A dialog can be shown more than once; m_started keeps a later show from
// beginning a second set-up.
void TwoFactorSetupSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_started) {
        m_started = true;
        m_model.beginSetup();
    }
}

// Runs at every change the model signals and every edit of the code. While there is no set-up
// value, the QR code and secret are cleared from their labels, not only hidden with m_ready.
void TwoFactorSetupSheet::refresh()
{
    const auto& setup = m_model.setup();
    m_settingUp->setVisible(m_model.isSettingUp());
    m_ready->setVisible(setup.has_value());
    if (setup) {
        // Drawn afresh from the set-up address, each module a sharp block.
        const QImage image = account::qrCodeImage(setup->provisioningURI, 8);
        m_qr->setVisible(!image.isNull());
        if (!image.isNull()) {
            // FastTransformation takes the nearest pixel without blending; smooth scaling would
            // blur the edges between dark and light modules.
            m_qr->setPixmap(QPixmap::fromImage(image.scaled(200, 200, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
        }
        // The label holds the secret only while it is shown, so there is nothing in it to select
        // or copy when folded away.
        m_secret->setText(m_model.showSecret() ? setup->secret : QString());
        m_secret->setVisible(m_model.showSecret());
    } else {
        m_qr->clear();
        m_secret->clear();
    }
    m_toggleSecret->setText((m_model.showSecret() ? QStringLiteral("▾ ") : QStringLiteral("▸ "))
                            + QStringLiteral("Can't scan? Enter code manually"));
    showError(m_error, m_model.errorMessage());
    m_enable->setLoading(m_model.isLoading());
    m_enable->setAllowed(m_model.canEnable());
    dim(m_enable, !m_model.codeHasSixCharacters());
    if (!m_model.isPresented() && isVisible()) {
        QDialog::accept();
    }
}

// Hides first and closes the model second, for the same reason as ChangePasswordSheet::reject.
void TwoFactorSetupSheet::reject()
{
    QDialog::reject();
    m_model.close();
}

// ---- backup codes ----

BackupCodesSheet::BackupCodesSheet(const QStringList& codes, std::function<void()> onDismiss, QWidget* parent)
    : QDialog(parent)
    , m_codes(codes)
    , m_onDismiss(std::move(onDismiss))
    , m_copy(plainButton(QStringLiteral("⧉ Copy all"), QStringLiteral("copyBackupCodesButton"), this, colors::zinc600(),
                         11))
{
    // The sheet does not close itself: Done and reject both only call the callback, so closing
    // falls to whoever supplied it. Without a callback the sheet stays open.
    QVBoxLayout* layout =
        sheetLayout(this, QStringLiteral("backupCodesSheet"), QStringLiteral("Save your backup codes"), 400);
    layout->addWidget(sheetTitle(QStringLiteral("Save your backup codes"), this));
    QLabel* lead = plainLabel(
        QStringLiteral("Keep these codes in a safe place. You can use them to sign in if you lose your authenticator."),
        dashboardFont(11), colors::secondaryLabel(), this);
    lead->setWordWrap(true);
    layout->addWidget(lead);

    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("backupCodesGrid"));
    box->setAutoFillBackground(true);
    QPalette boxPalette = box->palette();
    boxPalette.setColor(QPalette::Window, Qt::white);
    box->setPalette(boxPalette);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setVerticalSpacing(8);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(13);
    // Two columns filled row by row: code 0 goes to row 0, column 0, code 1 to row 0, column 1,
    // and code 4 to row 2, column 0. An odd count leaves the last right-hand cell empty.
    for (int i = 0; i < codes.size(); ++i) {
        QLabel* cell = plainLabel(codes[i], mono, colors::label(), box);
        cell->setAlignment(Qt::AlignCenter);
        cell->setContentsMargins(0, 6, 0, 6);
        cell->setAutoFillBackground(true);
        QPalette cellPalette = cell->palette();
        cellPalette.setColor(QPalette::Window, colors::zinc100());
        cell->setPalette(cellPalette);
        grid->addWidget(cell, i / 2, i % 2);
    }
    layout->addWidget(box);

    auto* row = new QHBoxLayout;
    row->addWidget(m_copy);
    row->addStretch(1);
    auto* done = new PrimaryButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("backupCodesDoneButton"));
    row->addWidget(done);
    layout->addLayout(row);

    connect(m_copy, &QAbstractButton::clicked, this, &BackupCodesSheet::copyAll);
    connect(done, &QAbstractButton::clicked, this, [this] {
        if (m_onDismiss) {
            m_onDismiss();
        }
    });
}

// Puts the joined codes on the clipboard as concealed text. The button keeps its copied look for
// as long as the sheet lives, and a further click copies again.
void BackupCodesSheet::copyAll()
{
    QGuiApplication::clipboard()->setMimeData(account::concealedText(account::joinedBackupCodes(m_codes)).release());
    m_copy->setText(QStringLiteral("✓ Copied"));
    QPalette palette = m_copy->palette();
    palette.setColor(QPalette::ButtonText, colors::emerald600());
    m_copy->setPalette(palette);
}

void BackupCodesSheet::reject()
{
    // Closed by other means (Escape, the window's close): the codes go away as with "Done".
    if (m_onDismiss) {
        m_onDismiss();
    }
}

// ---- re-authentication ----

ReauthSheet::ReauthSheet(account::SecurityTabModel& tab, QWidget* parent)
    : QDialog(parent)
    , m_tab(tab)
    , m_description(plainLabel(QString(), dashboardFont(11), colors::secondaryLabel(), this))
    , m_field(secretField(this, QStringLiteral("reauthField"), true))
    , m_modeSwitch(plainButton(QString(), QStringLiteral("reauthModeSwitch"), this, colors::secondaryLabel(), 10))
    , m_error(errorLine(QStringLiteral("reauthError"), this, 10))
    , m_continue(new QPushButton(QStringLiteral("Continue"), this))
{
    // Neither field sends on Return.
    static_cast<QPushButton*>(m_continue)->setAutoDefault(false);
    // The tab model is held by reference and must outlive the sheet. A re-authentication has to be
    // under way when the sheet is made: otherwise the refresh at the end of this constructor
    // schedules its deletion. For the same reason the sheet must be allocated with new.
    QVBoxLayout* layout =
        sheetLayout(this, QStringLiteral("reauthSheet"), QStringLiteral("Confirm it’s you"), 360, 14, 20);
    layout->addWidget(
        plainLabel(QStringLiteral("Confirm it’s you"), dashboardFont(13, QFont::DemiBold), colors::label(), this));
    m_description->setWordWrap(true);
    layout->addWidget(m_description);
    layout->addWidget(m_field);
    layout->addWidget(m_modeSwitch, 0, Qt::AlignLeft);
    layout->addWidget(m_error);
    m_continue->setObjectName(QStringLiteral("reauthContinue"));
    layout->addLayout(buttonRow(this, m_continue, QStringLiteral("reauthCancel")));

    // textEdited fires for the user's typing only, so the setText in refresh does not come back
    // here as new input.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { m_tab.setReauthValue(text); });
    connect(m_modeSwitch, &QAbstractButton::clicked, this, [this] { m_tab.toggleReauthMode(); });
    connect(m_continue, &QAbstractButton::clicked, this, [this] {
        if (m_tab.canContinue()) {
            m_tab.submitReauth();
        }
    });
    connect(&m_tab, &account::SecurityTabModel::changed, this, &ReauthSheet::refresh);
    refresh();
}

// Shows the state of the tab model. Once no action is pending, the sheet ends itself and returns
// before *action is read.
void ReauthSheet::refresh()
{
    const auto action = m_tab.reauthAction();
    if (!action) {
        if (isVisible()) {
            QDialog::accept();
        } else {
            deleteLater(); // closed before the capture let it show
        }
        return;
    }
    m_description->setText(*action == account::SecurityTabModel::ReauthAction::disable
                               ? QStringLiteral("Enter your password to turn off two-factor authentication.")
                               : QStringLiteral("Enter your password to generate new backup codes."));
    const bool code = m_tab.reauthUsingCode();
    m_field->setEchoMode(code ? QLineEdit::Normal : QLineEdit::Password);
    m_field->setPlaceholderText(code ? QStringLiteral("Authentication or backup code") : QStringLiteral("Password"));
    // Set only when it differs, because setText moves the cursor to the end and would disturb
    // typing in the middle of the value.
    if (m_field->text() != m_tab.reauthValue()) {
        m_field->setText(m_tab.reauthValue());
    }
    m_modeSwitch->setText(code ? QStringLiteral("Use my password instead")
                               : QStringLiteral("Use an authentication code instead"));
    showError(m_error, m_tab.reauthError());
    m_continue->setEnabled(m_tab.canContinue());
}

// Hidden first, then closed in the model: a refresh set off by closeReauth sees no visible sheet
// and, with the action gone, schedules its deletion instead of accepting it.
void ReauthSheet::reject()
{
    QDialog::reject();
    m_tab.closeReauth();
}

} // namespace vornix::dashboard
