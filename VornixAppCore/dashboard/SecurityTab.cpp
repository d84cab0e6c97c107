/*
 * Builds the Security page once and from then on only shows, hides and refills its widgets from
 * the model. Button clicks take two routes: changing the password and setting up two-factor open
 * their sheets directly, while turning it off and renewing codes only ask the model for a
 * re-authentication. The model answers with its changed signal, and refresh() compares what it now
 * holds with the sheets that are up, opening or dropping them to match. The sheets report back
 * into the model, which closes the circle. The sheet pointers are QPointers, so a sheet that
 * deletes itself on closing reads as null here.
 */
#include "VornixAppCore/dashboard/SecurityTab.h"

#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/dashboard/SecuritySheets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vornix::dashboard {

namespace {

QColor emerald50()
{
    return QColor(236, 253, 245);
}
QColor emerald800()
{
    return QColor(6, 95, 70);
}

// Turns on background filling first, because a plain child widget does not paint its Window colour
// by itself. The palette is changed on a copy and set back, and the widget is returned so that the
// call can stand inside an addWidget().
QWidget* filled(QWidget* widget, const QColor& colour)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    return widget;
}

} // namespace

SecurityTab::SecurityTab(account::AccountSecurityApi& api, privacy::CaptureExclusion* exclusion, QWidget* parent)
    : QWidget(parent)
    , m_api(api)
    , m_exclusion(exclusion)
    , m_model(api)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    PageFrame frame = makePageFrame(this);
    outer->addWidget(frame.scroll);
    QWidget* content = frame.content;
    QVBoxLayout* layout = frame.layout;

    layout->addWidget(new PageHeader(QStringLiteral("Security"),
                                     QStringLiteral("Manage your password and two-factor authentication."), content));

    // Password
    layout->addSpacing(24);
    auto* password = new QVBoxLayout;
    password->setSpacing(12);
    password->addWidget(sectionLabel(QStringLiteral("Password"), content));
    password->addWidget(plainLabel(QStringLiteral("Update your password to keep your account secure."),
                                   dashboardFont(11), colors::secondaryLabel(), content));
    auto* change = new SecondaryButton(QStringLiteral("Change password"), false, content);
    change->setObjectName(QStringLiteral("changePasswordButton"));
    password->addWidget(change, 0, Qt::AlignLeft);
    layout->addLayout(password);
    layout->addSpacing(24);
    layout->addWidget(rowDivider(content));
    layout->addSpacing(24);

    // Two-factor
    auto* twoFactor = new QVBoxLayout;
    twoFactor->setSpacing(12);
    twoFactor->addWidget(sectionLabel(QStringLiteral("Two-factor authentication"), content));
    twoFactor->addWidget(plainLabel(QStringLiteral("Add a second step to your login to keep your account safe."),
                                    dashboardFont(11), colors::secondaryLabel(), content));
    // This button and m_enabledView share one place in the column. Both are built here whatever
    // the account's state, and refresh() leaves just one of them visible.
    auto* enable = new PrimaryButton(QStringLiteral("Enable two-factor authentication"), content);
    enable->setObjectName(QStringLiteral("enableTwoFactorAuthButton"));
    m_enableButton = enable;
    twoFactor->addWidget(enable, 0, Qt::AlignLeft);

    m_enabledView = new QWidget(content);
    m_enabledView->setObjectName(QStringLiteral("twoFactorEnabledView"));
    auto* enabled = new QVBoxLayout(m_enabledView);
    enabled->setContentsMargins(0, 0, 0, 0);
    enabled->setSpacing(12);
    QLabel* pill =
        plainLabel(QStringLiteral("✓ Enabled"), dashboardFont(11, QFont::Medium), colors::emerald600(), m_enabledView);
    pill->setContentsMargins(10, 4, 10, 4);
    enabled->addWidget(filled(pill, emerald50()), 0, Qt::AlignLeft);
    auto* card = filled(new QWidget(m_enabledView), emerald50());
    auto* cardRow = new QVBoxLayout(card);
    cardRow->setContentsMargins(12, 12, 12, 12);
    cardRow->setSpacing(2);
    cardRow->addWidget(
        plainLabel(QStringLiteral("Your account is protected"), dashboardFont(11, QFont::Medium), emerald800(), card));
    m_countLine = plainLabel(QString(), dashboardFont(10), colors::emerald600(), card);
    m_countLine->setObjectName(QStringLiteral("backupCodesRemaining"));
    cardRow->addWidget(m_countLine);
    enabled->addWidget(card);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    auto* regenerate = new SecondaryButton(QStringLiteral("Regenerate backup codes"), false, m_enabledView);
    regenerate->setObjectName(QStringLiteral("regenerateBackupCodesButton"));
    actions->addWidget(regenerate);
    auto* disable = new QPushButton(QStringLiteral("Disable 2FA"), m_enabledView);
    disable->setObjectName(QStringLiteral("disableTwoFactorButton"));
    disable->setFlat(true);
    QPalette red = disable->palette();
    red.setColor(QPalette::ButtonText, colors::red500());
    disable->setPalette(red);
    actions->addWidget(disable);
    actions->addStretch(1);
    enabled->addLayout(actions);
    twoFactor->addWidget(m_enabledView);

    m_error = plainLabel(QString(), dashboardFont(11), colors::red500(), content);
    m_error->setObjectName(QStringLiteral("securityError"));
    m_error->setWordWrap(true);
    twoFactor->addWidget(m_error);
    layout->addLayout(twoFactor);
    layout->addStretch(1);

    connect(change, &QAbstractButton::clicked, this, &SecurityTab::openChangePassword);
    connect(enable, &QAbstractButton::clicked, this, &SecurityTab::openSetup);
    // Opens no sheet itself: the model records the wanted action, and refresh() opens the
    // re-authentication sheet once the model reports it.
    connect(regenerate, &QAbstractButton::clicked, this,
            [this] { m_model.beginReauth(account::SecurityTabModel::ReauthAction::backupCodes); });
    connect(disable, &QAbstractButton::clicked, this, &SecurityTab::askToDisable);
    connect(&m_model, &account::SecurityTabModel::changed, this, &SecurityTab::refresh);
    // Comes last, since refresh() touches the button, the enabled view, the count line and the
    // error label, which must all exist by then. It also keeps both two-factor views from showing
    // together before the first change signal.
    refresh();
}

// Tells the model at each show event, not just the first, so coming back to the page calls
// appear() again.
void SecurityTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model.appear();
}

// The common way out for the sheets. Deletion on close means nobody has to free them, but it also
// means a sheet that is merely hidden stays alive until it is deleted by hand, as refresh() does
// for the backup codes.
void SecurityTab::present(QDialog* sheet)
{
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    presentProtected(sheet, m_exclusion);
}

void SecurityTab::openChangePassword()
{
    present(new ChangePasswordSheet(m_api, this));
}

// The callbacks hold a guarded pointer instead of a bare `this`, so one that runs after the tab is
// gone does nothing. Success hands the new codes to the model, from where refresh() picks them up
// for the codes sheet; the second callback covers two-factor being on with no codes to show.
void SecurityTab::openSetup()
{
    QPointer<SecurityTab> self(this);
    auto onSuccess = [self](const QStringList& codes) {
        if (self) {
            self->m_model.setupSucceeded(codes);
        }
    };
    auto onEnabledOnly = [self] {
        if (self) {
            self->m_model.setupClosedEnabledWithoutCodes();
        }
    };
    present(new TwoFactorSetupSheet(m_api, onSuccess, onEnabledOnly, this));
}

void SecurityTab::askToDisable()
{
    // Non-null as long as the question is open, so a second request leaves the first box standing.
    // Deletion on close resets it to null and allows the next one.
    if (m_confirm) {
        return;
    }
    m_confirm = new QMessageBox(QMessageBox::Warning, QStringLiteral("Disable two-factor authentication?"),
                                QStringLiteral("This will remove the extra security from your account. You can "
                                               "re-enable it at any time."),
                                QMessageBox::NoButton, this);
    m_confirm->setObjectName(QStringLiteral("disableTwoFactorConfirmation"));
    // The constructor took the question as window title and the explanation as main text. Here the
    // question becomes the main text and the explanation moves to the smaller text below it.
    m_confirm->setText(QStringLiteral("Disable two-factor authentication?"));
    m_confirm->setInformativeText(
        QStringLiteral("This will remove the extra security from your account. You can re-enable it at any time."));
    m_confirm->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QAbstractButton* confirm = m_confirm->addButton(QStringLiteral("Disable"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDisableTwoFactor"));
    m_confirm->setAttribute(Qt::WA_DeleteOnClose);
    // Confirming does not turn anything off yet; it only starts the re-authentication for that
    // action.
    connect(confirm, &QAbstractButton::clicked, this,
            [this] { m_model.beginReauth(account::SecurityTabModel::ReauthAction::disable); });
    m_confirm->setWindowModality(Qt::WindowModal);
    // Returns at once without waiting for an answer, which arrives through the connection above.
    m_confirm->open();
}

// Can run any number of times with the same model state: it acts on differences, so a repeated
// signal opens no second sheet.
void SecurityTab::refresh()
{
    m_enableButton->setVisible(!m_model.otpEnabled());
    m_enabledView->setVisible(m_model.otpEnabled());
    m_countLine->setText(account::SecurityTabModel::backupCodesLine(m_model.backupCodesRemaining()));
    m_error->setText(m_model.errorMessage().value_or(QString()));
    m_error->setVisible(m_model.errorMessage().has_value());

    const auto& item = m_model.backupCodesToShow();
    // The id tells one set of codes from the next. With set A on screen, an unrelated change finds
    // the same id and leaves the sheet alone; when set B arrives, A's sheet is replaced.
    if (item && (!m_codesSheet || m_codesSheetItem != item->id)) {
        if (m_codesSheet) {
            m_codesSheet->close();
        }
        // The id and the pointer are both stored before present(), so a refresh that runs while
        // the sheet is being shown finds it already there.
        m_codesSheetItem = item->id;
        m_codesSheet = new BackupCodesSheet(
            item->codes, [this] { m_model.dismissBackupCodes(); }, this);
        present(m_codesSheet);
    } else if (!item && m_codesSheet) {
        // Hiding does not pass through reject(), as closing a visible dialog would. Deletion is
        // put off because this may run inside a call made by the sheet itself, through its dismiss
        // callback.
        m_codesSheet->hide();
        m_codesSheet->deleteLater();
        m_codesSheet = nullptr;
    }

    if (!m_model.reauthAction()) {
        m_reauthSheet = nullptr; // it closes itself; a new opening gets a new sheet
    } else if (!m_reauthSheet) {
        // One sheet serves as long as the model has an action pending; later changes, such as an
        // error, find the pointer set and open nothing.
        m_reauthSheet = new ReauthSheet(m_model, this);
        present(m_reauthSheet);
    }
}

} // namespace vornix::dashboard
