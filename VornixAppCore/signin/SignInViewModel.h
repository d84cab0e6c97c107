#pragma once
// The one model behind every sign-in form: e-mail link and six-digit code, second factor,
// welcome back and the password form of automated runs, over the account client.
//
// A successful sign-in leaves the phase alone: the account client stores the session and posts
// vornixAuthStateChanged, on which the screens leave; the model records the method and asks for
// the session restore (the `restore` callback).
//
// Threads: main thread only. Requests run as coroutines on the main thread; one that finishes
// after the model is gone touches nothing. changed() follows every write of a shown field.
// Secrets (codes, tokens, challenges, passwords) are never logged.
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "Platform/Clock.h"
#include "VornixAppCore/signin/SignInAccount.h"
#include "VornixAppCore/signin/SignInTypes.h"
#include "VornixAppCore/signin/WebSignInSession.h"

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::signin {

inline const QString kLastMethodKey = QStringLiteral("vornix.signIn.lastMethod");
inline constexpr int kResendCooldownSeconds = 30;

class SignInViewModel : public QObject {
    Q_OBJECT
public:
    SignInViewModel(SignInAccount& account, platform::UserDefaults& defaults, platform::Clock& clock,
                    std::function<void()> restore, WebSignInSession::Opener browser = {}, QObject* parent = nullptr);
    ~SignInViewModel() override;

    // The stored method: exactly "google" gives google, anything else email.
    static Method lastMethod(const platform::UserDefaults& defaults);

    const Phase& phase() const { return m_phase; }
    void setPhase(Phase phase); // the welcome's "Use a different account" writes the e-mail phase
    const QString& email() const { return m_email; }
    void setEmail(const QString& email);
    const QString& code() const { return m_code; }
    const QString& password() const { return m_password; }
    void setPassword(const QString& password);
    const QString& otpCode() const { return m_otpCode; }
    void setOtpCode(const QString& otpCode);
    bool isLoading() const { return m_isLoading; }
    int resendCooldown() const { return m_resendCooldown; }
    bool showCodeEntry() const { return m_showCodeEntry; }
    Method method() const { return m_method; }
    bool isSigningInWithGoogle() const { return m_isSigningInWithGoogle; }
    const std::optional<QString>& pendingInviteToken() const { return m_pendingInviteToken; }
    void setPendingInviteToken(const std::optional<QString>& token);
    // Whether a link request gave this device a challenge (a mailed link is taken only then).

    void reset();
    // "Change email": like reset(), but always to the address field, even with a remembered user.
    void changeEmail();
    void sendMagicLink();
    void resendMagicLink();
    void resendFromError();
    void returnToCheckEmail();
    void enterCodeInstead();
    void filterCode(const QString& text);
    void submitCode();
    void submitOTP();
    void signInAsLastUser();
    void useAnotherAccount();
    void signInWithPassword();
    // Starts one exchange; ignored while another request of the model runs.
    void runExchange(const PendingExchange& pending, const std::optional<QString>& otpCode);
    // The error phase's buttons.
    void perform(ErrorAction action);
    // Google sign-in in the browser; ignored while it or another request runs.
    void signInWithGoogle();
    // A link of the application's "auth" host: the waiting web sign-in takes it first; otherwise a
    // mailed link's token is exchanged, but only with this device's challenge and while no web
    // sign-in runs. True when the link was taken.
    bool handleAuthLink(const QString& link);
    WebSignInSession& webSignIn() { return m_webSignIn; }

signals:
    void changed();

private:
    QCoro::Task<void> requestLink(QString address, bool enterCheckEmail);
    QCoro::Task<void> exchange(PendingExchange pending, std::optional<QString> otpCode);
    QCoro::Task<void> passwordSignIn(QString address);
    QCoro::Task<void> signOutThenEmail();
    QCoro::Task<void> googleSignIn();
    void startResendCooldown();
    void stopResendCooldown();
    void setLoading(bool loading);
    void fail(const api::VornixAPIError& error);
    Phase firstPhase() const;

    SignInAccount& m_account;
    platform::UserDefaults& m_defaults;
    platform::Clock& m_clock;
    std::function<void()> m_restore;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // coroutines hold it weakly

    Phase m_phase;
    QString m_email;
    QString m_code;
    bool m_isLoading = false;
    QString m_password;
    int m_resendCooldown = 0;
    bool m_showCodeEntry = false;
    bool m_anotherAccount = false; // "Use another account": no welcome back to the last user
    QString m_otpCode;
    Method m_method = Method::email;
    bool m_isSigningInWithGoogle = false;
    std::optional<QString> m_pendingEmail;
    std::optional<QString> m_deviceChallenge;
    platform::Timer m_resendTimer;
    std::optional<QString> m_pendingInviteToken;
    WebSignInSession m_webSignIn;
};

} // namespace vornix::signin
