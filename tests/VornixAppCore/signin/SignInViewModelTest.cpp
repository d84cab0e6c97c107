// The sign-in model over a scripted account client: phases, inputs refused, errors, second factor,
// the resend cooldown on the manual clock, and the one-exchange-at-a-time rule.
#include <gtest/gtest.h>

#include "FakeSignInAccount.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using api::VornixAPIError;
using signin::ErrorAction;
using signin::Method;
using signin::PendingExchange;
using signin::Phase;
using signin::SignInError;
using signin::SignInViewModel;
using EK = SignInError::Kind;

// Without hold, the scripted account answers within the call, so most tests check the model
// directly after acting on it. Only the tests that set hold need waitUntil. Answers are queued per
// operation, and each call is recorded with its arguments.
class SignInModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The store is named after the running test, so tests do not see each other's values. It
        // is emptied before as well as after, since an interrupted run may have left something
        // behind.
        defaults =
            &platform::UserDefaults::suite(QStringLiteral("signin-%1-%2").arg(info->test_suite_name(), info->name()));
        defaults->removeAll();
    }
    void TearDown() override
    {
        // The model goes first, as it refers to the store that is cleared next.
        model.reset();
        defaults->removeAll();
    }

    // Replaces the current model, so a reference from an earlier call is dead afterwards. The
    // first phase and the method are taken from the account and the store during construction; set
    // those up before calling.
    SignInViewModel& make()
    {
        model = std::make_unique<SignInViewModel>(
            account, *defaults, clock, [this] { ++restores; },
            [this](const QUrl& page) {
                // Stands in for opening the browser: it records the page and reports success or
                // failure as the test has chosen.
                opened.append(page);
                return browserOpens;
            });
        return *model;
    }

    // A model in the check-e-mail phase for ada@x.test with the fake's first challenge.
    SignInViewModel& atCheckEmail()
    {
        auto& m = make();
        m.setEmail(QStringLiteral("ada@x.test"));
        m.sendMagicLink();
        // An EXPECT and not an ASSERT, because a fatal assertion can only be used in a function
        // that returns void.
        EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));
        return m;
    }

    FakeSignInAccount account;
    // Points to a store owned elsewhere; the fixture only clears it.
    platform::UserDefaults* defaults = nullptr;
    platform::ManualClock clock;
    // Declared after the account and the clock it refers to, so it would also be destroyed before
    // them.
    std::unique_ptr<SignInViewModel> model;
    int restores = 0;
    QList<QUrl> opened;
    bool browserOpens = true;
};

TEST_F(SignInModel, FirstPhaseAndMethodFollowTheRememberedUserAndTheStoredMethod)
{
    // With no remembered user and an empty store, both fall back to e-mail.
    EXPECT_EQ(make().phase(), Phase::email());
    EXPECT_EQ(model->method(), Method::email);

    account.last = api::LastUser{QStringLiteral("1"), QStringLiteral("Ada"), QStringLiteral("ada@x.test"), {}};
    account.authenticated = true;
    // Only the exact word google selects that method. Different case, a trailing space or no value
    // at all fall back to e-mail, so a damaged setting still gives a usable screen.
    const struct {
        std::optional<QString> stored;
        Method expected;
    } cases[] = {
        {QStringLiteral("google"), Method::google},
        {QStringLiteral("Google"), Method::email},
        {QStringLiteral("google "), Method::email},
        {QStringLiteral("email"), Method::email},
        {std::nullopt, Method::email},
    };
    for (const auto& c : cases) {
        if (c.stored) {
            defaults->setString(signin::kLastMethodKey, *c.stored);
        } else {
            defaults->remove(signin::kLastMethodKey);
        }
        EXPECT_EQ(SignInViewModel::lastMethod(*defaults), c.expected) << c.stored.value_or("(none)").toStdString();
        // A new model is made for each row because the stored method is read at construction. The
        // phase stays the same in every row, as it depends on the remembered user alone.
        EXPECT_EQ(make().method(), c.expected);
        EXPECT_EQ(model->phase(), Phase::welcomeBack());
    }
}

TEST_F(SignInModel, LinkRequestTrimsTheAddressAndStartsTheCooldown)
{
    auto& m = make();
    m.setEmail(QStringLiteral("  ada@x.test \n"));
    m.sendMagicLink();
    // The fake records the address as the service would get it, without the spaces and the line
    // break.
    EXPECT_EQ(account.calls.at(0).args, QStringList{QStringLiteral("ada@x.test")});
    EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));
    EXPECT_EQ(m.email(), QStringLiteral("  ada@x.test \n")); // the field keeps what was typed
    EXPECT_FALSE(m.showCodeEntry());
    EXPECT_FALSE(m.isLoading());
    EXPECT_EQ(m.resendCooldown(), 30);

    // The cooldown counts down in whole seconds on the manual clock: 30, then 29 after one second,
    // then 0 after 29 more.
    clock.advance(1.0);
    EXPECT_EQ(m.resendCooldown(), 29);
    m.resendMagicLink(); // during the cooldown: nothing
    EXPECT_EQ(account.count(QStringLiteral("link")), 1);

    clock.advance(29.0);
    EXPECT_EQ(m.resendCooldown(), 0);
    // At zero no timer may be left on the clock, or the countdown would go on ticking for nothing.
    EXPECT_EQ(clock.pendingCount(), 0);
    m.resendMagicLink();
    // The fake hands out numbered challenges, so this second request makes challenge-2 the current
    // one. The code submitted below must carry it.
    ASSERT_EQ(account.count(QStringLiteral("link")), 2);
    EXPECT_EQ(m.resendCooldown(), 30);
    EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));

    // The code goes with the newest challenge and the phase's address, not the field's.
    m.setEmail(QStringLiteral("other@x.test"));
    m.filterCode(QStringLiteral("12 34 56"));
    m.submitCode();
    ASSERT_EQ(account.calls.back().op, QStringLiteral("code"));
    EXPECT_EQ(account.calls.back().args,
              (QStringList{QStringLiteral("ada@x.test"), QStringLiteral("123456"), QStringLiteral("challenge-2")}));

    m.reset(); // stops the cooldown
    EXPECT_EQ(m.resendCooldown(), 0);
    // The second request had started a new 30 s cooldown, so the reset has a running timer to
    // stop.
    EXPECT_EQ(clock.pendingCount(), 0);
}

// Every refused input must leave both the account and the phase untouched: no call is recorded and
// no error appears.
TEST_F(SignInModel, InvalidInputIsRefusedSilently)
{
    auto& m = make();
    // Nothing, only blanks, and an address without an at sign.
    for (const QString& address : {QString(), QStringLiteral("   "), QStringLiteral("ada.x.test")}) {
        m.setEmail(address);
        m.sendMagicLink();
    }
    m.resendMagicLink(); // not in check-e-mail
    m.filterCode(QStringLiteral("123456"));
    m.submitCode(); // not in check-e-mail, no challenge
    m.setOtpCode(QStringLiteral("123456"));
    m.submitOTP(); // not in two-factor
    m.setEmail(QStringLiteral("ada@x.test"));
    m.signInWithPassword();                                                       // no password
    m.runExchange(PendingExchange::magicLink(QStringLiteral("t")), std::nullopt); // no challenge
    EXPECT_TRUE(account.calls.empty());
    EXPECT_EQ(m.phase(), Phase::email());

    // This replaces the model, so m must not be used below. The calls are cleared to drop the link
    // request that leads to this phase.
    atCheckEmail();
    account.calls.clear();
    const struct {
        const char* typed;
        const char* kept;
    } codes[] = {{"12345", "12345"}, {"1234567", "123456"}, {"a1b2c3d4e5", "12345"}, {"١٢٣٤٥٦", "١٢٣٤٥٦"}};
    for (const auto& c : codes) {
        model->filterCode(QString::fromUtf8(c.typed));
        EXPECT_EQ(model->code(), QString::fromUtf8(c.kept)) << c.typed;
    }
    model->filterCode(QStringLiteral("12345"));
    // Phase and challenge are right this time, so only the length can be the reason for the
    // refusal.
    model->submitCode(); // five numbers
    EXPECT_TRUE(account.calls.empty());

    // An equal filtered value announces nothing.
    int changes = 0;
    QObject::connect(model.get(), &SignInViewModel::changed, [&] { ++changes; });
    // This filters to 12345, which the field holds already. No change may be announced, or a field
    // that writes its text back on each change could go round in circles.
    model->filterCode(QStringLiteral("1 2 3 4 5"));
    EXPECT_EQ(changes, 0);
}

TEST_F(SignInModel, CodeSignInRecordsTheMethodCarriesTheInvitationAndAsksForTheRestore)
{
    auto& m = atCheckEmail();
    m.setPendingInviteToken(QStringLiteral("inv-1"));
    // Only the first exchange fails. The queue is empty for the second one, which then succeeds.
    account.exchangeAnswers.push_back(VornixAPIError::of(VornixAPIError::Kind::expired));
    m.filterCode(QStringLiteral("654321"));
    m.submitCode();
    EXPECT_EQ(m.phase(), Phase::failed(SignInError::of(EK::expired)));
    EXPECT_EQ(m.pendingInviteToken(), QStringLiteral("inv-1")); // a failure keeps it
    // The method and the restore depend on a success; an expired code must leave no trace of
    // either.
    EXPECT_FALSE(defaults->contains(signin::kLastMethodKey));
    EXPECT_EQ(restores, 0);

    // Returns to the requested address with the code field open and empty, so the old code is not
    // sent again by mistake.
    m.perform(ErrorAction::enterCodeInstead);
    EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));
    EXPECT_TRUE(m.showCodeEntry());
    EXPECT_TRUE(m.code().isEmpty());
    m.filterCode(QStringLiteral("654321"));
    m.submitCode();
    ASSERT_EQ(account.count(QStringLiteral("code")), 2);
    EXPECT_EQ(account.calls.back().invite, QStringLiteral("inv-1"));
    EXPECT_EQ(account.calls.back().args.at(2), QStringLiteral("challenge-1")); // the challenge outlives errors
    EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));     // success leaves the phase
    // The invitation went along with the successful exchange and is spent, so it must not be sent
    // with the next sign-in.
    EXPECT_EQ(m.pendingInviteToken(), std::nullopt);
    EXPECT_EQ(defaults->stringValue(signin::kLastMethodKey), QStringLiteral("email"));
    EXPECT_EQ(restores, 1);
    EXPECT_FALSE(m.isLoading());
}

TEST_F(SignInModel, SecondFactorIsAskedForThenRetriedWithTheSameExchange)
{
    auto& m = atCheckEmail();
    // Used up in this order: a second factor is asked for, the first one given is wrong, the next
    // is accepted.
    account.exchangeAnswers = {VornixAPIError::of(VornixAPIError::Kind::otpRequired),
                               VornixAPIError::of(VornixAPIError::Kind::otpInvalid), api::VornixUser{}};
    m.filterCode(QStringLiteral("111222"));
    m.submitCode();
    // The phase itself carries the address and the code. The retry can repeat the whole exchange
    // without asking for the code again.
    const auto pending = PendingExchange::emailCode(QStringLiteral("ada@x.test"), QStringLiteral("111222"));
    // The flag is false when the second factor is first asked for and becomes true once a wrong
    // one has been given.
    EXPECT_EQ(m.phase(), Phase::twoFactor(pending, false));

    m.setOtpCode(QStringLiteral("  "));
    m.submitOTP(); // no numbers
    EXPECT_EQ(account.count(QStringLiteral("code")), 1);

    m.setOtpCode(QStringLiteral("000 000"));
    m.submitOTP();
    // Spaces are dropped before sending, so 000 000 arrives as 000000.
    EXPECT_EQ(account.calls.back().otp, QStringLiteral("000000"));
    EXPECT_EQ(m.phase(), Phase::twoFactor(pending, true));
    // A wrong number is cleared, and the pending exchange stays for another try.
    EXPECT_TRUE(m.otpCode().isEmpty());

    m.setOtpCode(QStringLiteral("12345678")); // a backup code: no length is required
    m.submitOTP();
    // The same address, code and challenge as in the first attempt; only the second factor is new.
    EXPECT_EQ(account.calls.back().args,
              (QStringList{QStringLiteral("ada@x.test"), QStringLiteral("111222"), QStringLiteral("challenge-1")}));
    EXPECT_EQ(account.calls.back().otp, QStringLiteral("12345678"));
    EXPECT_EQ(m.phase(), Phase::twoFactor(pending, true)); // unchanged by the success
    EXPECT_TRUE(m.otpCode().isEmpty());
    EXPECT_EQ(restores, 1);
}

TEST_F(SignInModel, FailuresBecomeTheirSignInErrors)
{
    // Rows with generic show the error's own words, while the others keep a kind for which the
    // screen has fixed text. The rate limit keeps its exact seconds here; rounding to minutes
    // happens only in the error copy.
    const struct {
        VornixAPIError thrown;
        SignInError shown;
    } cases[] = {
        {VornixAPIError::networkError(QNetworkReply::ConnectionRefusedError, QStringLiteral("refused")),
         SignInError::of(EK::network)},
        {VornixAPIError::rateLimited(119), SignInError::rateLimited(119)},
        {VornixAPIError::forbidden(QStringLiteral("Sign-ups are closed")),
         SignInError::generic(QStringLiteral("Sign-ups are closed"))},
        {VornixAPIError::of(VornixAPIError::Kind::expired), SignInError::of(EK::expired)},
        {VornixAPIError::of(VornixAPIError::Kind::deviceMismatch), SignInError::of(EK::deviceMismatch)},
        {VornixAPIError::of(VornixAPIError::Kind::unauthorized),
         SignInError::generic(QStringLiteral("Invalid email or password"))},
        {VornixAPIError::invalidResponse(500), SignInError::generic(QStringLiteral("Server error (500)"))},
        {VornixAPIError::of(VornixAPIError::Kind::decodingError),
         SignInError::generic(QStringLiteral("Unexpected server response"))},
    };
    // Each failure goes through all three ways of signing in, so a new one that handled errors
    // differently would stand out.
    for (const auto& c : cases) {
        // Adds the number of the kind because some errors carry no text and would otherwise be
        // reported without a name.
        const std::string name = c.shown.text.toStdString() + "/" + std::to_string(int(c.shown.kind));
        // A link request ...
        account.linkAnswers = {c.thrown};
        auto& m = make();
        m.setEmail(QStringLiteral("ada@x.test"));
        m.sendMagicLink();
        EXPECT_EQ(m.phase(), Phase::failed(c.shown)) << name;
        EXPECT_FALSE(m.isLoading()) << name;
        // ... an exchange ...
        atCheckEmail();
        // The link answer queued above was used up by the failed request, so atCheckEmail got
        // through. From there on the new model is used, since m refers to the one it replaced.
        account.exchangeAnswers = {c.thrown};
        model->runExchange(PendingExchange::magicLink(QStringLiteral("link-token")), std::nullopt);
        EXPECT_EQ(model->phase(), Phase::failed(c.shown)) << name;
        // ... and the password form.
        account.loginAnswer = c.thrown;
        // The model is still in the error phase of the exchange with the address filled in. The
        // password form has to work from there too.
        model->setPassword(QStringLiteral("pw"));
        model->signInWithPassword();
        EXPECT_EQ(model->phase(), Phase::failed(c.shown)) << name;
        EXPECT_FALSE(model->isLoading()) << name;
    }
    // No failure, by whichever way, may ask for a restore.
    EXPECT_EQ(restores, 0);
}

TEST_F(SignInModel, ANewExchangeIsIgnoredWhileOneRuns)
{
    platform::LogCapture logs;
    auto& m = atCheckEmail();
    // Set after the link request is through; set earlier, it would hold that request and the model
    // would never reach the check-e-mail phase.
    account.hold = true;
    m.filterCode(QStringLiteral("123456")); // the field commits on the sixth digit ...
    m.submitCode();
    EXPECT_TRUE(m.isLoading());
    m.submitCode();                                                                        // ... and again on Return
    m.runExchange(PendingExchange::magicLink(QStringLiteral("link-token")), std::nullopt); // and the link is opened
    // Only the first submission reached the account. The two others are counted in the log, which
    // is how a silent refusal can be told from a call that never happened.
    EXPECT_EQ(account.count(QStringLiteral("code")), 1);
    EXPECT_EQ(account.count(QStringLiteral("token")), 0);
    EXPECT_EQ(logs.count(QStringLiteral("[SignIn] exchange ignored")), 2);

    // Lets the held exchange answer. The fake resumes from the event loop, so the result has to be
    // waited for.
    account.released = 1;
    ASSERT_TRUE(waitUntil([&] { return !m.isLoading(); }));
    EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(account.calls.size(), 2u); // the link request and one exchange
    EXPECT_TRUE(notLogged(logs, QStringLiteral("123456")));
    EXPECT_TRUE(notLogged(logs, QStringLiteral("challenge-1")));
}

TEST_F(SignInModel, ALinkRequestRunsOnceUntilItAnswers)
{
    auto& m = make();
    // Held from the start, so all three calls fall into the time before the first answer.
    account.hold = true;
    m.setEmail(QStringLiteral("ada@x.test"));
    m.sendMagicLink(); // Return in the field ...
    m.sendMagicLink(); // ... Return again, and the button
    m.sendMagicLink();
    EXPECT_TRUE(m.isLoading());
    // The phase is still the address field at this point, so the refusal must come from the
    // running request and not from a cooldown.
    EXPECT_EQ(account.count(QStringLiteral("link")), 1);

    account.released = 1;
    ASSERT_TRUE(waitUntil([&] { return !m.isLoading(); }));
    EXPECT_EQ(account.count(QStringLiteral("link")), 1);
    EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));

    // Once answered, the next request goes (the resend after its cooldown, held again: once only).
    clock.advance(30.0);
    // The first resend is accepted because the cooldown has run out. The second is refused because
    // that request is still unanswered.
    m.resendMagicLink();
    m.resendMagicLink();
    EXPECT_EQ(account.count(QStringLiteral("link")), 2);
    account.released = 2;
    ASSERT_TRUE(waitUntil([&] { return !m.isLoading(); }));
    EXPECT_EQ(account.count(QStringLiteral("link")), 2);
}

TEST_F(SignInModel, ChangeEmailGoesToTheAddressFieldEvenWithARememberedUser)
{
    for (const bool remembered : {false, true}) {
        if (remembered) {
            // Set before the next model is made, as the remembered user decides its first phase.
            account.last = api::LastUser{QStringLiteral("1"), QStringLiteral("Ada"), QStringLiteral("ada@x.test"), {}};
        }
        auto& m = atCheckEmail();
        m.changeEmail();
        EXPECT_EQ(m.phase(), Phase::email()) << remembered;
        EXPECT_EQ(m.resendCooldown(), 0);
        // Leaving the phase also stops the cooldown timer, so none is pending on the clock.
        EXPECT_EQ(clock.pendingCount(), 0);

        // The error phase's "Change email" does the same; its "Start over" keeps the first phase.
        account.linkAnswers.push_back(VornixAPIError::of(VornixAPIError::Kind::expired));
        m.setEmail(QStringLiteral("ada@x.test"));
        m.sendMagicLink();
        ASSERT_EQ(m.phase().kind, Phase::Kind::error);
        // The action is taken from the copy shown to the user, so the button's title and what it
        // does are checked together.
        const signin::ErrorCopy copy = signin::errorCopy(m.phase().error);
        ASSERT_EQ(copy.secondaryTitle, QStringLiteral("Change email"));
        m.perform(copy.secondary);
        EXPECT_EQ(m.phase(), Phase::email()) << remembered;
        m.reset();
        // This is the difference between the two: a reset returns to the welcome phase when a user
        // is remembered, while changing the address always leads to the empty form of the e-mail
        // phase.
        EXPECT_EQ(m.phase(), remembered ? Phase::welcomeBack() : Phase::email());
    }
}

TEST_F(SignInModel, ErrorPhaseActionsReturnToTheRequestedAddressOrStartOver)
{
    // Without an address requested before, every action starts over.
    auto& m = make();
    // Each action needs the address of an earlier request. With none, the model falls back to the
    // start and does not send anything, which the empty call list confirms.
    for (const auto action :
         {ErrorAction::resendFromError, ErrorAction::returnToCheckEmail, ErrorAction::enterCodeInstead}) {
        m.setPhase(Phase::failed(SignInError::of(EK::network)));
        m.perform(action);
        EXPECT_EQ(m.phase(), Phase::email());
    }
    EXPECT_TRUE(account.calls.empty());

    atCheckEmail();
    model->setPhase(Phase::failed(SignInError::of(EK::network)));
    // Going back only changes the phase. The count of one is the request made on the way here.
    model->perform(ErrorAction::returnToCheckEmail);
    EXPECT_EQ(model->phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));
    EXPECT_EQ(account.count(QStringLiteral("link")), 1);

    // A resend from the error phase ignores the cooldown and replaces the challenge.
    model->setPhase(Phase::failed(SignInError::of(EK::expired)));
    // The clock has not moved since the first request, so its 30 s cooldown is still running and
    // an ordinary resend would be refused.
    model->perform(ErrorAction::resendFromError);
    EXPECT_EQ(account.count(QStringLiteral("link")), 2);
    EXPECT_EQ(model->phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));
    EXPECT_EQ(model->email(), QStringLiteral("ada@x.test"));
    model->filterCode(QStringLiteral("999999"));
    model->submitCode();
    // The code must go with the challenge of the newest request, or the service could not match
    // the two.
    EXPECT_EQ(account.calls.back().args.at(2), QStringLiteral("challenge-2"));
}

TEST_F(SignInModel, WelcomeBackSendsToTheRememberedAddressAndAnotherAccountSignsOut)
{
    account.last = api::LastUser{QStringLiteral("1"), QStringLiteral("Ada"), QStringLiteral("ada@x.test"), {}};
    account.authenticated = true;
    auto& m = make();
    EXPECT_EQ(m.phase(), Phase::welcomeBack());
    // Nothing was typed into the address field; the address comes from the remembered user.
    m.signInAsLastUser();
    EXPECT_EQ(account.calls.at(0).args, QStringList{QStringLiteral("ada@x.test")});
    EXPECT_EQ(m.phase(), Phase::checkEmail(QStringLiteral("ada@x.test")));

    m.useAnotherAccount();
    EXPECT_EQ(account.count(QStringLiteral("logout")), 1);
    EXPECT_EQ(m.phase(), Phase::email()); // although a user is still remembered
    EXPECT_TRUE(m.email().isEmpty());
    // The panel's view resets the shared model on the same sign-out, after this: still the entry.
    m.reset();
    // A reset would normally lead back to the welcome phase, since a user is still remembered.
    // Having asked for another account overrides that, otherwise the user would land on the
    // account just left.
    EXPECT_EQ(m.phase(), Phase::email());

    account.last.reset();
    // Forces a phase that no longer fits, a welcome without a remembered user. The model must go
    // to the address form and send no request.
    m.setPhase(Phase::welcomeBack());
    m.signInAsLastUser();
    EXPECT_EQ(m.phase(), Phase::email());
    EXPECT_EQ(account.count(QStringLiteral("link")), 1);
}

// Unlike the exchange of a code or link, a password sign-in neither writes the stored method nor
// uses up the invitation. It does ask for the restore and trims the address.
TEST_F(SignInModel, PasswordSignInLeavesTheMethodAndTheInvitationAlone)
{
    auto& m = make();
    m.setPendingInviteToken(QStringLiteral("inv-2"));
    m.setEmail(QStringLiteral(" ada@x.test "));
    m.setPassword(QStringLiteral("secret"));
    m.signInWithPassword();
    EXPECT_EQ(account.calls.at(0).args, (QStringList{QStringLiteral("ada@x.test"), QStringLiteral("secret")}));
    EXPECT_EQ(restores, 1);
    EXPECT_FALSE(defaults->contains(signin::kLastMethodKey));
    EXPECT_EQ(m.pendingInviteToken(), QStringLiteral("inv-2"));
    EXPECT_EQ(m.phase(), Phase::email());
}

TEST_F(SignInModel, AnAnswerAfterTheModelIsGoneChangesNothing)
{
    atCheckEmail();
    account.hold = true;
    model->filterCode(QStringLiteral("123456"));
    model->submitCode();
    // Destroys the model while its exchange is held, the case of a window closed during sign-in.
    model.reset();
    account.released = 1;
    // The fake's counter falls to 0 when the held call goes on. Checking before that would pass
    // without having tested anything.
    ASSERT_TRUE(waitUntil([&] { return account.released == 0; }));
    ASSERT_TRUE(mainQueueBarrier()); // whatever the answer posted has run
    EXPECT_EQ(restores, 0);
    EXPECT_FALSE(defaults->contains(signin::kLastMethodKey));
}

TEST_F(SignInModel, GoogleSignInEndsWithTheLinkTheBrowserHandsBack)
{
    auto& m = make();
    m.setPendingInviteToken(QStringLiteral("inv-3"));
    // The fake answers at once with a page and a challenge, so the browser has been asked to open
    // by the time this returns. The sign-in then waits for a link to come back.
    m.signInWithGoogle();
    EXPECT_TRUE(m.isSigningInWithGoogle());
    EXPECT_EQ(m.method(), Method::google);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].host(), QStringLiteral("accounts.google.com"));
    m.signInWithGoogle(); // one at a time
    // The second call must not start another request, because a new challenge would not fit the
    // page already open in the browser.
    EXPECT_EQ(account.count(QStringLiteral("google")), 1);

    // A refused link leaves the sign-in waiting, so the right one can still finish it.
    EXPECT_FALSE(m.handleAuthLink(QStringLiteral("https://vornix.app/auth?token=x"))); // not our scheme
    EXPECT_TRUE(m.handleAuthLink(QStringLiteral("vornix://auth?token=g-token")));
    ASSERT_TRUE(waitUntil([&] { return !m.isSigningInWithGoogle(); }));
    ASSERT_EQ(account.calls.back().op, QStringLiteral("token"));
    // The challenge is the one from the Google start and not one from a mailed link. The
    // invitation travels with this exchange as well.
    EXPECT_EQ(account.calls.back().args, (QStringList{QStringLiteral("g-token"), QStringLiteral("g-challenge")}));
    EXPECT_EQ(account.calls.back().invite, QStringLiteral("inv-3"));
    EXPECT_EQ(defaults->stringValue(signin::kLastMethodKey), QStringLiteral("google"));
    EXPECT_EQ(restores, 1);
    EXPECT_EQ(m.phase(), Phase::email());
    // The sign-in is over, so a late link finds no one waiting and must be reported as not taken.
    EXPECT_FALSE(m.webSignIn().deliverCallback(QStringLiteral("vornix://auth?token=late"))) << "nothing waits";
}

TEST_F(SignInModel, GoogleFailuresShowTheirWordsAndCancelsShowNothing)
{
    // A marker for rows in which nothing may be shown; the model must then still be in its first
    // phase.
    const QString unchanged = QStringLiteral("(unchanged)");
    // Rows follow the way of a sign-in: first a failed start, then a browser that does not open,
    // then the links that come back. A 503 has its own advice, while a 500 shows the plain server
    // error.
    const struct {
        std::optional<VornixAPIError> startError;
        bool browserOpens;
        const char* callback; // null: reset() while waiting
        QString shown;
    } cases[] = {
        {VornixAPIError::invalidResponse(503), true, "",
         QStringLiteral("Google sign-in isn’t available right now. Use your email instead.")},
        {VornixAPIError::invalidResponse(500), true, "", QStringLiteral("Server error (500)")},
        {std::nullopt, false, "", QStringLiteral("Couldn’t open your browser for Google sign-in.")},
        {std::nullopt, true, "vornix://auth?error=cancelled", unchanged},
        {std::nullopt, true, nullptr, unchanged},
        {std::nullopt, true, "vornix://auth?error=expired", QStringLiteral("That took a little too long. Try again.")},
        {std::nullopt, true, "vornix://auth?error=unverified_email",
         QStringLiteral(
             "Google hasn’t verified that account’s email address yet. Use another Google account, or your email.")},
        {std::nullopt, true, "vornix://auth?error=whatever",
         QStringLiteral("Google sign-in didn’t work this time. Try again, or use your email.")},
        {std::nullopt, true, "vornix://invite?token=abc",
         QStringLiteral("Google sign-in didn’t work this time. Try again, or use your email.")},
    };
    for (const auto& c : cases) {
        const std::string name = c.callback ? c.callback : "(reset)";
        // Both branches name the result type because the conditional operator needs one common
        // type and would not find it from an error and a start value.
        account.googleAnswer = c.startError
                                   ? api::Result<api::GoogleSignInStart>(*c.startError)
                                   : api::Result<api::GoogleSignInStart>(api::GoogleSignInStart{
                                       QUrl(QStringLiteral("https://accounts.google.com/x")), QStringLiteral("g")});
        browserOpens = c.browserOpens;
        auto& m = make();
        m.signInWithGoogle();
        // Only a sign-in that got as far as the browser waits for a link. The other rows have
        // ended by themselves.
        if (!c.startError && c.browserOpens) {
            ASSERT_TRUE(m.isSigningInWithGoogle()) << name;
            if (c.callback) {
                // While a sign-in waits, even an error or an unrelated link such as an invitation
                // counts as its answer. It is taken, and an unfit one ends in the general failure
                // text.
                EXPECT_TRUE(m.handleAuthLink(QString::fromLatin1(c.callback))) << name;
            } else {
                // The user gives up while the browser is open. The wait has to end, or a later
                // attempt would be refused as a second one, and no error may be shown.
                m.reset();
            }
        }
        ASSERT_TRUE(waitUntil([&] { return !m.isSigningInWithGoogle(); })) << name;
        if (c.shown == unchanged) {
            EXPECT_EQ(m.phase(), Phase::email()) << name;
        } else {
            EXPECT_EQ(m.phase(), Phase::failed(SignInError::generic(c.shown))) << name;
        }
    }
    // None of the rows carries a usable token, so no exchange may have been tried.
    EXPECT_EQ(account.count(QStringLiteral("token")), 0);
}

TEST_F(SignInModel, AMailedLinkIsTakenOnlyWithThisDevicesChallenge)
{
    platform::LogCapture logs;
    auto& m = make();
    // No link has been requested by this model, so it has no challenge to send along. The link is
    // dropped without a call, and the log names the event but not the token.
    EXPECT_FALSE(m.handleAuthLink(QStringLiteral("vornix://auth?token=mail-token")));
    EXPECT_TRUE(account.calls.empty());
    EXPECT_TRUE(logged(logs, QStringLiteral("[SignIn] sign-in link dropped")));
    EXPECT_TRUE(notLogged(logs, QStringLiteral("mail-token")));

    m.setEmail(QStringLiteral("ada@x.test"));
    m.sendMagicLink();
    // With a challenge present, a link without a token is still refused, so both are required.
    EXPECT_FALSE(m.handleAuthLink(QStringLiteral("vornix://auth?nothing=1")));
    EXPECT_TRUE(m.handleAuthLink(QStringLiteral("vornix://auth?token=mail-token")));
    EXPECT_EQ(account.calls.back().args, (QStringList{QStringLiteral("mail-token"), QStringLiteral("challenge-1")}));
    EXPECT_EQ(restores, 1);
}

TEST(SignInErrorCopy, EachErrorHasItsWordsAndButtons)
{
    using signin::errorCopy;
    const auto mismatch = errorCopy(SignInError::of(EK::deviceMismatch));
    EXPECT_EQ(mismatch.title, QStringLiteral("Wrong device"));
    EXPECT_EQ(mismatch.subtitle, QStringLiteral("The sign-in link needs to be opened on this computer.\n"
                                                "You can also use the 6-digit code from the email."));
    EXPECT_EQ(mismatch.primary, ErrorAction::enterCodeInstead);
    EXPECT_EQ(mismatch.secondaryTitle, QStringLiteral("Send new link"));

    // The text of a generic error becomes the subtitle unchanged. It offers a single action, and
    // the empty second title stands for the missing other one.
    const auto generic = errorCopy(SignInError::generic(QStringLiteral("Server error (500)")));
    EXPECT_EQ(generic.subtitle, QStringLiteral("Server error (500)"));
    EXPECT_EQ(generic.primaryTitle, QStringLiteral("Try again"));
    EXPECT_TRUE(generic.secondaryTitle.isEmpty());

    const auto network = errorCopy(SignInError::of(EK::network));
    EXPECT_EQ(network.title, QStringLiteral("Can’t reach Vornix"));
    // A network failure says nothing against the link already sent, so the main action returns to
    // it. An expired one needs a new link, so there the main action sends again.
    EXPECT_EQ(network.primary, ErrorAction::returnToCheckEmail);
    EXPECT_EQ(errorCopy(SignInError::of(EK::expired)).primary, ErrorAction::resendFromError);

    // Whole minutes, rounded down but never below one: 119 s gives 1, 120 s gives 2 and 3599 s
    // gives 59, while 45, 0 and -5 are raised to 1. The word is singular only for 1.
    const struct {
        qint64 seconds;
        const char* wait;
    } limits[] = {{45, "1 minute"}, {119, "1 minute"}, {120, "2 minutes"},
                  {0, "1 minute"},  {-5, "1 minute"},  {3599, "59 minutes"}};
    for (const auto& l : limits) {
        EXPECT_EQ(errorCopy(SignInError::rateLimited(l.seconds)).subtitle,
                  QStringLiteral("You’ve requested too many sign-in links.\nPlease wait %1 and try again.")
                      .arg(QLatin1String(l.wait)))
            << l.seconds;
    }
}

} // namespace
} // namespace vornix::test
