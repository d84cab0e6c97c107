/*
 * Runs the password, two-factor set-up and re-authentication flows as coroutines over the account
 * role. A flow changes its model's fields, emits changed() so that listeners read them again, and
 * after each awaited request touches the fields only if a QPointer shows that the model still
 * exists. The set-up model does not know the tab: it reports through two callbacks, and the tab
 * model has setupSucceeded() and setupClosedEnabledWithoutCodes() for those two outcomes.
 */
#include "VornixCore/account/SecurityModels.h"

#include <QTextBoundaryFinder>

namespace vornix::account {

using api::VornixAPIError;

int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0 and returns -1 past the end, so each positive position closes one
    // cluster. An "e" followed by a combining accent counts as 1, and empty text as 0.
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// ---- change password ----

ChangePasswordModel::ChangePasswordModel(AccountSecurityApi& api, QObject* parent) : QObject(parent), m_api(api) {}

bool ChangePasswordModel::canSubmit() const
{
    return !currentPassword.isEmpty() && !newPassword.isEmpty() && !confirmPassword.isEmpty() && !m_isLoading;
}

void ChangePasswordModel::close()
{
    m_isPresented = false;
    emit changed();
}

// Normalization serves the comparison only; the request carries the texts as typed. A mismatch
// returns before the loading state is set, so the user can correct the fields and submit again.
QCoro::Task<void> ChangePasswordModel::submit()
{
    // Canonically equivalent texts are the same password to the user.
    if (newPassword.normalized(QString::NormalizationForm_C)
        != confirmPassword.normalized(QString::NormalizationForm_C)) {
        m_errorMessage = mismatchText;
        emit changed();
        co_return;
    }
    m_isLoading = true;
    m_errorMessage.reset();
    emit changed();
    QPointer<ChangePasswordModel> self(this);
    const auto result = co_await m_api.changePassword(currentPassword, newPassword, confirmPassword);
    // The model may have been destroyed while the request was pending; the coroutine frame lives
    // on, but its members are gone.
    if (!self) {
        co_return;
    }
    if (result.ok()) {
        // The loading flag stays set on success, so canSubmit() remains false for the finished
        // sheet.
        m_isPresented = false;
    } else {
        m_isLoading = false;
        m_errorMessage = result.error().errorDescription();
    }
    emit changed();
}

// ---- two-factor set-up ----

TwoFactorSetupModel::TwoFactorSetupModel(AccountSecurityApi& api, OnSuccess onSuccess,
                                         std::function<void()> onEnabledWithoutCodes, QObject* parent)
    : QObject(parent)
    , m_api(api)
    , m_onSuccess(std::move(onSuccess))
    , m_onEnabledWithoutCodes(std::move(onEnabledWithoutCodes))
{
}

void TwoFactorSetupModel::toggleSecret()
{
    m_showSecret = !m_showSecret;
    emit changed();
}

void TwoFactorSetupModel::close()
{
    if (!m_isPresented) {
        return;
    }
    // Enabled and not loading means that the codes request failed and was not retried, so the tab
    // has to be told here. While a request is still running, enable() reports the outcome itself,
    // and calling back here too would report it twice.
    if (m_enabled && !m_isLoading && m_onEnabledWithoutCodes) {
        m_onEnabledWithoutCodes();
    }
    m_isPresented = false;
    m_setup.reset();
    m_showSecret = false;
    emit changed();
}

QCoro::Task<void> TwoFactorSetupModel::beginSetup()
{
    QPointer<TwoFactorSetupModel> self(this);
    auto result = co_await m_api.setupTwoFactor();
    if (!self) {
        co_return;
    }
    if (result.ok()) {
        // A secret that arrives after the sheet closed is dropped with it.
        if (m_isPresented) {
            m_setup = std::move(result.value());
        }
    } else {
        m_errorMessage = result.error().errorDescription();
    }
    m_isSettingUp = false;
    emit changed();
}

QCoro::Task<void> TwoFactorSetupModel::enable()
{
    m_isLoading = true;
    m_errorMessage.reset();
    emit changed();
    // The run goes on when the sheet goes away meanwhile: the tab still gets the codes.
    QPointer<TwoFactorSetupModel> self(this);
    // The reference and both callbacks are copied into the coroutine frame because the steps below
    // may run after the model is gone, when reading a member would be invalid. The API object
    // itself must outlive the run.
    AccountSecurityApi& api = m_api;
    const OnSuccess onSuccess = m_onSuccess;
    const std::function<void()> onEnabledWithoutCodes = m_onEnabledWithoutCodes;
    if (!m_enabled) {
        const auto enabled = co_await api.enableTwoFactor(verificationCode);
        if (!enabled.ok()) {
            // Two-factor did not go on, so neither callback is called; only a sheet that still
            // exists has anything to show.
            if (self) {
                m_isLoading = false;
                m_errorMessage = enabled.error().errorDescription();
                emit changed();
            }
            co_return;
        }
        if (self) {
            m_enabled = true;
        }
    }
    auto codes = co_await api.regenerateBackupCodes(std::nullopt, std::nullopt);
    if (!codes.ok()) {
        // An open sheet shows the error and allows a retry, which skips the enable step because
        // m_enabled is set. With the sheet closed or destroyed nobody can retry, so the tab learns
        // at once that two-factor is on without codes.
        if (self && m_isPresented) {
            m_isLoading = false;
            m_errorMessage = codes.error().errorDescription();
            emit changed();
        } else if (onEnabledWithoutCodes) {
            onEnabledWithoutCodes();
        }
        co_return;
    }
    if (self) {
        m_isPresented = false;
        m_setup.reset();
        emit changed();
    }
    if (onSuccess) {
        onSuccess(codes.value());
    }
}

// ---- the tab ----

SecurityTabModel::SecurityTabModel(AccountSecurityApi& api, QObject* parent) : QObject(parent), m_api(api) {}

QString SecurityTabModel::backupCodesLine(qint64 remaining)
{
    return QString::number(remaining) + QStringLiteral(" backup codes remaining");
}

void SecurityTabModel::appear()
{
    if (const auto user = m_api.currentUser()) {
        m_otpEnabled = user->otpEnabled;
        m_backupCodesRemaining = user->backupCodesRemaining;
        emit changed();
    }
}

// A failed fetch changes nothing and shows no error, so the tab keeps the values it had.
QCoro::Task<void> SecurityTabModel::refreshUser()
{
    QPointer<SecurityTabModel> self(this);
    const auto user = co_await m_api.fetchMe();
    if (!self || !user.ok()) {
        co_return;
    }
    m_otpEnabled = user.value().otpEnabled;
    m_backupCodesRemaining = user.value().backupCodesRemaining;
    emit changed();
}

void SecurityTabModel::setupSucceeded(const QStringList& codes)
{
    m_otpEnabled = true;
    emit changed();
    // The task is not awaited: it starts at once and finishes by itself, so the codes are shown
    // without waiting for the profile. The flag set above covers the time until then.
    refreshUser();
    // The fresh id makes each item unequal to an earlier one, even if the codes were the same.
    m_backupCodesToShow = BackupCodesItem{QUuid::createUuid(), codes};
    emit changed();
}

void SecurityTabModel::setupClosedEnabledWithoutCodes()
{
    // Two-factor is on at the service although no codes were shown: the tab says so, and new codes
    // can be had through "Regenerate backup codes".
    m_otpEnabled = true;
    emit changed();
    refreshUser();
}

void SecurityTabModel::dismissBackupCodes()
{
    m_backupCodesToShow.reset();
    emit changed();
}

void SecurityTabModel::beginReauth(ReauthAction action)
{
    m_errorMessage.reset();
    m_reauthValue.clear();
    m_reauthError.reset();
    m_reauthUsingCode = false;
    m_reauthAction = action;
    // The number tells apart two openings for the same action. If a request starts in opening 1
    // and the sheet is closed and reopened for the same action, the opening is 2 and the old
    // answer no longer matches. The busy flag is deliberately left out of this reset list's
    // effects: canContinue() stays false until the pending request ends.
    ++m_reauthOpening;
    emit changed();
}

void SecurityTabModel::setReauthValue(const QString& value)
{
    if (value == m_reauthValue) {
        return;
    }
    m_reauthValue = value;
    emit changed();
}

void SecurityTabModel::toggleReauthMode()
{
    m_reauthUsingCode = !m_reauthUsingCode;
    m_reauthValue.clear();
    m_reauthError.reset();
    emit changed();
}

void SecurityTabModel::closeReauth()
{
    if (!m_reauthAction) {
        return;
    }
    m_reauthAction.reset();
    emit changed();
}

QCoro::Task<void> SecurityTabModel::submitReauth()
{
    if (!m_reauthAction) {
        co_return;
    }
    // Action and opening are captured before the await, since the sheet may be closed or reopened
    // before the answer comes.
    const ReauthAction action = *m_reauthAction;
    const quint64 opening = m_reauthOpening;
    std::optional<QString> password;
    std::optional<QString> code;
    if (m_reauthUsingCode) {
        code = m_reauthValue;
    } else {
        password = m_reauthValue;
    }
    m_reauthBusy = true;
    m_reauthError.reset();
    emit changed();

    QPointer<SecurityTabModel> self(this);
    std::optional<VornixAPIError> failure;
    QStringList codes;
    if (action == ReauthAction::backupCodes) {
        auto result = co_await m_api.regenerateBackupCodes(password, code);
        if (result.ok()) {
            codes = std::move(result.value());
        } else {
            failure = result.error();
        }
    } else {
        const auto result = co_await m_api.disableTwoFactor(password, code);
        if (!result.ok()) {
            failure = result.error();
        }
    }
    if (!self) {
        co_return;
    }
    // A request whose sheet was closed (and maybe opened again for another request) no longer
    // steers the sheet; its result still counts.
    const bool sameSheet = m_reauthAction == action && m_reauthOpening == opening;
    // Leaves the sheet alone when it now belongs to a later opening, so an old answer cannot close
    // a newer prompt.
    const auto closeSheet = [&] {
        if (sameSheet) {
            m_reauthAction.reset();
        }
    };
    if (!failure) {
        if (action == ReauthAction::disable) {
            m_otpEnabled = false;
            // Set locally so the tab is right at once, even if the refresh below fails.
            m_backupCodesRemaining = 0;
        } else {
            m_backupCodesToShow = BackupCodesItem{QUuid::createUuid(), codes};
        }
        closeSheet();
        refreshUser();
    } else if (failure->kind == VornixAPIError::Kind::forbidden) {
        closeSheet();
        m_errorMessage = failure->text;
    } else if (failure->kind == VornixAPIError::Kind::reauthenticationRequired) {
        // A refused credential is the one failure that keeps the sheet open, so the user can try
        // again; the other failures close it and put their message on the tab.
        if (sameSheet) {
            m_reauthError = m_reauthUsingCode ? codeRefusedText : passwordRefusedText;
        }
    } else {
        closeSheet();
        m_errorMessage = failure->errorDescription();
    }
    m_reauthBusy = false;
    emit changed();
}

} // namespace vornix::account
