// The onboarding's moves through its checklist, the account synchronisation, the names guessed
// from an address and the words of the sidebar and pages.
#include <gtest/gtest.h>

#include "VornixCore/onboarding/OnboardingFlow.h"
#include "VornixCore/onboarding/OnboardingNames.h"
#include "support/QtPrinters.h"

namespace vornix::test {
namespace {

using namespace onboarding;
using Step = OnboardingStep;

// Checks the onboarding rules as functions from one progress record to another, and the texts
// derived from such records. The small builders make the records, and the flow tests mostly
// compare whole records, so an unexpected change to the completed steps, the screen or the
// finished flag fails. Moves, account synchronisation and wording each have their own tests,
// several driven by tables. The flow calls return their result and no test depends on another, so
// cases can be added or reordered freely within a table.
OnboardingProgress progressOf(std::set<Step> completed, OnboardingScreen screen = {}, bool finished = false)
{
    // A caller that leaves out screen or finished still expects something of them: the default
    // screen and false.
    OnboardingProgress p;
    p.completed = std::move(completed);
    p.screen = screen;
    p.finished = finished;
    return p;
}

// Names the screen of one step; the closing screen belongs to no step and comes from
// OnboardingScreen::done().
OnboardingScreen on(Step step)
{
    return OnboardingScreen{step};
}

api::VornixUser user(const QString& email, const QString& first, const QString& last)
{
    api::VornixUser u;
    u.id = QStringLiteral("7");
    u.email = email;
    u.firstName = first;
    u.lastName = last;
    // Trimming keeps a stray space out of the full name when either part is empty.
    u.name = (first + u' ' + last).trimmed();
    return u;
}

// A guess splits the local part at dots, underscores, hyphens and plus signs. The first piece
// becomes the first name and the rest, joined by spaces, the last name, each capitalised with the
// remaining letters lowered. Missing parts are filled with "New" and "User".
TEST(OnboardingNames, GuessesFromTheLocalPartAndPrefillDropsOnlyPlaceholders)
{
    const struct {
        const char* email;
        const char* first;
        const char* last;
    } guesses[] = {
        {"jane.doe@x.io", "Jane", "Doe"}, {"MARY_ANN-smith+work@x.io", "Mary", "Ann Smith Work"},
        {"bob@x.io", "Bob", "User"},      {"", "New", "User"},
        {"@domain.io", "Domain", "Io"}, // a leading "@" makes the domain the local part
        {"..@x.io", "New", "User"},
    };
    for (const auto& g : guesses) {
        const auto [first, last] = OnboardingNames::guess(QString::fromUtf8(g.email));
        EXPECT_EQ(first, QString::fromUtf8(g.first)) << g.email;
        EXPECT_EQ(last, QString::fromUtf8(g.last)) << g.email;
    }

    using Pair = std::pair<QString, QString>;
    // An empty address guesses exactly New and User, so both count as filler and are dropped. Qt
    // compares null and empty strings as equal, so Pair() matches either.
    EXPECT_EQ(OnboardingNames::prefill(QStringLiteral("New"), QStringLiteral("User"), QString()), Pair());
    EXPECT_EQ(OnboardingNames::prefill(QStringLiteral("New"), QStringLiteral("User"), QStringLiteral("bob@x.io")),
              Pair(QStringLiteral("New"), QStringLiteral("User")));
    // Bob comes from the address and is kept, while User is the filler for the missing last name
    // and goes.
    EXPECT_EQ(OnboardingNames::prefill(QStringLiteral("Bob"), QStringLiteral("User"), QStringLiteral("bob@x.io")),
              Pair(QStringLiteral("Bob"), QString()));
    // Matching the guess is not enough to be dropped: both parts come from the address, so both
    // stay.
    EXPECT_EQ(OnboardingNames::prefill(QStringLiteral("Jane"), QStringLiteral("Doe"), QStringLiteral("jane.doe@x.io")),
              Pair(QStringLiteral("Jane"), QStringLiteral("Doe")));
}

TEST(OnboardingFlow, MovesFollowTheSignInRuleAndTheAdvanceRule)
{
    // Nothing but sign-in opens before sign-in is done.
    const OnboardingProgress fresh;
    // A refused move returns the record unchanged rather than sending the user to another screen.
    EXPECT_EQ(OnboardingFlow::go(fresh, Step::invite), fresh);
    // A completed step can be opened again.
    EXPECT_EQ(OnboardingFlow::go(progressOf({Step::signIn}, on(Step::invite)), Step::signIn).screen, on(Step::signIn));
    // Sign-in is the one gate tested: permissions opens although the profile before it is still
    // open.
    EXPECT_EQ(OnboardingFlow::go(progressOf({Step::signIn}), Step::permissions).screen, on(Step::permissions));

    // Each row applies one move to before and expects after; skip chooses between
    // OnboardingFlow::skip and OnboardingFlow::complete. The next screen is the first open step
    // later in the order sign-in, profile, permissions, invite, or the done screen if none is
    // left. Reaching that screen this way leaves finished false.
    const struct {
        OnboardingProgress before;
        Step step;
        bool skip;
        OnboardingProgress after;
    } moves[] = {
        // complete(.permissions): finish screen when invite is done, else the invite step.
        {progressOf({Step::signIn, Step::invite}, on(Step::permissions)), Step::permissions, false,
         progressOf({Step::signIn, Step::invite, Step::permissions}, OnboardingScreen::done())},
        {progressOf({Step::signIn}, on(Step::permissions)), Step::permissions, false,
         progressOf({Step::signIn, Step::permissions}, on(Step::invite))},
        // Completing invite with the profile still open never goes back.
        {progressOf({Step::signIn}, on(Step::invite)), Step::invite, false,
         progressOf({Step::signIn, Step::invite}, OnboardingScreen::done())},
        // Skipping moves on without marking.
        {progressOf({Step::signIn}, on(Step::profile)), Step::profile, true,
         progressOf({Step::signIn}, on(Step::permissions))},
    };
    for (const auto& m : moves) {
        const OnboardingProgress after =
            m.skip ? OnboardingFlow::skip(m.before, m.step) : OnboardingFlow::complete(m.before, m.step);
        EXPECT_EQ(after, m.after) << rawValue(m.step).toStdString();
    }

    // Marking a step adds it to the completed set but keeps the current screen, unlike complete,
    // which would leave invite for the done screen.
    const OnboardingProgress marked =
        OnboardingFlow::markDone(progressOf({Step::signIn}, on(Step::invite)), Step::invite);
    EXPECT_EQ(marked, progressOf({Step::signIn, Step::invite}, on(Step::invite)));
    // Marking twice changes nothing, so a repeated notification does no harm.
    EXPECT_EQ(OnboardingFlow::markDone(marked, Step::invite), marked);

    // Finishing sets the flag and shows the done screen, but does not mark the open steps:
    // profile, permissions and invite stay out of the set.
    const OnboardingProgress finished = OnboardingFlow::finish(progressOf({Step::signIn}, on(Step::invite)));
    EXPECT_EQ(finished, progressOf({Step::signIn}, OnboardingScreen::done(), true));
}

// A sync adds steps the account proves and chooses a screen when sign-in is new to the record. The
// same AccountSnapshot is altered between the checks, so each one depends on the values set before
// it.
TEST(OnboardingFlow, AccountSynchronisationAddsWhatTheAccountShowsAndSignOutKeepsOnlyPermissions)
{
    AccountSnapshot account;
    account.isAuthenticated = true;

    // E-mail sign-in of a new account: names are only the guess, so the profile stays open.
    account.user = user(QStringLiteral("jane.doe@x.io"), QStringLiteral("Jane"), QStringLiteral("Doe"));
    EXPECT_EQ(OnboardingFlow::syncWithAccount({}, account), progressOf({Step::signIn}, on(Step::profile)));

    // Real names, contacts and granted permissions count; the screen moves past them all.
    account.user = user(QStringLiteral("jane.doe@x.io"), QStringLiteral("Janet"), QStringLiteral("Doe"));
    // Together with Janet, which differs from the guessed Jane, the two contacts complete profile
    // and invite. That leaves permissions as the first open step, although invite after it is
    // done.
    account.contactsCount = 2;
    EXPECT_EQ(OnboardingFlow::syncWithAccount({}, account),
              progressOf({Step::signIn, Step::profile, Step::invite}, on(Step::permissions)));
    account.permissionsGranted = true;
    EXPECT_EQ(OnboardingFlow::syncWithAccount({}, account),
              progressOf({Step::signIn, Step::profile, Step::permissions, Step::invite}, OnboardingScreen::done()));

    // Google: a new account counts its profile, and the signed-in page stays.
    AccountSnapshot google;
    google.isAuthenticated = true;
    google.signedInWithGoogle = true;
    google.createdAccount = true;
    google.user = user(QStringLiteral("bob@x.io"), QStringLiteral("Bob"), QStringLiteral("User"));
    EXPECT_EQ(OnboardingFlow::syncWithAccount({}, google), progressOf({Step::signIn, Step::profile}, on(Step::signIn)));

    // Already signed in: the screen is not moved again.
    const OnboardingProgress onInvite = progressOf({Step::signIn}, on(Step::invite));
    // Takes back everything the account could add, so the expected record is the input itself. The
    // profile is open and comes before invite, so a recomputed screen would show up as a change.
    account.contactsCount = 0;
    account.permissionsGranted = false;
    account.user = user(QStringLiteral("jane.doe@x.io"), QStringLiteral("Jane"), QStringLiteral("Doe"));
    EXPECT_EQ(OnboardingFlow::syncWithAccount(onInvite, account), onInvite);

    // Sign-out after sign-in, even of a finished record.
    const OnboardingProgress all =
        progressOf({Step::signIn, Step::profile, Step::permissions, Step::invite}, OnboardingScreen::done(), true);
    EXPECT_EQ(OnboardingFlow::syncWithAccount(all, AccountSnapshot{}),
              progressOf({Step::permissions}, on(Step::signIn), false));
    // Signed out before any sign-in: nothing changes.
    const OnboardingProgress waiting = progressOf({Step::permissions}, on(Step::signIn));
    EXPECT_EQ(OnboardingFlow::syncWithAccount(waiting, AccountSnapshot{}), waiting);
}

TEST(OnboardingFlow, InvitesDoneElsewhereAndPermissionsJoinWithoutMovingTheScreen)
{
    const OnboardingProgress shown = progressOf({Step::signIn}, on(Step::profile));
    // Only the invite step is taken from the other record, and the shown screen stays on profile.
    EXPECT_EQ(OnboardingFlow::adoptInviteDoneElsewhere(shown, progressOf({Step::invite})),
              progressOf({Step::signIn, Step::invite}, on(Step::profile)));
    // A profile completed in the other record is not carried over.
    EXPECT_EQ(OnboardingFlow::adoptInviteDoneElsewhere(shown, progressOf({Step::profile})), shown);
    // Granted permissions join the set without moving the screen; a false value adds nothing.
    EXPECT_EQ(OnboardingFlow::syncPermissions(shown, true),
              progressOf({Step::signIn, Step::permissions}, on(Step::profile)));
    EXPECT_EQ(OnboardingFlow::syncPermissions(shown, false), shown);
}

TEST(OnboardingCopy, SidebarAndChecklistWords)
{
    const QString app = QStringLiteral("Vornix");
    // Two steps are open here although the screen is done, while the next record has none open but
    // still shows invite. The texts must therefore follow the completed set, not the screen.
    const OnboardingProgress some = progressOf({Step::signIn, Step::invite}, OnboardingScreen::done());
    const OnboardingProgress all =
        progressOf({Step::signIn, Step::profile, Step::permissions, Step::invite}, on(Step::invite));
    EXPECT_EQ(OnboardingCopy::sidebarTitle(some, std::nullopt, app), QStringLiteral("Welcome to Vornix"));
    EXPECT_EQ(OnboardingCopy::sidebarTitle(some, QStringLiteral("Ada"), app), QStringLiteral("Welcome, Ada"));
    // Once all steps are complete the name no longer matters; before that, a missing name falls
    // back to the app's name.
    EXPECT_EQ(OnboardingCopy::sidebarTitle(all, QStringLiteral("Ada"), app), QStringLiteral("You\u2019re all set"));
    // The lead names the full four steps even when two of them are already done.
    EXPECT_EQ(OnboardingCopy::sidebarLead(some), QStringLiteral("Four quick steps, about two minutes."));
    EXPECT_EQ(OnboardingCopy::sidebarLead(all),
              QStringLiteral("Everything is set up. You can change any of it later."));

    // The name is trimmed, and it is given only once the profile step is complete. A name of
    // nothing but spaces counts as none.
    EXPECT_EQ(OnboardingCopy::firstName(progressOf({Step::profile}), QStringLiteral(" \tAda \t")),
              QStringLiteral("Ada"));
    EXPECT_EQ(OnboardingCopy::firstName(progressOf({}), QStringLiteral("Ada")), std::nullopt);
    EXPECT_EQ(OnboardingCopy::firstName(progressOf({Step::profile}), QStringLiteral("  ")), std::nullopt);

    ChecklistFacts facts;
    // Each row sets up facts through its function and states the line expected for that step.
    // Completion and facts both matter: a first name shows up only with the profile step done, and
    // one allowed permission reads "1 of 2 allowed" while the step is open.
    const struct {
        Step step;
        std::set<Step> completed;
        std::function<void(ChecklistFacts&)> set;
        const char* text;
    } rows[] = {
        {Step::signIn, {Step::signIn}, [](ChecklistFacts& f) { f.signedInEmail = QStringLiteral("a@x.io"); }, "a@x.io"},
        {Step::signIn, {}, [](ChecklistFacts& f) { f.hasPendingInvite = true; }, "Accept your invite"},
        {Step::signIn, {}, [](ChecklistFacts&) {}, "Google or email, no password"},
        {Step::profile,
         {},
         [](ChecklistFacts& f) { f.profileFirstName = QStringLiteral("Ada"); },
         "So people recognize you"},
        {Step::profile,
         {Step::profile},
         [](ChecklistFacts& f) {
             // Both parts carry stray whitespace: the tab-only last name must vanish without
             // leaving a space after "Ada".
             f.profileFirstName = QStringLiteral(" Ada ");
             f.profileLastName = QStringLiteral("\t");
         },
         "Ada"},
        {Step::profile, {Step::profile}, [](ChecklistFacts&) {}, "So people recognize you"},
        {Step::permissions, {Step::permissions}, [](ChecklistFacts&) {}, "Both allowed"},
        {Step::permissions, {}, [](ChecklistFacts& f) { f.screenRecordingAllowed = true; }, "1 of 2 allowed"},
        {Step::permissions, {}, [](ChecklistFacts&) {}, "So people can hear and see you"},
        {Step::invite, {}, [](ChecklistFacts&) {}, "Vornix is better with two"},
        {Step::invite, {Step::invite}, [](ChecklistFacts&) {}, "You\u2019re connected"},
        {Step::invite, {}, [](ChecklistFacts& f) { f.invitesSent = {QStringLiteral("b@x.io")}; }, "Invited b@x.io"},
        {Step::invite,
         {},
         [](ChecklistFacts& f) {
             // The first address is named and the others are counted: 3 - 1 = 2 more.
             f.invitesSent = {QStringLiteral("b@x.io"), QStringLiteral("c@x.io"), QStringLiteral("d@x.io")};
         },
         "Invited b@x.io and 2 more"},
    };
    for (const auto& row : rows) {
        // Fresh facts for each row, so nothing set by one row reaches the next.
        ChecklistFacts f;
        row.set(f);
        // The expected texts hold UTF-8 bytes such as the curly apostrophe, so they are decoded as
        // UTF-8 before comparing.
        EXPECT_EQ(OnboardingCopy::detail(row.step, progressOf(row.completed), f), QString::fromUtf8(row.text))
            << row.text;
    }
}

TEST(OnboardingCopy, SignedInAndFinishPageWords)
{
    // The first flag picks the new-account wording and the second adds the clause about Google.
    EXPECT_EQ(OnboardingCopy::signedInLead(QStringLiteral("a@x.io"), true, true),
              QStringLiteral("New account for a@x.io, with your name and photo from Google."));
    EXPECT_EQ(OnboardingCopy::signedInLead(QStringLiteral("a@x.io"), true, false),
              QStringLiteral("New account for a@x.io."));
    // An empty address is inserted as it is, leaving "As ." for an existing account.
    EXPECT_EQ(OnboardingCopy::signedInLead(QString(), false, false), QStringLiteral("As ."));
    EXPECT_EQ(OnboardingCopy::remainingAfterSignIn(progressOf({Step::signIn})),
              QStringLiteral("Three quick things and you\u2019re ready."));
    // Sign-in is missing from this set and the text still says ready, so only the three steps
    // after it are counted.
    EXPECT_EQ(OnboardingCopy::remainingAfterSignIn(progressOf({Step::profile, Step::permissions, Step::invite})),
              QStringLiteral("You\u2019re ready."));

    // Any open step gives "Almost there"; the name is appended once all four are done.
    EXPECT_EQ(OnboardingCopy::finishTitle(progressOf({Step::signIn, Step::permissions}), std::nullopt),
              QStringLiteral("Almost there"));
    EXPECT_EQ(OnboardingCopy::finishTitle(progressOf({Step::signIn, Step::profile, Step::permissions, Step::invite}),
                                          QStringLiteral("Ada")),
              QStringLiteral("You\u2019re all set, Ada"));
    // Four steps less two done leaves 2; with one left, noun, verb and pronoun all turn singular.
    EXPECT_EQ(OnboardingCopy::openStepsLine(progressOf({Step::signIn, Step::permissions})),
              QStringLiteral("2 steps are still open in the list. Pick them up any time."));
    EXPECT_EQ(OnboardingCopy::openStepsLine(progressOf({Step::signIn, Step::permissions, Step::invite})),
              QStringLiteral("1 step is still open in the list. Pick it up any time."));
    // With nothing open there is no line at all, rather than one that counts zero steps.
    EXPECT_EQ(OnboardingCopy::openStepsLine(progressOf({Step::signIn, Step::profile, Step::permissions, Step::invite})),
              std::nullopt);
}

} // namespace
} // namespace vornix::test
