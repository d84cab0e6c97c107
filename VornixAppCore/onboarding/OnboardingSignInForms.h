#pragma once
// The onboarding's own sign-in screens over the shared sign-in model: welcome back, the e-mail
// entry ("Sign in to get started", with the notices and the terms line), "Check your inbox" with
// its code entry and resend row, the two-factor code, and the error screen with its recovery. The
// model does every request; the screens read its fields and call its operations.
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;

namespace vornix::signin {
class CodeInputView;
struct SignInError;
} // namespace vornix::signin

namespace vornix::onboarding {

class OnboardingButton;
class OnboardingModel;
class OnboardingTextField;

// The error screen's words and button for one sign-in error.
struct OnboardingErrorCopy {
    QString symbol; // the project's symbol name
    QColor colour;
    QString title;
    QString message;
    QString action;
    bool operator==(const OnboardingErrorCopy&) const = default;
};
OnboardingErrorCopy onboardingErrorCopy(const signin::SignInError& error);

// "By continuing you agree to the Terms and Privacy Policy.", both links on the service at `base`.
QString termsLineHtml(const QString& base);

class OnboardingSignInForms final : public QWidget {
    Q_OBJECT
public:
    // `openMail` opens the desktop's mail application.
    OnboardingSignInForms(OnboardingModel& model, std::function<void()> openMail, QWidget* parent = nullptr);

    // Shows the screen the model's phase asks for, with its current texts.
    void refresh();

private:
    QWidget* buildWelcome();
    QWidget* buildEntry();
    QWidget* buildInbox();
    QWidget* buildTwoFactor();
    QWidget* buildError();
    void changeEmail();

    OnboardingModel& m_model;
    std::function<void()> m_openMail;
    QStackedWidget* m_screens;
    QWidget* m_welcome;
    QWidget* m_entry;
    QWidget* m_inbox;
    QWidget* m_twoFactor;
    QWidget* m_error;

    // Welcome back.
    QLabel* m_welcomeTitle = nullptr;
    QLabel* m_welcomeSubtitle = nullptr;
    OnboardingButton* m_welcomeContinue = nullptr;
    // E-mail entry.
    QLabel* m_inviteNotice = nullptr;
    QLabel* m_credentialNotice = nullptr;
    OnboardingButton* m_google = nullptr;
    OnboardingTextField* m_address = nullptr;
    OnboardingButton* m_continue = nullptr;
    QLabel* m_terms = nullptr;
    // Check inbox.
    QLabel* m_inboxSubtitle = nullptr;
    OnboardingButton* m_openMailButton = nullptr;
    QLabel* m_waiting = nullptr;
    OnboardingButton* m_enterCode = nullptr;
    QWidget* m_codeSection = nullptr;
    signin::CodeInputView* m_code = nullptr;
    QLabel* m_checking = nullptr;
    QLabel* m_countdown = nullptr;
    OnboardingButton* m_resend = nullptr;
    bool m_openedMail = false;
    QString m_inboxAddress;
    // Two-factor.
    OnboardingTextField* m_otp = nullptr;
    QLabel* m_wrongCode = nullptr;
    OnboardingButton* m_verify = nullptr;
    // Error.
    QLabel* m_errorIcon = nullptr;
    QLabel* m_errorTitle = nullptr;
    QLabel* m_errorMessage = nullptr;
    OnboardingButton* m_errorAction = nullptr;
};

} // namespace vornix::onboarding
