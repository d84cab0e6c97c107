#pragma once
// The state and steps behind the security tab and its sheets: the tab (two-factor on or off, the
// remaining backup codes, the re-authentication that guards turning two-factor off and new
// backup codes), the change-password sheet and the two-factor set-up sheet. Views draw these and
// call their operations; every request goes through the AccountSecurityApi role. Requests are not
// cancelled when a sheet closes: their outcome still reaches the tab.
//
// Main thread only. Secrets (passwords, the authenticator secret, codes) live only in this state
// and are never logged.
#include "VornixCore/account/AccountSecurityApi.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

namespace vornix::account {

// The number of user-perceived characters (grapheme clusters) of a text.
int graphemeCount(const QString& text);

// ---- change password ----

class ChangePasswordModel : public QObject {
    Q_OBJECT
public:
    static inline const QString mismatchText = QStringLiteral("New passwords do not match.");

    explicit ChangePasswordModel(AccountSecurityApi& api, QObject* parent = nullptr);

    QString currentPassword;
    QString newPassword;
    QString confirmPassword;

    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool isPresented() const { return m_isPresented; }
    // All three fields filled (spaces count) and no request in flight.
    bool canSubmit() const;

    // The submit action (button or Return in the last field, both only when canSubmit()).
    QCoro::Task<void> submit();
    // "Cancel" or a close by other means; a request in flight still completes.
    void close();

signals:
    void changed();

private:
    AccountSecurityApi& m_api;
    bool m_isLoading = false;
    bool m_isPresented = true;
    std::optional<QString> m_errorMessage;
};

// ---- two-factor set-up ----

class TwoFactorSetupModel : public QObject {
    Q_OBJECT
public:
    // Called once with the new backup codes after two-factor is on, also after a Cancel.
    using OnSuccess = std::function<void(const QStringList& codes)>;

    // `onEnabledWithoutCodes` is called when the sheet closes (or went away) after the service
    // turned two-factor on but before the codes came: the tab must not go on showing it off.
    TwoFactorSetupModel(AccountSecurityApi& api, OnSuccess onSuccess, std::function<void()> onEnabledWithoutCodes = {},
                        QObject* parent = nullptr);

    QString verificationCode;

    const std::optional<api::TwoFactorSetup>& setup() const { return m_setup; }
    bool isSettingUp() const { return m_isSettingUp; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    bool showSecret() const { return m_showSecret; }
    bool isPresented() const { return m_isPresented; }

    bool codeHasSixCharacters() const { return graphemeCount(verificationCode) == 6; }
    bool canEnable() const { return codeHasSixCharacters() && !m_isLoading; }

    // Asks for a new secret; run once when the sheet comes on screen.
    QCoro::Task<void> beginSetup();
    // The submit action. Once the service turned two-factor on, a retry asks only for the codes.
    QCoro::Task<void> enable();
    void toggleSecret();
    // "Cancel" or a close by other means; drops the secret.
    void close();

signals:
    void changed();

private:
    AccountSecurityApi& m_api;
    OnSuccess m_onSuccess;
    std::function<void()> m_onEnabledWithoutCodes;
    std::optional<api::TwoFactorSetup> m_setup;
    bool m_isSettingUp = true;
    bool m_isLoading = false;
    bool m_showSecret = false;
    bool m_isPresented = true;
    bool m_enabled = false;
    std::optional<QString> m_errorMessage;
};

// ---- the tab ----

struct BackupCodesItem {
    QUuid id;
    QStringList codes;
    bool operator==(const BackupCodesItem&) const = default;
};

class SecurityTabModel : public QObject {
    Q_OBJECT
public:
    enum class ReauthAction { disable, backupCodes };

    static inline const QString codeRefusedText = QStringLiteral("That code didn’t work. Try again.");
    static inline const QString passwordRefusedText = QStringLiteral("That password didn’t work. Try again.");

    explicit SecurityTabModel(AccountSecurityApi& api, QObject* parent = nullptr);

    bool otpEnabled() const { return m_otpEnabled; }
    qint64 backupCodesRemaining() const { return m_backupCodesRemaining; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<BackupCodesItem>& backupCodesToShow() const { return m_backupCodesToShow; }
    const std::optional<ReauthAction>& reauthAction() const { return m_reauthAction; }
    const QString& reauthValue() const { return m_reauthValue; }
    bool reauthUsingCode() const { return m_reauthUsingCode; }
    const std::optional<QString>& reauthError() const { return m_reauthError; }
    bool canContinue() const { return !m_reauthValue.isEmpty() && !m_reauthBusy; }

    // The tab came on screen: the cached profile's two-factor state, when there is one.
    void appear();
    QCoro::Task<void> refreshUser();

    // The set-up sheet's success: two-factor on, a refresh, the codes shown.
    void setupSucceeded(const QStringList& codes);
    // The set-up sheet closed after the service turned two-factor on without handing the codes.
    void setupClosedEnabledWithoutCodes();
    void dismissBackupCodes();

    void beginReauth(ReauthAction action);
    void setReauthValue(const QString& value);
    void toggleReauthMode();
    // "Cancel" or a close by other means.
    void closeReauth();
    QCoro::Task<void> submitReauth();

    static QString backupCodesLine(qint64 remaining);

signals:
    void changed();

private:
    AccountSecurityApi& m_api;
    bool m_otpEnabled = false;
    qint64 m_backupCodesRemaining = 0;
    std::optional<BackupCodesItem> m_backupCodesToShow;
    std::optional<QString> m_errorMessage;
    std::optional<ReauthAction> m_reauthAction;
    quint64 m_reauthOpening = 0; // which opening of the sheet a request belongs to
    QString m_reauthValue;
    bool m_reauthUsingCode = false;
    std::optional<QString> m_reauthError;
    bool m_reauthBusy = false;
};

} // namespace vornix::account
