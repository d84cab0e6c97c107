#pragma once
// The security tab's sheets: change password, two-factor set-up (QR code, the secret on request,
// the code), the new backup codes, and the re-authentication that guards turning two-factor off
// and new codes. Each is a window-modal dialog over the dashboard that shows only once a running
// capture leaves it out of the picture (at once when nothing is captured), so a peer never sees a
// password, the secret or the codes. Fields holding secrets are masked or marked sensitive, and
// secrets copied to the clipboard carry the password-manager mark that clipboard sync honours.
// Main thread only.
#include "VornixCore/account/SecurityModels.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>

#include <functional>

class QAbstractButton;
class QLineEdit;
class QGridLayout;
class QVBoxLayout;

namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::dashboard {

class PrimaryButton;

// Shows `dialog` (window-modal) once `exclusion` lets it be seen, and stops leaving it out when it
// closes. A null exclusion shows it at once (tests without a capture).
void presentProtected(QDialog* dialog, privacy::CaptureExclusion* exclusion);

// Selectable text whose copy (keys or menu) goes to the clipboard marked secret.
class SecretTextLabel : public QLabel {
    Q_OBJECT
public:
    explicit SecretTextLabel(QWidget* parent = nullptr);
    void copySelection();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class ChangePasswordSheet : public QDialog {
    Q_OBJECT
public:
    ChangePasswordSheet(account::AccountSecurityApi& api, QWidget* parent = nullptr);
    account::ChangePasswordModel& model() { return m_model; }

    void reject() override;

private:
    void refresh();

    account::ChangePasswordModel m_model;
    QLineEdit* m_current;
    QLineEdit* m_new;
    QLineEdit* m_confirm;
    QLabel* m_error;
    PrimaryButton* m_submit;
};

class TwoFactorSetupSheet : public QDialog {
    Q_OBJECT
public:
    TwoFactorSetupSheet(account::AccountSecurityApi& api, account::TwoFactorSetupModel::OnSuccess onSuccess,
                        std::function<void()> onEnabledWithoutCodes, QWidget* parent = nullptr);
    account::TwoFactorSetupModel& model() { return m_model; }
    // The QR code as drawn (none before the set-up answer, or when no code could be made).

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    account::TwoFactorSetupModel m_model;
    bool m_started = false;
    QWidget* m_settingUp;
    QWidget* m_ready;
    QLabel* m_qr;
    QAbstractButton* m_toggleSecret;
    SecretTextLabel* m_secret;
    QLineEdit* m_code;
    QLabel* m_error;
    PrimaryButton* m_enable;
};

class BackupCodesSheet : public QDialog {
    Q_OBJECT
public:
    BackupCodesSheet(const QStringList& codes, std::function<void()> onDismiss, QWidget* parent = nullptr);
    void copyAll();

    void reject() override;

private:
    QStringList m_codes;
    std::function<void()> m_onDismiss;
    QAbstractButton* m_copy;
};

class ReauthSheet : public QDialog {
    Q_OBJECT
public:
    ReauthSheet(account::SecurityTabModel& tab, QWidget* parent = nullptr);

    void reject() override;

private:
    void refresh();

    account::SecurityTabModel& m_tab;
    QLabel* m_description;
    QLineEdit* m_field;
    QAbstractButton* m_modeSwitch;
    QLabel* m_error;
    QAbstractButton* m_continue;
    bool m_usingCode = false;
};

} // namespace vornix::dashboard
