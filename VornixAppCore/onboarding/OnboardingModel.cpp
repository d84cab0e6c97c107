/*
 * Holds the onboarding progress and moves it by asking OnboardingFlow for a new value. Page
 * actions, account news and permission changes pass that value to commit(), which saves it and
 * emits changed() when it differs. An invitation step finished elsewhere is instead taken over
 * from the store and not written back. Notifications and permission changes reach their handlers
 * through later(), while changes in the other step models are relayed as changed() directly.
 */
#include "VornixAppCore/onboarding/OnboardingModel.h"

#include "Platform/UserDefaults.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "VornixCore/api/AuthState.h"
#include "VornixCore/api/VornixAPI.h"

#include <QMetaObject>
#include <QPointer>

namespace vornix::onboarding {

// The raw pointers in Dependencies start out null but are used here without a test, so the caller
// must have set them before making the model.
OnboardingModel::OnboardingModel(Dependencies dependencies, OnboardingProgressStore store, bool followsAccount,
                                 QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_store(store)
    , m_followsAccount(followsAccount)
{
    api::VornixAPI& client = *m_deps.api;
    m_permissions = std::make_unique<OnboardingPermissions>(m_deps.permissionSources, *m_deps.defaults, *m_deps.clock);
    m_profile = std::make_unique<OnboardingProfileForm>(client, *m_deps.avatars, *m_deps.center, m_deps.cameraBackend);
    m_invite = std::make_unique<OnboardingInviteForm>([&client](QString address) { return client.sendInvite(address); },
                                                      *m_deps.center);
    m_loginItem = std::make_unique<shell::LoginItemController>(*m_deps.loginItems, m_deps.appName,
                                                               m_deps.isInApplicationsFolder, *m_deps.defaults);
    m_progress = m_store.load();
    // Anything but a stored Bool reads as the default: open at login.
    m_openAtLogin = m_deps.defaults->boolValue(kOpenAtLoginKey, true);

    m_observers.emplace_back(
        api::vornixAuthStateChanged,
        [this](const platform::Notification&) { later(&OnboardingModel::syncWithAccount); }, *m_deps.center);
    m_observers.emplace_back(
        vornixOnboardingProgressChanged,
        [this](const platform::Notification&) { later(&OnboardingModel::adoptInviteDoneElsewhere); }, *m_deps.center);
    // Permission changes can move the progress, so they get a handler of their own; the three
    // connections below only relay changed().
    connect(m_permissions.get(), &OnboardingPermissions::changed, this,
            [this] { later(&OnboardingModel::syncPermissions); });
    connect(m_profile.get(), &OnboardingProfileForm::changed, this, &OnboardingModel::changed);
    connect(m_invite.get(), &OnboardingInviteForm::changed, this, &OnboardingModel::changed);
    connect(m_deps.signIn, &signin::SignInViewModel::changed, this, &OnboardingModel::changed);
    // Comes last because it uses the profile form, the permissions and the loaded progress. It
    // covers an account already signed in, for which no notification may follow.
    syncWithAccount();
}

OnboardingModel::~OnboardingModel() = default;

// Calls are not merged: two notifications in one turn queue two runs of fn, so a handler must bear
// being repeated.
void OnboardingModel::later(void (OnboardingModel::*fn)())
{
    QPointer<OnboardingModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, fn] {
            if (self)
                (self.data()->*fn)();
        },
        Qt::QueuedConnection);
}

// The new progress is in place and saved before changed() goes out, so a listener reads the same
// state from the model and the store. An equal value causes neither a write nor a redraw.
void OnboardingModel::commit(const OnboardingProgress& progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    m_store.save(m_progress);
    emit changed();
}

void OnboardingModel::setOpenAtLogin(bool open)
{
    // Written even when the value stays the same: with nothing stored, m_openAtLogin is already
    // true, and choosing true must still be recorded.
    m_deps.defaults->setBool(kOpenAtLoginKey, open);
    if (m_openAtLogin == open)
        return;
    m_openAtLogin = open;
    emit changed();
}

void OnboardingModel::go(OnboardingStep step)
{
    commit(OnboardingFlow::go(m_progress, step));
}

void OnboardingModel::complete(OnboardingStep step)
{
    commit(OnboardingFlow::complete(m_progress, step));
}

void OnboardingModel::markDone(OnboardingStep step)
{
    commit(OnboardingFlow::markDone(m_progress, step));
}

void OnboardingModel::skip(OnboardingStep step)
{
    commit(OnboardingFlow::skip(m_progress, step));
}

void OnboardingModel::finish()
{
    if (m_openAtLogin != m_loginItem->isEnabled())
        m_loginItem->setEnabled(m_openAtLogin);
    // The end is recorded before onFinish runs, so its receiver finds the finished progress.
    commit(OnboardingFlow::finish(m_progress));
    if (onFinish)
        onFinish();
}

void OnboardingModel::windowWillClose()
{
    m_permissions->stopMonitoring();
    m_profile->camera().stop();
    // Saved directly, since commit() would return at once for an unchanged progress.
    m_store.save(m_progress);
}

void OnboardingModel::syncWithAccount()
{
    if (!m_followsAccount)
        return;
    const api::VornixAPI& client = *m_deps.api;
    AccountSnapshot account;
    account.isAuthenticated = client.isAuthenticated();
    if (account.isAuthenticated) {
        // The user can be missing despite the sign-in; the form then keeps what it has. Otherwise
        // the form is loaded before commit(), so pages redrawn by changed() already find the
        // account's details in it.
        account.user = client.currentUser();
        if (account.user)
            m_profile->load(*account.user);
        account.signedInWithGoogle = m_deps.signIn->method() == signin::Method::google;
        account.createdAccount = client.lastSignInCreatedAccount();
        account.contactsCount = client.contactsCount();
        account.permissionsGranted = m_permissions->allGranted();
    }
    commit(OnboardingFlow::syncWithAccount(m_progress, account));
}

void OnboardingModel::adoptInviteDoneElsewhere()
{
    const OnboardingProgress adopted = OnboardingFlow::adoptInviteDoneElsewhere(m_progress, m_store.load());
    if (adopted == m_progress)
        return;
    // The store already holds the step: shown, not saved again.
    m_progress = adopted;
    emit changed();
}

void OnboardingModel::syncPermissions()
{
    // Emitted even if the progress stays as it is, because the permissions page also draws states
    // the progress doesn't hold, such as a check that is running. If commit() then changes the
    // progress, changed() goes out a second time.
    emit changed();
    commit(OnboardingFlow::syncPermissions(m_progress, m_permissions->allGranted()));
}

std::optional<QString> OnboardingModel::firstName() const
{
    return OnboardingCopy::firstName(m_progress, m_profile->firstName());
}

QString OnboardingModel::sidebarTitle() const
{
    return OnboardingCopy::sidebarTitle(m_progress, firstName(), m_deps.appName);
}

QString OnboardingModel::sidebarLead() const
{
    return OnboardingCopy::sidebarLead(m_progress);
}

QString OnboardingModel::detail(OnboardingStep step) const
{
    ChecklistFacts facts;
    facts.profileFirstName = m_profile->firstName();
    facts.profileLastName = m_profile->lastName();
    if (const auto user = m_deps.api->currentUser())
        facts.signedInEmail = user->email;
    facts.hasPendingInvite = m_deps.signIn->pendingInviteToken().has_value();
    facts.microphoneGranted = m_permissions->microphone() == PermissionStatus::granted;
    facts.screenRecordingAllowed = m_permissions->screenRecording();
    facts.invitesSent = m_invite->sent();
    return OnboardingCopy::detail(step, m_progress, facts);
}

} // namespace vornix::onboarding
