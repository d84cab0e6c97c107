#pragma once
// The onboarding window's moves through its checklist as pure functions over the progress record,
// and the sidebar's words. The window's model applies the returned record (publishing and saving
// it only when it differs).
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/onboarding/OnboardingProgress.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vornix::onboarding {

// What the account synchronisation reads of the account client and the sign-in.
struct AccountSnapshot {
    bool isAuthenticated = false;
    std::optional<api::VornixUser> user;
    bool signedInWithGoogle = false;
    bool createdAccount = false; // the last sign-in made the account
    qint64 contactsCount = 0;
    bool permissionsGranted = false;
};

namespace OnboardingFlow {

// A step's page; any step once sign-in is done, sign-in always, otherwise unchanged.
OnboardingProgress go(OnboardingProgress progress, OnboardingStep step);
// Done, then on to the next open step after it.
OnboardingProgress complete(OnboardingProgress progress, OnboardingStep step);
// Done, staying on the same page.
OnboardingProgress markDone(OnboardingProgress progress, OnboardingStep step);
// On to the next open step after it, not done.
OnboardingProgress skip(OnboardingProgress progress, OnboardingStep step);
// The closing page, finished.
OnboardingProgress finish(OnboardingProgress progress);
// Steps the account shows done are added; a first sign-in moves on (except after Google, whose
// signed-in page continues by itself). A sign-out clears everything but the permissions.
OnboardingProgress syncWithAccount(OnboardingProgress progress, const AccountSnapshot& account);
// The invite step marked done elsewhere (the menu-bar panel) joins the shown record.
OnboardingProgress adoptInviteDoneElsewhere(OnboardingProgress progress, const OnboardingProgress& stored);
OnboardingProgress syncPermissions(OnboardingProgress progress, bool allGranted);

} // namespace OnboardingFlow

// What the sidebar and the checklist rows read besides the record.
struct ChecklistFacts {
    QString profileFirstName;
    QString profileLastName;
    std::optional<QString> signedInEmail;
    bool hasPendingInvite = false;
    bool microphoneGranted = false;
    bool screenRecordingAllowed = false;
    QStringList invitesSent;
};

namespace OnboardingCopy {

// The profile's first name, trimmed of spaces and tabs, once the profile step is done.
std::optional<QString> firstName(const OnboardingProgress& progress, const QString& profileFirstName);
QString sidebarTitle(const OnboardingProgress& progress, const std::optional<QString>& firstName,
                     const QString& appName);
QString sidebarLead(const OnboardingProgress& progress);
QString detail(OnboardingStep step, const OnboardingProgress& progress, const ChecklistFacts& facts);
QString stepTitle(OnboardingStep step);
// The signed-in page's lead and the sentence about the steps after sign-in still open.
QString signedInLead(const QString& email, bool createdAccount, bool fromGoogle);
QString remainingAfterSignIn(const OnboardingProgress& progress);
// The closing page's title and its line about the steps still open (none when all are done).
QString finishTitle(const OnboardingProgress& progress, const std::optional<QString>& firstName);
std::optional<QString> openStepsLine(const OnboardingProgress& progress);
// Spaces and tabs removed at both ends (line breaks stay).
QString trimSpacesAndTabs(const QString& text);

} // namespace OnboardingCopy

} // namespace vornix::onboarding
