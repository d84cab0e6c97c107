#pragma once
// The dashboard's Security page: the password section and the two-factor section (the enable
// button, or the status, the remaining backup codes, new codes and turning it off), presenting
// the sheets of SecuritySheets over the model of SecurityTabModel. Main thread only.
#include "VornixCore/account/SecurityModels.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMessageBox;

namespace vornix::privacy {
class CaptureExclusion;
}

namespace vornix::dashboard {

class BackupCodesSheet;
class ReauthSheet;

class SecurityTab : public QWidget {
    Q_OBJECT
public:
    // `exclusion` keeps the sheets out of a running capture; null shows them at once.
    SecurityTab(account::AccountSecurityApi& api, privacy::CaptureExclusion* exclusion, QWidget* parent = nullptr);

    account::SecurityTabModel& model() { return m_model; }

    // What the tab's buttons do (also for tests).
    void openChangePassword();
    void openSetup();
    void askToDisable();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void present(QDialog* sheet);

    account::AccountSecurityApi& m_api;
    privacy::CaptureExclusion* m_exclusion;
    account::SecurityTabModel m_model;
    QWidget* m_enableButton;
    QWidget* m_enabledView;
    QLabel* m_countLine;
    QLabel* m_error;
    QPointer<BackupCodesSheet> m_codesSheet;
    QUuid m_codesSheetItem;
    QPointer<ReauthSheet> m_reauthSheet;
    QPointer<QMessageBox> m_confirm;
};

} // namespace vornix::dashboard
