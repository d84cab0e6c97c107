#pragma once
// The application's one sign-in: the model over the account client it is handed, the screen the panel
// shows while nobody is signed in, and the way links of the "auth" host reach the model.
//
// Threads: main thread only.
#include <QString>

#include <functional>
#include <memory>

namespace vornix::api {
class VornixAPI;
}

namespace vornix::signin {

class SignInAccount;
class SignInView;
class SignInViewModel;

class AppSignIn {
public:
    // Over `api`, which outlives it; `signsInByPassword` (automated runs) shows the password form;
    // `restore` starts the session restore after a successful sign-in.
    AppSignIn(api::VornixAPI& api, bool signsInByPassword, std::function<void()> restore);
    ~AppSignIn();
    AppSignIn(const AppSignIn&) = delete;
    AppSignIn& operator=(const AppSignIn&) = delete;

    SignInViewModel& model() { return *m_model; }
    // A new screen over the model, for the panel to own.
    SignInView* makeView();
    // A link of the "auth" host, handed over by the link handler; true when the sign-in took it.
    bool handleAuthLink(const QString& link);
    // An invitation opened while signed out: the next sign-in exchange carries it.
    void keepInviteForSignIn(const QString& token);
    // After a sign-out the screen starts over from its first phase.
    void signedOut();

private:
    api::VornixAPI& m_api;
    bool m_signsInByPassword;
    std::unique_ptr<SignInAccount> m_account;
    std::unique_ptr<SignInViewModel> m_model;
};

} // namespace vornix::signin
