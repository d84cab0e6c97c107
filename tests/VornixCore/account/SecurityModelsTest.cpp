// The security tab's and sheets' steps over a scripted account service: what each answer does to
// the tab, the re-authentication sheet and the set-up sheet, including answers that arrive after
// a sheet was closed.
#include <gtest/gtest.h>

#include <QCoroTask>

#include "VornixCore/account/SecurityModels.h"
#include "support/ScriptedSecurityApi.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using account::AccountSecurityApi;
using account::ChangePasswordModel;
using account::SecurityTabModel;
using account::TwoFactorSetupModel;
using api::Done;
using api::Result;
using api::VornixAPIError;
using Kind = api::VornixAPIError::Kind;
using Action = SecurityTabModel::ReauthAction;

// Drives the password, two-factor set-up and security tab models against a ScriptedSecurityApi,
// with no server. A test queues answers by kind (doneAnswers, codeAnswers, setupAnswers,
// meAnswers), runs a model's coroutine with QCoro::waitFor, and then compares the model's state
// and the calls recorded in sent. Setting hold keeps a request pending until the gate opens, which
// lets a test close or destroy a sheet in mid-request. The order of the queued answers matters,
// since successive requests of a kind take successive answers.
api::VornixUser userWith(bool otp, qint64 remaining)
{
    api::VornixUser u;
    u.id = QStringLiteral("1");
    u.otpEnabled = otp;
    u.backupCodesRemaining = remaining;
    return u;
}

// ---- change password ----

TEST(ChangePasswordModel, SubmitsOnlyFilledMatchingPasswordsAndShowsTheServiceAnswer)
{
    ScriptedSecurityApi api;
    ChangePasswordModel m(api);
    EXPECT_FALSE(m.canSubmit());
    m.currentPassword = QStringLiteral(" ");
    m.newPassword = QStringLiteral("new one");
    // Differs from the new password only by the trailing space. canSubmit looks only at whether
    // the fields are filled, so it still allows this; submit itself compares the two, sets
    // mismatchText and returns before any request is made.
    m.confirmPassword = QStringLiteral("new one ");
    ASSERT_TRUE(m.canSubmit()); // spaces count as filled
    QCoro::waitFor(m.submit());
    EXPECT_EQ(m.errorMessage(), ChangePasswordModel::mismatchText);
    EXPECT_TRUE(api.sent.empty());

    // "é" typed precomposed and as e + combining accent is the same password.
    m.newPassword = QStringLiteral("caf\u00e9");
    // The two spellings differ as QStrings, 4 code units against 5, so the model has to compare
    // them by canonical equivalence rather than with a plain ==.
    m.confirmPassword = QStringLiteral("cafe\u0301");
    // One answer for each of the three submits below. The fields are not filled in again between
    // them, so a refused submit must leave the typed passwords in place for a retry.
    api.doneAnswers = {VornixAPIError::invalidResponse(422), VornixAPIError::of(Kind::unauthorized), Done{}};
    QCoro::waitFor(m.submit());
    ASSERT_EQ(api.sent.size(), 1u);
    EXPECT_EQ(api.sent[0].password, QStringLiteral(" "));
    // The scripted service records the new password and its confirmation in the code field, joined
    // by a bar. The differing halves show that normalising serves the comparison only and does not
    // alter what is sent.
    EXPECT_EQ(api.sent[0].code, QStringLiteral("caf\u00e9|cafe\u0301")); // sent as typed
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Server error (422)"));
    EXPECT_FALSE(m.isLoading());
    EXPECT_TRUE(m.isPresented());
    QCoro::waitFor(m.submit());
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Invalid email or password"));
    QCoro::waitFor(m.submit());
    EXPECT_FALSE(m.isPresented());
}

TEST(ChangePasswordModel, LoadingBlocksASecondSubmitAndCancelDoesNotStopTheRequest)
{
    ScriptedSecurityApi api;
    api.hold = true;
    api.doneAnswers = {Done{}};
    ChangePasswordModel m(api);
    // All three fields are filled and matching, so only the running request can make canSubmit
    // false below. It also shows that a new password equal to the current one is not stopped by
    // the model.
    m.currentPassword = m.newPassword = m.confirmPassword = QStringLiteral("x");
    // With hold set, submit runs up to the gate and hands back an unfinished task, so the loading
    // state can be observed from here.
    auto task = m.submit();
    EXPECT_TRUE(m.isLoading());
    EXPECT_FALSE(m.canSubmit());
    // Closing only changes what is presented. The task stays valid and is run to its end after the
    // gate opens, with its one request recorded and its answer used up.
    m.close();
    EXPECT_FALSE(m.isPresented());
    api.gate.open();
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(api.sent.size(), 1u);
    EXPECT_TRUE(api.doneAnswers.empty());
}

// ---- two-factor set-up ----

TEST(TwoFactorSetupModel, CodeNeedsExactlySixCharacters)
{
    ScriptedSecurityApi api;
    TwoFactorSetupModel m(api, {});
    struct Case {
        QString code;
        bool six;
    };
    // Length is counted in user-perceived characters, not UTF-16 units: five digits and a flag
    // make 5 + 1 = 6, although QString::size() would give 5 + 4 = 9. The content is not checked,
    // so a space counts as a character: "ab def" passes with six and "abc def" fails with seven.
    for (const Case& c :
         {Case{QStringLiteral("12345"), false}, Case{QStringLiteral("123456"), true},
          Case{QStringLiteral("1234567"), false}, Case{QStringLiteral("abc def"), false},
          Case{QStringLiteral("ab def"), true},
          // five digits and one flag (two code points, one character)
          Case{QStringLiteral("12345\U0001F1E9\U0001F1EA"), true}, Case{QStringLiteral("12345e\u0301"), true}}) {
        SCOPED_TRACE(c.code.toStdString());
        m.verificationCode = c.code;
        EXPECT_EQ(m.canEnable(), c.six);
    }
}

TEST(TwoFactorSetupModel, EnablesThenFetchesFirstCodesAndHandsThemOver)
{
    ScriptedSecurityApi api;
    api.setupAnswers = {api::TwoFactorSetup{QStringLiteral("SECRET"), QStringLiteral("otpauth://x"), {}}};
    // The first enable is refused and the second accepted. Only the accepted one goes on to ask
    // for codes, which makes the calls setup, enable, enable, codes and puts the codes request at
    // index 3 below.
    api.doneAnswers = {VornixAPIError::invalidResponse(422), Done{}};
    api.codeAnswers = {QStringList{QStringLiteral("a"), QStringLiteral("b")}};
    std::vector<QStringList> handed;
    TwoFactorSetupModel m(api, [&](const QStringList& codes) { handed.push_back(codes); });
    // The model counts as setting up from construction, before beginSetup has been called.
    EXPECT_TRUE(m.isSettingUp());
    QCoro::waitFor(m.beginSetup());
    EXPECT_FALSE(m.isSettingUp());
    ASSERT_TRUE(m.setup());
    EXPECT_EQ(m.setup()->secret, QStringLiteral("SECRET"));

    m.verificationCode = QStringLiteral("111111");
    QCoro::waitFor(m.enable());
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Server error (422)"));
    EXPECT_TRUE(m.isPresented());
    // Tries again with the same setup and verification code, which the refusal left untouched.
    QCoro::waitFor(m.enable());
    EXPECT_FALSE(m.isPresented());
    EXPECT_FALSE(m.setup()); // the secret is gone with the sheet
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    ASSERT_EQ(api.sent.size(), 4u);
    EXPECT_EQ(api.sent[3].call, QStringLiteral("codes"));
    // The first codes are requested with neither a password nor a code, unlike the tab's later
    // renewal, which sends whichever one the user typed.
    EXPECT_FALSE(api.sent[3].password);
    EXPECT_FALSE(api.sent[3].code);
}

TEST(TwoFactorSetupModel, AfterEnablingOnlyTheCodesAreAskedAgainAndTheTabIsToldWhenClosedWithout)
{
    ScriptedSecurityApi api;
    api.setupAnswers = {api::TwoFactorSetup{QStringLiteral("S"), QStringLiteral("otpauth://x"), {}}};
    api.doneAnswers = {Done{}};
    // Both code requests fail after enabling has succeeded, leaving the account with two-factor on
    // but no codes to show.
    api.codeAnswers = {VornixAPIError::networkError(QNetworkReply::TimeoutError, QStringLiteral("timed out")),
                       VornixAPIError::invalidResponse(500)};
    int toldEnabled = 0;
    TwoFactorSetupModel m(api, {}, [&] { ++toldEnabled; });
    QCoro::waitFor(m.beginSetup());
    m.verificationCode = QStringLiteral("123456");
    QCoro::waitFor(m.enable());
    EXPECT_EQ(m.errorMessage(), QStringLiteral("timed out"));
    // The model remembers that enabling went through, so this call skips straight to the codes.
    // Sending enable again would add a second "enable" to the calls compared below.
    QCoro::waitFor(m.enable());
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Server error (500)"));
    std::vector<QString> calls;
    for (const auto& s : api.sent) {
        calls.push_back(s.call);
    }
    EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("setup"), QStringLiteral("enable"), QStringLiteral("codes"),
                                           QStringLiteral("codes")}));
    // Nothing is reported while the sheet is open, because another try could still bring the
    // codes. Closing it without them triggers the third constructor argument, exactly once.
    EXPECT_EQ(toldEnabled, 0);
    m.close();
    EXPECT_EQ(toldEnabled, 1);
}

TEST(TwoFactorSetupModel, CancelDropsALateSecretButALateEnableStillReachesTheTab)
{
    ScriptedSecurityApi api;
    api.hold = true;
    api.setupAnswers = {api::TwoFactorSetup{QStringLiteral("S"), QStringLiteral("otpauth://x"), {}}};
    // Held by pointer so that the second half of the test can destroy the model while its request
    // is still running.
    auto m = std::make_unique<TwoFactorSetupModel>(api, nullptr);
    auto setup = m->beginSetup();
    // Closed before the gate opens, so the setup answer comes to a sheet that is no longer
    // presented. The model must drop it, or the secret would stay in memory behind a closed sheet.
    m->close();
    api.gate.open();
    QCoro::waitFor(std::move(setup));
    EXPECT_FALSE(m->setup());

    api.setupAnswers = {api::TwoFactorSetup{QStringLiteral("S"), QStringLiteral("otpauth://x"), {}}};
    api.doneAnswers = {Done{}};
    api.codeAnswers = {QStringList{QStringLiteral("c1")}};
    std::vector<QStringList> handed;
    m = std::make_unique<TwoFactorSetupModel>(api, [&](const QStringList& c) { handed.push_back(c); });
    api.hold = false;
    QCoro::waitFor(m->beginSetup());
    m->verificationCode = QStringLiteral("123456");
    // Holding starts again only after beginSetup has finished, so it is the enable request that
    // gets caught at the gate.
    api.hold = true;
    auto enabling = m->enable();
    m->close();
    // From here the suspended coroutine may not touch the model's members. Whatever it needs to
    // ask for the codes and call the handler has to outlive the sheet.
    m.reset(); // the sheet is gone
    // The enable answer, then the codes answer.
    ASSERT_TRUE(waitUntil([&] {
        // The codes request is made only after the enable answer is in, so the gate is opened on
        // every poll rather than once.
        api.gate.open();
        return !handed.empty();
    }));
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], QStringList{QStringLiteral("c1")});
}

// ---- the tab ----

TEST(SecurityTabModel, AppearsWithTheCachedTwoFactorStateOnly)
{
    ScriptedSecurityApi api;
    SecurityTabModel none(api);
    none.appear();
    EXPECT_FALSE(none.otpEnabled());
    EXPECT_EQ(none.backupCodesRemaining(), 0);
    // Stands for the user the client already holds. The tab reads it in appear, and without one it
    // shows two-factor as off with zero codes.
    api.user = userWith(true, 7);
    SecurityTabModel cached(api);
    cached.appear();
    EXPECT_TRUE(cached.otpEnabled());
    EXPECT_EQ(cached.backupCodesRemaining(), 7);
    EXPECT_TRUE(api.sent.empty()); // no fetch on appearance
    EXPECT_EQ(SecurityTabModel::backupCodesLine(7), QStringLiteral("7 backup codes remaining"));
}

TEST(SecurityTabModel, ReauthSendsTheTypedValueInItsModeOnly)
{
    ScriptedSecurityApi api;
    api.user = userWith(true, 10);
    SecurityTabModel tab(api);
    tab.appear();
    api.codeAnswers = {QStringList{QStringLiteral("n1"), QStringLiteral("n2")}};
    api.doneAnswers = {Done{}};
    // One user for the refresh after each action. The recorded calls therefore alternate, with
    // "codes" at index 0, "disable" at index 2 and a refresh after each.
    api.meAnswers = {userWith(true, 2), userWith(false, 0)};

    tab.beginReauth(Action::backupCodes);
    EXPECT_FALSE(tab.canContinue());
    tab.setReauthValue(QStringLiteral(" "));
    EXPECT_TRUE(tab.canContinue());
    QCoro::waitFor(tab.submitReauth());
    ASSERT_TRUE(tab.backupCodesToShow());
    EXPECT_EQ(tab.backupCodesToShow()->codes, (QStringList{QStringLiteral("n1"), QStringLiteral("n2")}));
    EXPECT_FALSE(tab.reauthAction());
    // The refresh is not part of what submitReauth waits for, so the event loop has to run before
    // the count changes from 10 to 2.
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.backupCodesRemaining(), 2); // refreshed
    const QUuid firstItem = tab.backupCodesToShow()->id;
    tab.dismissBackupCodes();
    EXPECT_FALSE(tab.backupCodesToShow());

    tab.beginReauth(Action::disable);
    // Switches from password to code mode. The typed value then travels as the code and the
    // password stays unset, the reverse of the first request.
    tab.toggleReauthMode();
    tab.setReauthValue(QStringLiteral("123456"));
    QCoro::waitFor(tab.submitReauth());
    EXPECT_FALSE(tab.otpEnabled());
    EXPECT_EQ(tab.backupCodesRemaining(), 0);
    EXPECT_FALSE(tab.reauthAction());
    ASSERT_EQ(api.sent.size(), 4u);
    EXPECT_EQ(api.sent[0].call, QStringLiteral("codes"));
    EXPECT_EQ(api.sent[0].password, QStringLiteral(" "));
    EXPECT_FALSE(api.sent[0].code);
    EXPECT_EQ(api.sent[2].call, QStringLiteral("disable"));
    EXPECT_FALSE(api.sent[2].password);
    EXPECT_EQ(api.sent[2].code, QStringLiteral("123456"));
    EXPECT_NE(firstItem, QUuid());
}

TEST(SecurityTabModel, EachFailureLandsInTheSheetOrTheTab)
{
    // Each row sets exactly one of the two errors. A refused re-authentication keeps the sheet
    // open with a text that depends on the mode; the other failures close the sheet and show their
    // message on the tab.
    struct Case {
        const char* name;
        VornixAPIError error;
        bool usingCode;
        bool sheetStaysOpen;
        std::optional<QString> reauthError;
        std::optional<QString> tabError;
    };
    const std::vector<Case> cases = {
        {"422 password", VornixAPIError::of(Kind::reauthenticationRequired), false, true,
         SecurityTabModel::passwordRefusedText, std::nullopt},
        {"422 code", VornixAPIError::of(Kind::reauthenticationRequired), true, true, SecurityTabModel::codeRefusedText,
         std::nullopt},
        {"403 reason", VornixAPIError::forbidden(QStringLiteral("Ask your admin")), false, false, std::nullopt,
         QStringLiteral("Ask your admin")},
        {"401", VornixAPIError::of(Kind::unauthorized), false, false, std::nullopt,
         QStringLiteral("Invalid email or password")},
        {"network", VornixAPIError::networkError(QNetworkReply::HostNotFoundError, QStringLiteral("Host not found")),
         true, false, std::nullopt, QStringLiteral("Host not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSecurityApi api;
        api.doneAnswers = {c.error};
        SecurityTabModel tab(api);
        tab.beginReauth(Action::disable);
        if (c.usingCode) {
            tab.toggleReauthMode();
        }
        tab.setReauthValue(QStringLiteral("typed"));
        QCoro::waitFor(tab.submitReauth());
        EXPECT_EQ(tab.reauthAction().has_value(), c.sheetStaysOpen);
        EXPECT_EQ(tab.reauthError(), c.reauthError);
        EXPECT_EQ(tab.errorMessage(), c.tabError);
        if (c.sheetStaysOpen) {
            // The refused value stays in the field so that it can be corrected.
            EXPECT_EQ(tab.reauthValue(), QStringLiteral("typed"));
        } else {
            // The sheet has closed, so it is opened and filled again; canContinue can then be
            // false only if the failed request still counted as running.
            tab.beginReauth(Action::disable);
            tab.setReauthValue(QStringLiteral("again"));
        }
        EXPECT_TRUE(tab.canContinue()) << "the request is over";
    }
}

TEST(SecurityTabModel, BeginningAgainResetsTheSheetAndClearsTheTabError)
{
    ScriptedSecurityApi api;
    api.doneAnswers = {VornixAPIError::forbidden(QStringLiteral("No"))};
    SecurityTabModel tab(api);
    tab.beginReauth(Action::disable);
    tab.setReauthValue(QStringLiteral("pw"));
    QCoro::waitFor(tab.submitReauth());
    ASSERT_EQ(tab.errorMessage(), QStringLiteral("No"));
    tab.beginReauth(Action::backupCodes);
    EXPECT_FALSE(tab.errorMessage());
    EXPECT_TRUE(tab.reauthValue().isEmpty());
    EXPECT_FALSE(tab.reauthUsingCode());
    tab.toggleReauthMode();
    tab.setReauthValue(QStringLiteral("x"));
    // Toggling clears the field, so a value typed as a code cannot be sent as a password.
    tab.toggleReauthMode();
    EXPECT_TRUE(tab.reauthValue().isEmpty());
}

TEST(SecurityTabModel, AnOldRequestNeverClosesASheetOpenedAfterItsCancel)
{
    ScriptedSecurityApi api;
    api.hold = true;
    api.codeAnswers = {QStringList{QStringLiteral("late")}};
    SecurityTabModel tab(api);
    tab.beginReauth(Action::backupCodes);
    tab.setReauthValue(QStringLiteral("pw"));
    auto first = tab.submitReauth();
    // Closes the sheet but does not abort the request, which is still waiting at the gate.
    tab.closeReauth();
    EXPECT_FALSE(tab.reauthAction());
    tab.beginReauth(Action::backupCodes);
    tab.setReauthValue(QStringLiteral("other"));
    // The first answer arrives while a second sheet for the same action is open. Comparing actions
    // could not tell the two apart, and closing whichever sheet is open would lose the value
    // "other".
    api.gate.open();
    QCoro::waitFor(std::move(first));
    // The codes of the first request are still shown; the second sheet stays as it was.
    ASSERT_TRUE(tab.backupCodesToShow());
    EXPECT_EQ(tab.backupCodesToShow()->codes, QStringList{QStringLiteral("late")});
    EXPECT_EQ(tab.reauthAction(), Action::backupCodes);
    EXPECT_EQ(tab.reauthValue(), QStringLiteral("other"));
    EXPECT_TRUE(tab.canContinue()) << "the request is over";
}

TEST(SecurityTabModel, SetUpSuccessTurnsOnAtOnceAndShowsTheCodes)
{
    ScriptedSecurityApi api;
    api.meAnswers = {userWith(true, 10)};
    SecurityTabModel tab(api);
    tab.setupSucceeded({QStringLiteral("x"), QStringLiteral("y")});
    EXPECT_TRUE(tab.otpEnabled());
    ASSERT_TRUE(tab.backupCodesToShow());
    EXPECT_EQ(tab.backupCodesToShow()->codes.size(), 2);
    // Two-factor shows as on straight away, while the remaining count waits for the refreshed
    // user: it becomes 10, the service's figure, not the 2 codes on display.
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.backupCodesRemaining(), 10);

    SecurityTabModel other(api);
    other.setupClosedEnabledWithoutCodes();
    EXPECT_TRUE(other.otpEnabled());
    EXPECT_FALSE(other.backupCodesToShow());
}

} // namespace
} // namespace vornix::test
