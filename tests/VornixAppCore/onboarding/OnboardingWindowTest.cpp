// The onboarding window and its controller (offscreen): one window per opening, closing and
// finishing told apart, the page of the shown screen, the sidebar's locks, Return on the closing
// page, and the invitation page's fields.
#include "OnboardingFixture.h"

#include "VornixAppCore/onboarding/OnboardingInviteStep.h"
#include "VornixAppCore/onboarding/OnboardingPage.h"
#include "VornixAppCore/onboarding/OnboardingSidebar.h"
#include "VornixAppCore/onboarding/OnboardingSignInForms.h"
#include "VornixAppCore/onboarding/OnboardingWindow.h"
#include "VornixAppCore/signin/CodeInputView.h"
#include "VornixAppCore/ui/Fonts.h"
#include "VornixAppCore/ui/TextFit.h"
#include "support/LookCheck.h"
#include "support/QtPrinters.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

namespace vornix::test {
namespace {

using namespace onboarding;
using Step = OnboardingStep;

// Each test drives one controller over the fixture's model and reads the result from the widgets
// on display. The controller owns the window, so the tests ask it for the window again after
// closing or finishing.
class OnboardingWindowRun : public OnboardingFixture {
protected:
    void SetUp() override
    {
        // The fixture is set up before the controller and torn down after it, because the
        // controller gets its model from the fixture's makeModel() through a lambda that holds
        // this.
        OnboardingFixture::SetUp();
        OnboardingWindowController::Environment environment;
        environment.makeModel = [this] { return makeModel(); };
        controller = std::make_unique<OnboardingWindowController>(std::move(environment));
        controller->onFinished = [this] { ++finished; };
        controller->onClosed = [this] { ++closed; };
    }

    void TearDown() override
    {
        controller.reset();
        OnboardingFixture::TearDown();
    }

    // Finds a widget by type and object name, but only if it can be seen. isVisible() is false
    // while a parent is hidden, so a widget on a page that is not current gives null, the same as
    // one that does not exist. Tests that use the result unchecked rely on it being on display at
    // that moment.
    template <class T = QWidget>
    T* shown(const QString& id) const
    {
        // window() is null before the first show and again after closing or finishing, so a lookup
        // then finds nothing.
        if (!controller->window())
            return nullptr;
        for (T* w : controller->window()->findChildren<T*>(id)) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }

    // The sign-in screen on display: the page its stack shows.
    static QString screenOf(const OnboardingSignInForms* forms)
    {
        // Only a direct child is taken, so a stack nested deeper inside one of the screens cannot
        // be mistaken for the one that switches screens.
        const auto* stack = forms->findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
        return stack && stack->currentWidget() ? stack->currentWidget()->objectName() : QString();
    }

    // Waits for the main loop to run what is queued now.
    static void settle()
    {
        bool passed = false;
        QTimer::singleShot(0, [&] { passed = true; });
        waitUntil([&] { return passed; });
    }

    // Whether the page area shows its scroll bar (the window at its own size).
    bool pageScrolls() const
    {
        // Needs an open window. A page area that is not found also reads as "does not scroll".
        auto* area = controller->window()->findChild<QScrollArea*>(QStringLiteral("onboardingPageArea"));
        return area && area->verticalScrollBar()->isVisible();
    }

    std::unique_ptr<OnboardingWindowController> controller;
    // Counts rather than flags, so that a callback that runs twice, or the wrong one of the two,
    // shows up in the comparisons.
    int finished = 0;
    int closed = 0;
};

TEST_F(OnboardingWindowRun, ClosingAndFinishingAreToldApartAndAReopenedWindowResumes)
{
    // A fatal failure inside the helper only leaves the helper; the wrapper ends this test too,
    // instead of going on signed out.
    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("nora.kim@vornix.test")));
    controller->show();
    OnboardingWindow* first = controller->window();
    ASSERT_NE(first, nullptr);
    controller->show();
    EXPECT_EQ(controller->window(), first) << "a second show only brings the window forward";
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Welcome to Vornix"));
    EXPECT_EQ(first->size(), QSize(880, 600));
    ASSERT_NE(shown(QStringLiteral("onboardingFirstName")), nullptr) << "the profile page of a new account";
    EXPECT_NE(shown<OnboardingChecklistRow>(QStringLiteral("onboardingStep_profile")), nullptr);
    // Signing in is the one step done so far; profile, permissions and invite are the other three
    // of the four.
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingProgress"))->text(), QStringLiteral("1 of 4 done"));

    controller->model()->go(Step::permissions);
    ASSERT_NE(shown(QStringLiteral("onboardingPermissionsSkip")), nullptr);
    // onClosed must have run by the time close() returns, but the window need only be gone after a
    // turn of the loop. From there on the pointer in first must not be used.
    first->close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(finished, 0);
    settle();
    EXPECT_EQ(controller->window(), nullptr);
    // The place is read from the store and not from the model, since the store is what a reopened
    // window resumes from.
    EXPECT_EQ(store().load().screen, OnboardingScreen{Step::permissions});

    controller->show();
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_NE(shown(QStringLiteral("onboardingPermissionsSkip")), nullptr) << "reopened where it was closed";
    controller->model()->complete(Step::permissions);
    controller->model()->skip(Step::invite);
    ASSERT_NE(shown(QStringLiteral("onboardingStartPairing")), nullptr);
    // Sign-in and permissions are completed, the profile was left by go() and the invitation was
    // skipped. A skipped step still counts as open, so 4 - 2 = 2.
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingOpenSteps"))->text(),
              QStringLiteral("2 steps are still open in the list. Pick them up any time."));

    // Return anywhere on the closing page presses "Start pairing".
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // The event goes to the window itself and not to a focused button, so the window has to pass
    // Return on to the page. sendEvent() delivers before it returns, which is why the counts can
    // be read at once.
    QApplication::sendEvent(controller->window(), &press);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(closed, 1) << "finishing hides the window without closing it";
    // Read without settle(): unlike after close(), the controller has to let go of the window
    // during the key press itself.
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_TRUE(store().load().finished);
}

// The window opens signed out here and the sign-in happens while it is open, so the sidebar has to
// follow the model live.
TEST_F(OnboardingWindowRun, SidebarRowsWaitForSignIn)
{
    controller->show();
    // This pointer is used again after the sign-in, so the sidebar must update its rows in place;
    // rebuilding them would leave it dangling.
    auto* profileRow = shown<OnboardingChecklistRow>(QStringLiteral("onboardingStep_profile"));
    ASSERT_NE(profileRow, nullptr);
    EXPECT_FALSE(profileRow->isEnabled());
    EXPECT_TRUE(shown<OnboardingChecklistRow>(QStringLiteral("onboardingStep_signIn"))->isActive());
    EXPECT_EQ(profileRow->accessibleDescription(), QStringLiteral("to do"));

    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("nora.kim@vornix.test")));
    // The row may unlock a little after the helper returns, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return profileRow->isEnabled(); }));
    EXPECT_EQ(shown<OnboardingChecklistRow>(QStringLiteral("onboardingStep_signIn"))->accessibleDescription(),
              QStringLiteral("done"));
    // Nothing here has completed the profile, so this also shows that an unlocked row can be taken
    // out of order.
    shown<OnboardingChecklistRow>(QStringLiteral("onboardingStep_invite"))->click();
    EXPECT_EQ(controller->model()->progress().screen, OnboardingScreen{Step::invite});
}

// Fields are named by position from 0, and the names move when a row is removed: the tests below
// look widgets up again after each change of rows. Only the Send button is held throughout, as its
// label and state must follow the fields.
TEST_F(OnboardingWindowRun, TheInvitationPageKeepsOneToThreeFields)
{
    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("nora.kim@vornix.test")));
    controller->show();
    controller->model()->go(Step::invite);
    ASSERT_NE(shown(QStringLiteral("onboardingInviteEmail0")), nullptr);
    auto* sendButton = shown<OnboardingButton>(QStringLiteral("onboardingSendInvite"));
    ASSERT_NE(sendButton, nullptr);
    EXPECT_FALSE(sendButton->isEnabled());
    EXPECT_EQ(sendButton->text(), QStringLiteral("Send invite"));
    EXPECT_EQ(shown<OnboardingButton>(QStringLiteral("onboardingSkipInvite"))->text(), QStringLiteral("Skip for now"));

    auto* add = shown<OnboardingButton>(QStringLiteral("onboardingAddInviteField"));
    // The pointer is kept for both clicks, which take the page from one field to three. After the
    // second click a new lookup finds nothing, as the button is hidden at the limit.
    add->click();
    add->click();
    settle(); // new rows show on the next turn
    EXPECT_EQ(shown(QStringLiteral("onboardingAddInviteField")), nullptr) << "three fields: no more";
    EXPECT_EQ(shown(QStringLiteral("onboardingRemoveInviteField0")), nullptr) << "the first field stays";
    // The field is emptied first so that the typed address is its whole content.
    shown<QLineEdit>(QStringLiteral("onboardingInviteEmail0"))->setText(QString());
    QTest::keyClicks(shown<QLineEdit>(QStringLiteral("onboardingInviteEmail0")), QStringLiteral("a@x.io"));
    QTest::keyClicks(shown<QLineEdit>(QStringLiteral("onboardingInviteEmail2")), QStringLiteral("c@z.io"));
    // Field 1 is still empty, so three rows give a count of two: the label counts addresses and
    // not rows.
    EXPECT_EQ(sendButton->text(), QStringLiteral("Send 2 invites"));
    EXPECT_TRUE(sendButton->isEnabled());
    // Removes the empty middle row. What was field 2 becomes field 1 and keeps its text, and with
    // two rows left the add button comes back.
    shown<OnboardingButton>(QStringLiteral("onboardingRemoveInviteField1"))->click();
    settle();
    EXPECT_NE(shown(QStringLiteral("onboardingAddInviteField")), nullptr);
    EXPECT_EQ(controller->model()->invite().emails(),
              (QStringList{QStringLiteral("a@x.io"), QStringLiteral("c@z.io")}));
    EXPECT_EQ(shown<QLineEdit>(QStringLiteral("onboardingInviteEmail1"))->text(), QStringLiteral("c@z.io"));

    sendButton->click();
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("onboardingInviteContinue")) != nullptr; }, 10000));
    // Two addresses were sent: the first is named and the remaining 2 - 1 = 1 is counted, in the
    // singular.
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingInviteSentText"))->text(),
              QStringLiteral("Invites sent to a@x.io and 1 other"));
    EXPECT_TRUE(controller->model()->progress().completed.count(Step::invite));
    // Completing the step and leaving its page are separate: the step is already marked done while
    // the page stays to show the confirmation.
    EXPECT_EQ(controller->model()->progress().screen, OnboardingScreen{Step::invite}) << "stays until Continue";
}

// Covers no address, one, and three, where the first is named and 3 - 1 = 2 are "others". The
// singular "1 other" is covered by the invitation page's test.
TEST(OnboardingInviteCopy, SentSentence)
{
    EXPECT_EQ(inviteSentText({}), QStringLiteral("Invite sent"));
    EXPECT_EQ(inviteSentText({QStringLiteral("a@x.io")}), QStringLiteral("Invite sent to a@x.io"));
    EXPECT_EQ(inviteSentText({QStringLiteral("a@x.io"), QStringLiteral("b@x.io"), QStringLiteral("c@x.io")}),
              QStringLiteral("Invites sent to a@x.io and 2 others"));
}

// One window goes through address entry, inbox, address entry again and error. The forms pointer
// is kept all the way, so the screens must change inside the same widget.
TEST_F(OnboardingWindowRun, TheSignInScreensAreTheOnboardingsOwn)
{
    // The fonts are registered before the window is built, because the checks for cut texts depend
    // on the size of the words as drawn.
    ui::registerInterfaceFonts();
    controller->show();
    auto* forms = shown<OnboardingSignInForms>(QStringLiteral("onboardingSignInForms"));
    ASSERT_NE(forms, nullptr);
    EXPECT_EQ(screenOf(forms), QStringLiteral("emailEntry"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingTitle"))->text(), QStringLiteral("Sign in to get started"));
    // The links must lead to the server the client is set up with, here the test's own, and not to
    // a fixed address.
    EXPECT_TRUE(shown<QLabel>(QStringLiteral("onboardingTermsLine"))->text().contains(server->baseURL() + "/terms"));
    EXPECT_TRUE(shown<QLabel>(QStringLiteral("onboardingTermsLine"))->text().contains(server->baseURL() + "/privacy"));
    auto* cont = shown<OnboardingButton>(QStringLiteral("onboardingContinue"));
    ASSERT_NE(cont, nullptr);
    EXPECT_FALSE(cont->isEnabled()) << "no address yet";
    // Lets the layout finish before texts are measured and the picture is saved.
    settle();
    // Compared with an empty list rather than counted, so a failure prints the texts that were
    // cut.
    EXPECT_EQ(cutTexts(controller->window()), std::vector<std::string>{});
    EXPECT_FALSE(pageScrolls()) << "a short screen shows no scroll bar";
    saveLook(controller->window(), QStringLiteral("onboarding-signin"));

    // Typing and Return: one request, then "Check your inbox" with its code link.
    auto* field = shown<QLineEdit>(QStringLiteral("onboardingEmailField"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, QStringLiteral("nora.kim@vornix.test"));
    EXPECT_TRUE(cont->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // No wait separates the two key presses, so the second arrives while the first request is
    // still under way and must not start another.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return screenOf(forms) == QLatin1String("checkInbox"); }, 10000));
    // The inbox screen can appear before the request has ended. Waiting for the end keeps the
    // e-mail count below from being taken too early.
    ASSERT_TRUE(waitUntil([&] { return !signInModel->isLoading(); }, 10000));
    EXPECT_EQ(mails(QStringLiteral("nora.kim@vornix.test")).size(), 1u) << "two Returns, one e-mail";
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingTitle"))->text(), QStringLiteral("Check your inbox"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingResendCountdown"))->text(), QStringLiteral("Resend in 30s"));
    // The code field stays out of sight until "Enter code" is pressed, so the link remains the
    // first thing offered.
    EXPECT_EQ(shown(QStringLiteral("codeInputField")), nullptr);
    shown<OnboardingButton>(QStringLiteral("onboardingEnterCode"))->click();
    EXPECT_NE(shown(QStringLiteral("codeInputField")), nullptr);
    settle();
    EXPECT_EQ(cutTexts(controller->window()), std::vector<std::string>{});
    EXPECT_FALSE(pageScrolls());
    saveLook(controller->window(), QStringLiteral("onboarding-inbox"));

    // "Change email": the empty address field, whatever was remembered.
    shown<OnboardingButton>(QStringLiteral("onboardingChangeEmail"))->click();
    EXPECT_EQ(screenOf(forms), QStringLiteral("emailEntry"));
    EXPECT_TRUE(shown<QLineEdit>(QStringLiteral("onboardingEmailField"))->text().isEmpty());

    // The error screen's words.
    signInModel->setPhase(signin::Phase::failed(signin::SignInError::of(signin::SignInError::Kind::expired)));
    // The phase was set straight on the model, with no request behind it. No settle() comes
    // between, so the forms have to change screens within that call.
    EXPECT_EQ(screenOf(forms), QStringLiteral("error"));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingTitle"))->text(), QStringLiteral("That link expired"));
    EXPECT_EQ(shown<OnboardingButton>(QStringLiteral("onboardingErrorAction"))->text(),
              QStringLiteral("Send a new link"));
    settle(); // the layout takes the new label's size
    EXPECT_EQ(cutTexts(controller->window()), std::vector<std::string>{});
    EXPECT_FALSE(pageScrolls());
    saveLook(controller->window(), QStringLiteral("onboarding-error"));
}

// The keyring refused a read before the window opened, as when its unlock prompt was dismissed at
// launch: the entry screen says so in a notice, worded as the panel's banner words it, whole from
// the window's first picture on.
TEST_F(OnboardingWindowRun, TheSignInScreensShowTheKeyringNoticeWhole)
{
    ui::registerInterfaceFonts();
    secrets->refusing = true; // the client's keyring refuses every request from now on
    // The refused read comes before show(), so the denial is already known when the entry screen
    // is built.
    EXPECT_FALSE(keyring.get(QStringLiteral("apiToken")));
    ASSERT_TRUE(client->credentialAccessDenied());
    controller->show();
    auto* notice = shown<QLabel>(QStringLiteral("onboardingCredentialNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(),
              "Linux blocked access to your saved sign-in. Your account is fine; sign in once more and Vornix will "
              "stop asking.");
    // Measured once before the loop turns and once after: the notice must have its full height in
    // the first layout and must keep it when later layout work has run.
    EXPECT_EQ(cutTexts(controller->window()), std::vector<std::string>{});
    settle();
    EXPECT_EQ(cutTexts(controller->window()), std::vector<std::string>{});
    EXPECT_FALSE(pageScrolls());
    saveLook(controller->window(), QStringLiteral("onboarding-signin-keyring"));
}

TEST_F(OnboardingWindowRun, TheSignedInScreenShowsThePictureTheCardAndNoNoteForAnEmailSignIn)
{
    ui::registerInterfaceFonts();
    // A personal Google address, but signed in by e-mail: no note.
    ASSERT_NO_FATAL_FAILURE(signInByCode(QStringLiteral("nora.kim.signedin@gmail.com")));
    controller->show();
    ASSERT_NE(controller->model(), nullptr);
    controller->model()->go(Step::signIn); // a signed-in run opens on the next step; go back
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("onboardingSignedInContinue")) != nullptr; }, 10000));
    // The page already counts as visible while the fade lies over it, so the test waits until the
    // fade is gone before it checks and pictures the page.
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("onboardingPageFade")) == nullptr; }, 10000));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("onboardingTitle"))->text(), QStringLiteral("Your account is ready"));
    ASSERT_NE(shown(QStringLiteral("onboardingSignedInPicture")), nullptr);
    ASSERT_NE(shown(QStringLiteral("onboardingAccountCard")), nullptr);
    ASSERT_NE(shown(QStringLiteral("onboardingSignedInMark")), nullptr);
    EXPECT_EQ(shown(QStringLiteral("onboardingPersonalAddressNote")), nullptr);
    auto* email = shown<ui::ElidingLabel>(QStringLiteral("onboardingSignedInEmail"));
    ASSERT_NE(email, nullptr);
    // fullText() gives the whole address even where the label has shortened it to fit.
    EXPECT_EQ(email->fullText(), QStringLiteral("nora.kim.signedin@gmail.com"));
    // The card's "Edit" sits inside the card, at its right.
    auto* card = shown(QStringLiteral("onboardingAccountCard"));
    auto* edit = shown(QStringLiteral("onboardingEditProfile"));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->parentWidget(), card);
    // No name yet: no empty line above the address.
    EXPECT_EQ(shown(QStringLiteral("onboardingSignedInName")), nullptr);
    settle();
    EXPECT_EQ(cutTexts(controller->window()), std::vector<std::string>{});
    EXPECT_FALSE(pageScrolls());
    saveLook(controller->window(), QStringLiteral("onboarding-signed-in"));
}

TEST(OnboardingErrorCopyTable, EachErrorHasItsWords)
{
    using signin::SignInError;
    // The wait is told in whole minutes, rounded down but never below one: 59 s gives 1, 60 s
    // gives 1, 150 s (2.5 minutes) gives 2 and 3600 s gives 60, with no change to hours.
    const struct {
        SignInError error;
        const char* title;
        const char* message;
        const char* action;
    } rows[] = {
        {SignInError::rateLimited(59), "Too many requests", "Please wait 1 minute and try again.", "Try again"},
        {SignInError::rateLimited(60), "Too many requests", "Please wait 1 minute and try again.", "Try again"},
        {SignInError::rateLimited(150), "Too many requests", "Please wait 2 minutes and try again.", "Try again"},
        {SignInError::rateLimited(3600), "Too many requests", "Please wait 60 minutes and try again.", "Try again"},
        {SignInError::generic(QString()), "Something went wrong", "", "Try again"},
        {SignInError::of(SignInError::Kind::expired), "That link expired",
         "Links last ten minutes. We\u2019ll send you a fresh one.", "Send a new link"},
        {SignInError::of(SignInError::Kind::network), "Can\u2019t reach Vornix",
         "Check your internet connection and try again.", "Try again"},
        {SignInError::of(SignInError::Kind::deviceMismatch), "Open the link on this computer",
         "The link has to be opened on the computer you\u2019re signing in on. You can type the 6-digit code from "
         "the email instead.",
         "Enter the code"},
    };
    for (const auto& row : rows) {
        const OnboardingErrorCopy copy = onboardingErrorCopy(row.error);
        // The table holds plain bytes with typographic apostrophes in them, so they are decoded as
        // UTF-8 before comparing.
        EXPECT_EQ(copy.title, QString::fromUtf8(row.title));
        EXPECT_EQ(copy.message, QString::fromUtf8(row.message));
        EXPECT_EQ(copy.action, QString::fromUtf8(row.action));
    }
}

} // namespace
} // namespace vornix::test
