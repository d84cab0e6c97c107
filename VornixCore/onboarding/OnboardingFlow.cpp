/*
 * Holds the rules of the onboarding steps and the texts that describe them, with no state of its
 * own. Each OnboardingFlow function takes a progress by value and returns the changed copy, so
 * nothing happens until the caller keeps the result. Two things move separately: the set of
 * completed steps and the screen being shown. The OnboardingCopy functions only read a progress
 * and a few facts to choose their wording.
 */
#include "VornixCore/onboarding/OnboardingFlow.h"

#include "VornixCore/onboarding/OnboardingNames.h"

namespace vornix::onboarding {

namespace {
// Compares sizes only, which works because a step is held at most once in the completed set.
bool allDone(const OnboardingProgress& progress)
{
    return progress.completed.size() == allOnboardingSteps().size();
}
} // namespace

// Until sign-in is completed, only the sign-in screen can be opened; a request for another step
// returns the progress unchanged.
OnboardingProgress OnboardingFlow::go(OnboardingProgress progress, OnboardingStep step)
{
    if (step == OnboardingStep::signIn || progress.completed.count(OnboardingStep::signIn))
        progress.screen = OnboardingScreen{step};
    return progress;
}

OnboardingProgress OnboardingFlow::complete(OnboardingProgress progress, OnboardingStep step)
{
    progress.completed.insert(step);
    progress.advance(step);
    return progress;
}

// Unlike complete, this leaves the screen where it is.
OnboardingProgress OnboardingFlow::markDone(OnboardingProgress progress, OnboardingStep step)
{
    progress.completed.insert(step);
    return progress;
}

// Moves on without recording the step, so it still counts as not completed.
OnboardingProgress OnboardingFlow::skip(OnboardingProgress progress, OnboardingStep step)
{
    progress.advance(step);
    return progress;
}

// Ends the flow whatever is still open. The completed set is untouched, so openStepsLine can still
// report what was left.
OnboardingProgress OnboardingFlow::finish(OnboardingProgress progress)
{
    progress.screen = OnboardingScreen::done();
    progress.finished = true;
    return progress;
}

// Brings the progress in line with the account. While signed in it only adds steps; a sign-out
// after a completed sign-in takes steps back and returns to the first screen.
OnboardingProgress OnboardingFlow::syncWithAccount(OnboardingProgress progress, const AccountSnapshot& account)
{
    if (!account.isAuthenticated) {
        if (!progress.completed.count(OnboardingStep::signIn))
            return progress;
        // Permissions is the one step that survives a sign-out; finished is cleared below so that
        // the flow runs again.
        progress.completed.erase(OnboardingStep::signIn);
        progress.completed.erase(OnboardingStep::profile);
        progress.completed.erase(OnboardingStep::invite);
        progress.screen = OnboardingScreen{OnboardingStep::signIn};
        progress.finished = false;
        return progress;
    }
    if (account.user && !account.user->firstName.isEmpty()) {
        // Names that are only the guess from the address do not count as a profile.
        const auto [first, last] = OnboardingNames::guess(account.user->email);
        // One differing name is enough: a user who corrected only the last name has a profile.
        if (account.user->firstName != first || account.user->lastName != last)
            progress.completed.insert(OnboardingStep::profile);
    }
    // A new Google account brings its name and photo along, so the profile step needs no visit.
    if (account.signedInWithGoogle && account.createdAccount)
        progress.completed.insert(OnboardingStep::profile);
    if (account.contactsCount >= 1)
        progress.completed.insert(OnboardingStep::invite);
    if (account.permissionsGranted)
        progress.completed.insert(OnboardingStep::permissions);
    // Comes last so that advance sees the steps added above. The block runs only on the first sync
    // after signing in, so later syncs don't move the screen; after a Google sign-in the screen is
    // left as it is.
    if (!progress.completed.count(OnboardingStep::signIn)) {
        progress.completed.insert(OnboardingStep::signIn);
        if (!account.signedInWithGoogle)
            progress.advance(OnboardingStep::signIn);
    }
    return progress;
}

// Takes over the invite step alone and only adds it: a stored progress without the step removes
// nothing.
OnboardingProgress OnboardingFlow::adoptInviteDoneElsewhere(OnboardingProgress progress,
                                                            const OnboardingProgress& stored)
{
    if (stored.completed.count(OnboardingStep::invite))
        progress.completed.insert(OnboardingStep::invite);
    return progress;
}

// A false value does not undo a step that was completed earlier.
OnboardingProgress OnboardingFlow::syncPermissions(OnboardingProgress progress, bool allGranted)
{
    if (allGranted)
        progress.completed.insert(OnboardingStep::permissions);
    return progress;
}

// Strips only spaces and tabs, so a line break at either end stays. For a space, a tab, "Ana" and
// a space, begin stops at 2 and end at 5, giving mid(2, 3). Blank text makes begin meet end and
// gives an empty string.
QString OnboardingCopy::trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// No name is given until the profile step is completed, so a greeting never uses one that is only
// a guess.
std::optional<QString> OnboardingCopy::firstName(const OnboardingProgress& progress, const QString& profileFirstName)
{
    const QString trimmed = trimSpacesAndTabs(profileFirstName);
    if (!progress.completed.count(OnboardingStep::profile) || trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QString OnboardingCopy::sidebarTitle(const OnboardingProgress& progress, const std::optional<QString>& firstName,
                                     const QString& appName)
{
    // Completion wins over the name, so a user who has done all steps is not greeted by name here.
    if (allDone(progress))
        return QStringLiteral("You\u2019re all set");
    if (firstName)
        return QStringLiteral("Welcome, ") + *firstName;
    return QStringLiteral("Welcome to ") + appName;
}

QString OnboardingCopy::sidebarLead(const OnboardingProgress& progress)
{
    if (allDone(progress))
        return QStringLiteral("Everything is set up. You can change any of it later.");
    return QStringLiteral("Four quick steps, about two minutes.");
}

QString OnboardingCopy::detail(OnboardingStep step, const OnboardingProgress& progress, const ChecklistFacts& facts)
{
    const bool done = progress.completed.count(step) > 0;
    switch (step) {
    case OnboardingStep::signIn:
        // A completed sign-in without a known address falls through to the texts below.
        if (done && facts.signedInEmail)
            return *facts.signedInEmail;
        if (facts.hasPendingInvite)
            return QStringLiteral("Accept your invite");
        return QStringLiteral("Google or email, no password");
    case OnboardingStep::profile: {
        if (!done)
            return QStringLiteral("So people recognize you");
        QStringList names;
        for (const QString& name : {facts.profileFirstName, facts.profileLastName}) {
            const QString trimmed = trimSpacesAndTabs(name);
            if (!trimmed.isEmpty())
                names.push_back(trimmed);
        }
        // Either name may be blank; join then adds no stray space, and with both blank the prompt
        // is shown again.
        return names.isEmpty() ? QStringLiteral("So people recognize you") : names.join(u' ');
    }
    case OnboardingStep::permissions:
        if (done)
            return QStringLiteral("Both allowed");
        if (facts.microphoneGranted || facts.screenRecordingAllowed)
            return QStringLiteral("1 of 2 allowed");
        return QStringLiteral("So people can hear and see you");
    case OnboardingStep::invite:
        // Sent invites take precedence over the done state. With three sent, the text names the
        // first and adds "and 2 more".
        if (facts.invitesSent.isEmpty())
            return done ? QStringLiteral("You\u2019re connected") : QStringLiteral("Vornix is better with two");
        if (facts.invitesSent.size() == 1)
            return QStringLiteral("Invited ") + facts.invitesSent.front();
        return QStringLiteral("Invited ") + facts.invitesSent.front() + QStringLiteral(" and ")
               + QString::number(facts.invitesSent.size() - 1) + QStringLiteral(" more");
    }
    return {};
}

QString OnboardingCopy::stepTitle(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::signIn: return QStringLiteral("Sign in");
    case OnboardingStep::profile: return QStringLiteral("Name and photo");
    case OnboardingStep::permissions: return QStringLiteral("Microphone and screen");
    case OnboardingStep::invite: return QStringLiteral("Invite a teammate");
    }
    return {};
}

QString OnboardingCopy::signedInLead(const QString& email, bool createdAccount, bool fromGoogle)
{
    if (!createdAccount)
        return QStringLiteral("As ") + email + u'.';
    if (fromGoogle)
        return QStringLiteral("New account for ") + email + QStringLiteral(", with your name and photo from Google.");
    return QStringLiteral("New account for ") + email + u'.';
}

// Sign-in is left out of the count even if it is still open, so at most three of the four steps
// remain and the default case means three.
QString OnboardingCopy::remainingAfterSignIn(const OnboardingProgress& progress)
{
    int open = 0;
    for (OnboardingStep step : progress.remainingSteps()) {
        if (step != OnboardingStep::signIn)
            ++open;
    }
    switch (open) {
    case 0: return QStringLiteral("You\u2019re ready.");
    case 1: return QStringLiteral("One quick thing and you\u2019re ready.");
    case 2: return QStringLiteral("Two quick things and you\u2019re ready.");
    default: return QStringLiteral("Three quick things and you\u2019re ready.");
    }
}

// The name follows either title, as in "Almost there, Ana"; without a name there is no comma.
QString OnboardingCopy::finishTitle(const OnboardingProgress& progress, const std::optional<QString>& firstName)
{
    const QString suffix = firstName ? QStringLiteral(", ") + *firstName : QString();
    return (progress.remainingSteps().empty() ? QStringLiteral("You\u2019re all set") : QStringLiteral("Almost there"))
           + suffix;
}

// Gives no line at all when nothing is open, so the caller can leave it out; one open step has its
// own singular wording.
std::optional<QString> OnboardingCopy::openStepsLine(const OnboardingProgress& progress)
{
    const auto open = progress.remainingSteps().size();
    if (open == 0)
        return std::nullopt;
    if (open == 1)
        return QStringLiteral("1 step is still open in the list. Pick it up any time.");
    return QString::number(open) + QStringLiteral(" steps are still open in the list. Pick them up any time.");
}

} // namespace vornix::onboarding
