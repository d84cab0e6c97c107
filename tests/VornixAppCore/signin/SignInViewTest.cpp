// The sign-in screen offscreen over the real model and a scripted account client: which phase shows,
// what each control calls, what is enabled when, and the words of each error.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "FakeSignInAccount.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/signin/CodeInputView.h"
#include "VornixAppCore/signin/SignInPhases.h"
#include "VornixAppCore/signin/SignInView.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/TestImages.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using signin::Method;
using signin::PendingExchange;
using signin::Phase;
using signin::SignInError;
using signin::SignInView;
using signin::SignInViewModel;
using EK = SignInError::Kind;

// Drives the sign-in screen by object name and checks both what it shows and which calls reach the
// account client. A test sets the starting state, calls make() to build model and view, then types
// and clicks through the helpers; the view passes this to the model, the model calls the account,
// and a phase change brings another page up. The view reads its surroundings through callbacks
// into fixture members, so a test changes a member and then sets a phase to have it read again.
// Account answers arrive at once unless account.hold is set, and then the test raises
// account.released and waits.
class SignInScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's own name goes into the suite name, so no two tests of this fixture share
        // stored values.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        defaults = &platform::UserDefaults::suite(QStringLiteral("signin-view-%1").arg(info->name()));
        // Clears what a run that ended before TearDown may have left in the same suite.
        defaults->removeAll();
    }
    void TearDown() override
    {
        // The view was built over *model and the model over *defaults, so they go in that order,
        // and the store is cleared once neither of them is there to write to it.
        view.reset();
        model.reset();
        defaults->removeAll();
    }

    // State that the first drawing must see has to be set before this call, such as account.last
    // for the welcome page or testMode for the password form. The helpers below go through view,
    // which is null until make() has run.
    SignInView& make()
    {
        // The first callback only counts its calls in restores. The second reports success for any
        // URL and opens nothing, so a web sign-in that was started stays waiting until the test
        // ends it.
        model = std::make_unique<SignInViewModel>(
            account, *defaults, clock, [this] { ++restores; }, [](const QUrl&) { return true; });
        SignInView::Sources sources;
        // These callbacks capture the fixture and read its members when called, not now. That is
        // why a test can flip denied, testMode, account.last or method after make() and see the
        // change at the next drawing.
        sources.credentialAccessDenied = [this] { return denied; };
        sources.isTestMode = [this] { return testMode; };
        sources.lastSignedInUser = [this] { return account.last; };
        sources.lastMethod = [this] { return method; };
        sources.flameColors = std::vector<QColor>(6, Qt::red);
        view = std::make_unique<SignInView>(*model, std::move(sources), clock);
        // A fixed size gives the layout real geometry for the position and pixel comparisons.
        view->resize(340, 480);
        // Children report isVisible() as false until their window is shown, so without this every
        // shows() would be false.
        view->show();
        return *view;
    }

    // Searches all descendants by object name and type and gives null when none matches. Most
    // callers use the result directly, so the widget must exist, though it may be on a hidden
    // page.
    template <typename T = QWidget>
    T* find(const QString& id) const
    {
        return view->findChild<T*>(id);
    }
    // isVisible() also needs every parent to be visible, so a widget on a stack page that is not
    // on top counts as not shown. A name that matches nothing gives false too, so a negative check
    // alone does not prove that the widget exists.
    bool shows(const QString& id) const
    {
        auto* w = find(id);
        return w && w->isVisible();
    }
    // A widget inside a disabled parent also counts as disabled. Visibility plays no part here.
    bool enabled(const QString& id) const { return find(id)->isEnabled(); }
    QString text(const QString& id) const
    {
        // Labels are tried first and anything else is taken to be a button, so the id must name
        // one of the two.
        if (auto* label = find<QLabel>(id))
            return label->text();
        return find<QPushButton>(id)->text();
    }
    // Replaces the whole content as typing over a selection would. setText() would not do, since
    // it does not emit textEdited. With submit, Return is pressed afterwards in the same field.
    void type(const QString& id, const QString& text, bool submit = false) const
    {
        auto* edit = find<QLineEdit>(id);
        edit->selectAll();
        edit->insert(text);
        if (submit)
            QTest::keyClick(edit, Qt::Key_Return);
    }
    // click() on a disabled button does nothing, so tests assert that a button is enabled where a
    // missing call would otherwise be hard to explain.
    void click(const QString& id) const { find<QPushButton>(id)->click(); }
    // The content shown now ("signInEmailPhase", "checkEmailPhase", ...): the page on top.
    QString phaseShown() const
    {
        // An empty string means there is no stack or no page on it, which matches none of the
        // expected names.
        const auto* pages = find<QStackedWidget>(QStringLiteral("signInPages"));
        return pages && pages->currentWidget() ? pages->currentWidget()->objectName() : QString();
    }

    // Members are destroyed in reverse order, so the view and the model, declared last, go before
    // the account and the clock they were built with.
    FakeSignInAccount account;
    // Points at the suite that UserDefaults hands out; the fixture clears it but does not delete
    // it.
    platform::UserDefaults* defaults = nullptr;
    platform::ManualClock clock;
    std::unique_ptr<SignInViewModel> model;
    std::unique_ptr<SignInView> view;
    bool denied = false;
    bool testMode = false;
    Method method = Method::email;
    // Counts calls of the model's first callback; an accepted code raises it by one.
    int restores = 0;
};

TEST_F(SignInScreen, EachPhaseShowsItsOwnContentAndTestModeReplacesThemAll)
{
    // The welcome row needs a remembered user, because without one that phase shows no greeting
    // and no button.
    account.last = api::LastUser{QStringLiteral("u1"), QStringLiteral("Ann Lee"), QStringLiteral("ann@x.test"), {}};
    make();
    const struct {
        Phase phase;
        const char* content;
    } rows[] = {
        {Phase::email(), "signInEmailPhase"},
        {Phase::checkEmail(QStringLiteral("a@x.test")), "checkEmailPhase"},
        {Phase::twoFactor(PendingExchange::magicLink(QStringLiteral("t")), false), "twoFactorPhase"},
        {Phase::failed(SignInError::of(EK::network)), "signInErrorPhase"},
        {Phase::welcomeBack(), "welcomeBackPhase"},
    };
    for (const auto& row : rows) {
        // Setting the phase directly reaches each page without going through the requests that
        // would normally lead there.
        model->setPhase(row.phase);
        EXPECT_EQ(phaseShown(), QString::fromLatin1(row.content));
        EXPECT_TRUE(shows(QString::fromLatin1(row.content)));
    }
    // Test mode is read when the screen is next drawn, and holds whatever the phase.
    testMode = true;
    // Switched on together with test mode to show that the banner stands above the password form
    // as well as above the normal pages.
    denied = true;
    for (const auto& row : rows) {
        model->setPhase(row.phase);
        EXPECT_EQ(phaseShown(), QStringLiteral("testModeSignIn"));
        EXPECT_TRUE(shows(QStringLiteral("credentialAccessDeniedBanner")));
    }
}

TEST_F(SignInScreen, TheKeyringBannerStandsAboveAnyPhaseWhileTheSavedSignInWasRefused)
{
    make();
    EXPECT_FALSE(shows(QStringLiteral("credentialAccessDeniedBanner")));
    denied = true;
    // Changing denied tells the view nothing; setting the phase makes it draw again and ask the
    // callback.
    model->setPhase(Phase::email());
    ASSERT_TRUE(shows(QStringLiteral("credentialAccessDeniedBanner")));
    auto* banner = find(QStringLiteral("credentialAccessDeniedBanner"));
    // mapTo() turns the field's top left corner into view coordinates, while geometry() is
    // relative to the banner's parent. The two compare as long as that parent starts at the top of
    // the view.
    EXPECT_LT(banner->geometry().bottom(), find(QStringLiteral("signInAddressField"))->mapTo(view.get(), QPoint()).y());
    QStringList texts;
    for (auto* label : banner->findChildren<QLabel*>())
        texts << label->text();
    // The whole list is compared, so the order of the labels counts and an extra label in the
    // banner would fail as well.
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Linux blocked access to your saved sign-in"),
                                  QStringLiteral("Your account is fine. Sign in once more and Vornix will stop "
                                                 "asking.")}));
    model->setPhase(Phase::checkEmail(QStringLiteral("a@x.test")));
    EXPECT_TRUE(shows(QStringLiteral("credentialAccessDeniedBanner")));
    denied = false;
    model->setPhase(Phase::email());
    EXPECT_FALSE(shows(QStringLiteral("credentialAccessDeniedBanner")));
}

TEST_F(SignInScreen, EmailPhaseSendsTheTrimmedAddressAndShowsTheCheckEmailPhase)
{
    make();
    const QString send = QStringLiteral("sendMagicLinkButton");
    EXPECT_FALSE(enabled(send));
    // Spaces alone leave the button off; Return still asks the model, which refuses.
    type(QStringLiteral("signInAddressField"), QStringLiteral("   "), true);
    EXPECT_FALSE(enabled(send));
    EXPECT_EQ(account.count(QStringLiteral("link")), 0);

    type(QStringLiteral("signInAddressField"), QStringLiteral("  a<b>@x.test "));
    // The model keeps the text exactly as typed, spaces included. Trimming happens on sending,
    // where "  a<b>@x.test " becomes "a<b>@x.test".
    EXPECT_EQ(model->email(), QStringLiteral("  a<b>@x.test "));
    ASSERT_TRUE(enabled(send));
    click(send);
    // No wait is needed because the account is not holding and answers within the click. The
    // ASSERT also protects calls.back() below from an empty list.
    ASSERT_EQ(account.count(QStringLiteral("link")), 1);
    EXPECT_EQ(account.calls.back().args, QStringList{QStringLiteral("a<b>@x.test")});
    ASSERT_EQ(phaseShown(), QStringLiteral("checkEmailPhase"));
    // The address is shown in bold and literally: its "<" is no markup.
    auto* line = find<QLabel>(QStringLiteral("checkEmailAddressLine"));
    EXPECT_EQ(line->textFormat(), Qt::RichText);
    EXPECT_EQ(line->text(), QStringLiteral("We sent a link to <b>a&lt;b&gt;@x.test</b>"));
}

TEST_F(SignInScreen, WhileARequestRunsItsButtonSpinsAndTheOthersWait)
{
    make();
    // Without the hold the answer would arrive inside click() and the page would change before the
    // busy state could be seen.
    account.hold = true;
    type(QStringLiteral("signInAddressField"), QStringLiteral("a@x.test"));
    click(QStringLiteral("sendMagicLinkButton"));
    auto* send = find<ui::PanelButton>(QStringLiteral("sendMagicLinkButton"));
    EXPECT_TRUE(send->isBusy());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(enabled(QStringLiteral("googleSignInButton")));
    EXPECT_TRUE(enabled(QStringLiteral("signInAddressField")));
    account.released = 1;
    // A held answer arrives after the click has returned, so the test has to wait for the page
    // instead of checking at once.
    ASSERT_TRUE(waitUntil([&] { return phaseShown() == QLatin1String("checkEmailPhase"); }));
    click(QStringLiteral("changeEmailButton"));
    ASSERT_EQ(phaseShown(), QStringLiteral("signInEmailPhase"));
    // The pointer was taken before the page changed twice, so this also relies on the button
    // living on while another page is shown.
    EXPECT_FALSE(send->isBusy());
    EXPECT_TRUE(enabled(QStringLiteral("googleSignInButton")));
}

TEST_F(SignInScreen, AWaitingWebSignInSpinsTheGoogleButtonAndCanBeCancelledQuietly)
{
    make();
    EXPECT_FALSE(shows(QStringLiteral("cancelGoogleSignInButton")));
    click(QStringLiteral("googleSignInButton"));
    ASSERT_TRUE(model->isSigningInWithGoogle());
    EXPECT_FALSE(enabled(QStringLiteral("googleSignInButton")));
    // An address is filled in first so that the waiting web sign-in, not an empty field, is what
    // keeps the send button off.
    type(QStringLiteral("signInAddressField"), QStringLiteral("a@x.test"));
    EXPECT_FALSE(enabled(QStringLiteral("sendMagicLinkButton")));
    ASSERT_TRUE(shows(QStringLiteral("cancelGoogleSignInButton")));
    click(QStringLiteral("cancelGoogleSignInButton"));
    // Cancelling finishes later than the click, so the model is polled until it no longer waits.
    ASSERT_TRUE(waitUntil([&] { return !model->isSigningInWithGoogle(); }));
    EXPECT_EQ(phaseShown(), QStringLiteral("signInEmailPhase")); // no error shown
    EXPECT_TRUE(enabled(QStringLiteral("googleSignInButton")));
    EXPECT_FALSE(shows(QStringLiteral("cancelGoogleSignInButton")));
}

TEST_F(SignInScreen, CheckEmailPhaseCountsDownToTheResendButtonAndTakesTheCode)
{
    make();
    type(QStringLiteral("signInAddressField"), QStringLiteral("a@x.test"), true);
    ASSERT_EQ(phaseShown(), QStringLiteral("checkEmailPhase"));
    EXPECT_EQ(text(QStringLiteral("resendCountdown")), QStringLiteral("Resend in 30s"));
    EXPECT_FALSE(shows(QStringLiteral("resendLinkButton")));
    // The countdown follows the manual clock, not real time: 30 - 1 leaves 29, and 29 more seconds
    // bring it to 0, where the button takes the label's place.
    clock.advance(1.0);
    EXPECT_EQ(text(QStringLiteral("resendCountdown")), QStringLiteral("Resend in 29s"));
    clock.advance(29.0);
    EXPECT_FALSE(shows(QStringLiteral("resendCountdown")));
    ASSERT_TRUE(shows(QStringLiteral("resendLinkButton")));
    click(QStringLiteral("resendLinkButton"));
    EXPECT_EQ(account.count(QStringLiteral("link")), 2);
    // A resend starts the wait again from the full 30 seconds.
    EXPECT_EQ(text(QStringLiteral("resendCountdown")), QStringLiteral("Resend in 30s"));

    // Five digits leave "Verify code" off; the sixth typed digit commits through the field.
    type(QStringLiteral("codeInputField"), QStringLiteral("12 34 5"));
    EXPECT_EQ(model->code(), QStringLiteral("12345"));
    EXPECT_FALSE(enabled(QStringLiteral("verifyCodeButton")));
    EXPECT_EQ(account.count(QStringLiteral("code")), 0);
    // The spaces are dropped and "123456" remains. Neither Return nor the button is used, so the
    // one call counted next comes from the field itself.
    type(QStringLiteral("codeInputField"), QStringLiteral("12 34 56"));
    EXPECT_EQ(account.count(QStringLiteral("code")), 1);
    // Two links were requested by now, and the code is sent with the challenge of the second,
    // since a resend replaces the earlier one.
    EXPECT_EQ(account.calls.back().args,
              (QStringList{QStringLiteral("a@x.test"), QStringLiteral("123456"), QStringLiteral("challenge-2")}));
    EXPECT_EQ(restores, 1);

    click(QStringLiteral("changeEmailButton"));
    EXPECT_EQ(phaseShown(), QStringLiteral("signInEmailPhase"));
}

TEST_F(SignInScreen, SecondFactorFieldKeepsOnlyTenNumbersAndMarksAWrongCode)
{
    make();
    // The second argument says whether the last code was wrong. Here it is false, so the line
    // about a wrong code stays hidden.
    model->setPhase(Phase::twoFactor(PendingExchange::magicLink(QStringLiteral("t")), false));
    const QString field = QStringLiteral("otpCodeField");
    EXPECT_FALSE(enabled(QStringLiteral("verifyOtpButton")));
    EXPECT_FALSE(shows(QStringLiteral("wrongCodeLine")));
    // Each row gives the typed text and what is left of it. "12-34 56" loses its separators,
    // twelve digits are cut to the first ten, and letters alone leave nothing.
    const struct {
        QString typed;
        QString kept;
    } rows[] = {
        {QStringLiteral("12-34 56"), QStringLiteral("123456")},
        {QStringLiteral("123456789012"), QStringLiteral("1234567890")},
        {QStringLiteral("١٢٣abc"), QStringLiteral("١٢٣")}, // numbers in the Unicode sense
        {QStringLiteral("abc"), QString()},
    };
    for (const auto& row : rows) {
        type(field, row.typed);
        EXPECT_EQ(model->otpCode(), row.kept) << row.typed.toStdString();
        // The field itself is rewritten to the kept text, so what the user sees and what the model
        // would send stay the same.
        EXPECT_EQ(find<QLineEdit>(field)->text(), row.kept);
        // One kept digit is enough to enable the button; there is no minimum length as there is
        // for the six-digit email code.
        EXPECT_EQ(enabled(QStringLiteral("verifyOtpButton")), !row.kept.isEmpty());
    }
    model->setPhase(Phase::twoFactor(PendingExchange::magicLink(QStringLiteral("t")), true));
    ASSERT_TRUE(shows(QStringLiteral("wrongCodeLine")));
    EXPECT_EQ(text(QStringLiteral("wrongCodeLine")),
              QStringLiteral("That code didn’t work — your sign-in link is still valid, so you can try again."));
    click(QStringLiteral("startOverButton"));
    EXPECT_EQ(phaseShown(), QStringLiteral("signInEmailPhase"));
}

TEST_F(SignInScreen, ErrorPhaseShowsEachErrorsWordsSymbolAndButtons)
{
    make();
    // The two rate limit rows sit on either side of a minute boundary. Whole minutes are counted,
    // so 119 seconds give "1 minute" and 120 give "2 minutes", which also covers singular and
    // plural.
    const struct {
        SignInError error;
        const char* symbol;
        QColor tint;
        const char* title;
        QString subtitle;
        const char* primary;
        const char* secondary; // empty: none
    } rows[] = {
        {SignInError::rateLimited(119), "hourglass", ui::theme::warning(), "Too many requests",
         QStringLiteral("You’ve requested too many sign-in links.\nPlease wait 1 minute and try again."), "Try again",
         "Change email"},
        {SignInError::rateLimited(120), "hourglass", ui::theme::warning(), "Too many requests",
         QStringLiteral("You’ve requested too many sign-in links.\nPlease wait 2 minutes and try again."), "Try again",
         "Change email"},
        {SignInError::generic(QStringLiteral("Server error (500)")), "warning", ui::theme::danger(),
         "Something went wrong", QStringLiteral("Server error (500)"), "Try again", ""},
        {SignInError::of(EK::expired), "clock-warning", ui::theme::warning(), "Link expired",
         QStringLiteral("That link is no longer valid.\nWe’ll send you a fresh one."), "Send new link", "Change email"},
        {SignInError::of(EK::deviceMismatch), "laptop-warning", ui::theme::textSecondary(), "Wrong device",
         QStringLiteral("The sign-in link needs to be opened on this computer.\nYou can also use the 6-digit code "
                        "from the email."),
         "Enter code instead", "Send new link"},
        {SignInError::of(EK::network), "wifi-warning", ui::theme::textSecondary(), "Can’t reach Vornix",
         QStringLiteral("Check your internet connection and try again."), "Try again", "Change email"},
    };
    for (const auto& row : rows) {
        model->setPhase(Phase::failed(row.error));
        SCOPED_TRACE(row.title);
        auto* symbol = find<ui::SymbolView>(QStringLiteral("signInErrorSymbol"));
        EXPECT_EQ(symbol->symbol(), QString::fromLatin1(row.symbol));
        // The name must also be a known symbol; matching the expected text alone would not show
        // that there is a picture for it.
        EXPECT_TRUE(ui::hasSymbol(symbol->symbol()));
        // Drawn in the row's tint: the picture of that symbol in that tint.
        ui::SymbolView tinted(symbol->symbol(), symbol->sizeHint().width(), row.tint);
        // Both widgets need the same size, because grab() renders at the widget's size and the
        // pictures are compared pixel by pixel.
        tinted.resize(symbol->size());
        EXPECT_EQ(differingPixels(symbol->grab().toImage(), tinted.grab().toImage()), 0);
        // Titles may hold a curly apostrophe, as in "Can’t reach Vornix", which fromLatin1 would
        // garble. The button words are plain ASCII.
        EXPECT_EQ(text(QStringLiteral("signInErrorTitle")), QString::fromUtf8(row.title));
        EXPECT_EQ(text(QStringLiteral("signInErrorSubtitle")), row.subtitle);
        EXPECT_EQ(text(QStringLiteral("signInErrorPrimaryButton")), QString::fromLatin1(row.primary));
        // An empty string starts with the zero character, so a row without a second button expects
        // it to be hidden.
        EXPECT_EQ(shows(QStringLiteral("signInErrorSecondaryButton")), *row.secondary != 0);
        if (*row.secondary) {
            EXPECT_EQ(text(QStringLiteral("signInErrorSecondaryButton")), QString::fromLatin1(row.secondary));
        }
    }
}

TEST_F(SignInScreen, ErrorButtonsLeadWhereTheModelSends)
{
    make();
    // A real request comes first so that the model has an address and a pending code to return to.
    // It accounts for the first of the link calls counted below.
    type(QStringLiteral("signInAddressField"), QStringLiteral("a@x.test"), true);
    ASSERT_EQ(phaseShown(), QStringLiteral("checkEmailPhase"));

    // "Enter code instead" goes back to the code of the requested address, without a request.
    model->setPhase(Phase::failed(SignInError::of(EK::deviceMismatch)));
    click(QStringLiteral("signInErrorPrimaryButton"));
    EXPECT_EQ(model->phase(), Phase::checkEmail(QStringLiteral("a@x.test")));
    EXPECT_EQ(account.count(QStringLiteral("link")), 1);

    // "Send new link" spins while the request runs; the quiet button stays available.
    model->setPhase(Phase::failed(SignInError::of(EK::expired)));
    // Set only now, so the request at the top of the test was still answered at once.
    account.hold = true;
    click(QStringLiteral("signInErrorPrimaryButton"));
    auto* primary = find<ui::PanelButton>(QStringLiteral("signInErrorPrimaryButton"));
    EXPECT_TRUE(primary->isBusy());
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_TRUE(enabled(QStringLiteral("signInErrorSecondaryButton")));
    account.released = 1;
    ASSERT_TRUE(waitUntil([&] { return model->phase() == Phase::checkEmail(QStringLiteral("a@x.test")); }));
    EXPECT_EQ(account.count(QStringLiteral("link")), 2);

    // The "Try again" of a generic error leads back to the address form.
    model->setPhase(Phase::failed(SignInError::generic(QStringLiteral("x"))));
    click(QStringLiteral("signInErrorPrimaryButton"));
    EXPECT_EQ(phaseShown(), QStringLiteral("signInEmailPhase"));
}

TEST_F(SignInScreen, WelcomeBackGreetsTheRememberedUserAndContinuesTheWayTheySignedIn)
{
    // The mixed case address is deliberate input: it must be shown and sent exactly as remembered,
    // without being lowered.
    account.last = api::LastUser{QStringLiteral("u1"), QStringLiteral("Ann Lee"), QStringLiteral("Ann@X.test"), {}};
    make();
    ASSERT_EQ(phaseShown(), QStringLiteral("welcomeBackPhase"));
    // Only the first word of "Ann Lee" is used in the greeting.
    EXPECT_EQ(text(QStringLiteral("welcomeBackGreeting")), QStringLiteral("Welcome back, Ann"));
    EXPECT_EQ(text(QStringLiteral("welcomeBackEmail")), QStringLiteral("Ann@X.test"));
    // The disc shows the initial "A": it draws as the same user's avatar named just that would.
    auto* avatar = find<signin::LetterAvatar>(QStringLiteral("welcomeBackAvatar"));
    // Width and user id match the shown avatar, so the name is the only thing that can make the
    // pictures differ.
    const auto drawnAs = [&](const QString& name) {
        signin::LetterAvatar reference(avatar->width());
        reference.setUser(QStringLiteral("u1"), name);
        return reference.grab().toImage();
    };
    EXPECT_EQ(differingPixels(avatar->grab().toImage(), drawnAs(QStringLiteral("A"))), 0);
    // Guards the check above, which would also pass if the avatar drew no letter at all.
    EXPECT_GT(differingPixels(avatar->grab().toImage(), drawnAs(QStringLiteral("B"))), 0);
    EXPECT_TRUE(shows(QStringLiteral("welcomeBackContinueButton")));
    EXPECT_FALSE(shows(QStringLiteral("welcomeBackGoogleButton")));
    click(QStringLiteral("welcomeBackContinueButton"));
    ASSERT_EQ(account.count(QStringLiteral("link")), 1);
    EXPECT_EQ(account.calls.back().args, QStringList{QStringLiteral("Ann@X.test")});

    // The method decides which of the two buttons is offered, and it is read again when the phase
    // is set on the next line.
    method = Method::google;
    model->setPhase(Phase::welcomeBack());
    EXPECT_FALSE(shows(QStringLiteral("welcomeBackContinueButton")));
    ASSERT_TRUE(shows(QStringLiteral("welcomeBackGoogleButton")));
    click(QStringLiteral("welcomeBackGoogleButton"));
    EXPECT_EQ(account.count(QStringLiteral("google")), 1);
    EXPECT_FALSE(enabled(QStringLiteral("welcomeBackGoogleButton")));
    model->reset(); // cancels the waiting web sign-in
    ASSERT_TRUE(waitUntil([&] { return !model->isSigningInWithGoogle(); }));

    // The way out changes the phase only: the user stays remembered and nobody is signed out.
    click(QStringLiteral("useDifferentAccountButton"));
    EXPECT_EQ(phaseShown(), QStringLiteral("signInEmailPhase"));
    EXPECT_EQ(account.count(QStringLiteral("logout")), 0);
    // Since the user is still remembered, a reset starts on the welcome page again and not on the
    // address form.
    model->reset();
    EXPECT_EQ(phaseShown(), QStringLiteral("welcomeBackPhase"));

    // No remembered user any more: the phase shows nothing to press.
    account.last.reset();
    model->setPhase(Phase::welcomeBack());
    EXPECT_FALSE(shows(QStringLiteral("welcomeBackContinueButton")));
    EXPECT_FALSE(shows(QStringLiteral("welcomeBackGreeting")));
}

TEST_F(SignInScreen, TestModeFormSignsInByPasswordAndKeepsWhatWasTyped)
{
    // Must come before make() so that the very first drawing is already the password form.
    testMode = true;
    make();
    const QString button = QStringLiteral("signInButton");
    EXPECT_FALSE(enabled(button));
    type(QStringLiteral("signInEmailField"), QStringLiteral(" "));
    EXPECT_FALSE(enabled(button));
    type(QStringLiteral("signInPasswordField"), QStringLiteral("pw"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("signInPasswordField"))->echoMode(), QLineEdit::Password);
    // An address of one space counts as typed; the model refuses it.
    ASSERT_TRUE(enabled(button));
    click(button);
    EXPECT_EQ(account.count(QStringLiteral("login")), 0);

    account.hold = true;
    // The account will refuse this login. Together with the hold, the test sees the busy state
    // first and the refusal afterwards.
    account.loginAnswer = api::VornixAPIError::of(api::VornixAPIError::Kind::unauthorized);
    type(QStringLiteral("signInEmailField"), QStringLiteral("ben@x.test"));
    type(QStringLiteral("signInPasswordField"), QStringLiteral("secret"), true);
    EXPECT_TRUE(find<ui::PanelButton>(button)->isBusy());
    EXPECT_FALSE(enabled(button));
    account.released = 1;
    ASSERT_TRUE(waitUntil([&] { return !model->isLoading(); }));
    // Refused: the model is in its error phase, the form stays with the fields as typed.
    EXPECT_EQ(model->phase().kind, Phase::Kind::error);
    EXPECT_EQ(phaseShown(), QStringLiteral("testModeSignIn"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("signInEmailField"))->text(), QStringLiteral("ben@x.test"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("signInPasswordField"))->text(), QStringLiteral("secret"));
    // The button is usable again because the request has ended and both fields still hold text, so
    // the user can try again without retyping.
    EXPECT_TRUE(enabled(button));
}

} // namespace
} // namespace vornix::test
