#pragma once
// The sign-in screen of the panel: draws the model's phase and turns every click, key and edit
// into a model operation or a write of a model field. It keeps no state of its own and never leaves
// by itself: the panel swaps it for the signed-in content when the account service announces the
// sign-in.
//
// Above every phase stands the keyring-refusal banner while the stored sign-in was refused in this
// process; automated runs that sign in by password show the test-mode form in place of every phase.
//
// Threads: main thread only.
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "Platform/Clock.h"
#include "VornixAppCore/signin/SignInTypes.h"
#include "VornixCore/api/AccountRecords.h"

class QStackedWidget;

namespace vornix::signin {

class SignInViewModel;
class CredentialBanner;
class EmailPhase;
class CheckEmailPhase;
class TwoFactorPhase;
class ErrorPhase;
class WelcomeBackPhase;
class TestModeForm;

class SignInView final : public QWidget {
    Q_OBJECT
public:
    // What the screen reads besides the model, each time it is drawn.
    struct Sources {
        std::function<bool()> credentialAccessDenied;                   // the keyring refused the saved sign-in
        std::function<bool()> isTestMode;                               // the password form replaces the phases
        std::function<std::optional<api::LastUser>()> lastSignedInUser; // the welcome's user
        std::function<Method()> lastMethod;                             // how that user signed in last
        std::vector<QColor> flameColors;                                // the build's six logo colours
    };

    SignInView(SignInViewModel& model, Sources sources, platform::Clock& clock = platform::Clock::system(),
               QWidget* parent = nullptr);
    ~SignInView() override;

    // Draws the model's state now (the model's changes call it too).
    void refresh();

private:
    // The phase's page in `slot`, made by `make` and added to the pages the first time it is asked for.
    template <typename Page, typename Make>
    Page& page(Page*& slot, Make make);

    SignInViewModel& m_model;
    Sources m_sources;
    platform::Clock& m_clock;
    CredentialBanner* m_banner;
    QStackedWidget* m_pages;
    EmailPhase* m_email = nullptr;
    CheckEmailPhase* m_checkEmail = nullptr;
    TwoFactorPhase* m_twoFactor = nullptr;
    ErrorPhase* m_error = nullptr;
    WelcomeBackPhase* m_welcome = nullptr;
    TestModeForm* m_testMode = nullptr;
};

} // namespace vornix::signin
