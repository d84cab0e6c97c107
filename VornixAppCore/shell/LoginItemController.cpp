/*
 * Keeps launch at login in step with the desktop's autostart entry. The entry decides: after a
 * request the controller reads the status again instead of assuming success, and syncFromSystem
 * derives the switch, the settings button and the error text from it. Requests go through the
 * registrar to its AutostartFile. The user's wish is stored apart under desiredKey, so reconcile
 * can restore a broken entry at a later start. runLaunchSteps migrates the old preference first
 * and reconciles on a later turn of the event loop.
 */
#include "VornixAppCore/shell/LoginItemController.h"

#include "Platform/AutostartFile.h"
#include "Platform/Bundle.h"
#include "Platform/Paths.h"
#include "Platform/SettingsPages.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixCore/events/VUru.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace vornix::shell {

namespace {

// Where the desktop keeps the switch, in every text that sends the user there.
const QString kSettingsPlace = QStringLiteral("your desktop's Startup Applications settings");

QString resolved(const QString& path)
{
    // Symbolic links are followed, so both sides of a comparison name the real place. The
    // canonical path is empty when nothing exists there; the cleaned text then stands in, so a
    // folder absent from this computer can still be compared.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

LoginItemStatus statusOf(platform::AutostartState state)
{
    // The last two cases lead to different treatment: notFound is repaired by reconcile, while
    // requiresApproval is left for the user to change in the desktop's settings.
    switch (state) {
    case platform::AutostartState::enabled: return LoginItemStatus::enabled;
    case platform::AutostartState::absent: return LoginItemStatus::notRegistered;
    case platform::AutostartState::switchedOff: return LoginItemStatus::requiresApproval;
    case platform::AutostartState::programMissing: return LoginItemStatus::notFound;
    }
    return LoginItemStatus::notRegistered;
}

} // namespace

QString loginItemStatusName(LoginItemStatus status)
{
    switch (status) {
    case LoginItemStatus::enabled: return QStringLiteral("enabled");
    case LoginItemStatus::notRegistered: return QStringLiteral("notRegistered");
    case LoginItemStatus::requiresApproval: return QStringLiteral("requiresApproval");
    case LoginItemStatus::notFound: return QStringLiteral("notFound");
    }
    return QStringLiteral("notRegistered");
}

struct SystemLoginItemRegistrar::Impl {
    platform::AutostartFile file;
};

// The program path comes from QCoreApplication, so the application object must exist before this
// constructor runs.
SystemLoginItemRegistrar::SystemLoginItemRegistrar()
    : SystemLoginItemRegistrar(platform::Bundle::identifier(), DevBuild::appDisplayName(),
                               QCoreApplication::applicationFilePath(), platform::AutostartFile::defaultFolder())
{
}

SystemLoginItemRegistrar::SystemLoginItemRegistrar(const QString& appId, const QString& appName,
                                                   const QString& executable, const QString& folder)
    : m_impl(std::make_unique<Impl>(Impl{platform::AutostartFile(appId, appName, executable, folder)}))
{
}

// Defined after Impl because the smart pointer needs the complete type to delete it.
SystemLoginItemRegistrar::~SystemLoginItemRegistrar() = default;

LoginItemStatus SystemLoginItemRegistrar::status() const
{
    return statusOf(m_impl->file.state());
}

// The returned text is an error description; none means that the call reported no failure, not
// that the entry is now enabled, which only status() tells.
std::optional<QString> SystemLoginItemRegistrar::registerItem()
{
    return m_impl->file.install();
}

std::optional<QString> SystemLoginItemRegistrar::unregisterItem()
{
    return m_impl->file.remove();
}

bool SystemLoginItemRegistrar::hasSettingsPage() const
{
    // Only asks whether there is a command for the page; nothing is opened.
    return platform::systemSettingsPageCommand(platform::SettingsPage::startupApplications).has_value();
}

bool SystemLoginItemRegistrar::openSettingsPage()
{
    return platform::openSettingsPage(platform::SettingsPage::startupApplications);
}

LoginItemController::LoginItemController(LoginItemRegistering& registrar, QString appName, bool isInApplicationsFolder,
                                         platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_registrar(registrar)
    , m_appName(std::move(appName))
    , m_isInApplicationsFolder(isInApplicationsFolder)
    , m_defaults(defaults)
{
    // Fills the state before first use. The changed signal it emits comes before anyone can
    // connect to this object, so a new owner has to read the values once itself. The registrar is
    // used again by later calls and must outlive the controller.
    syncFromSystem(std::nullopt, std::nullopt);
}

void LoginItemController::setEnabled(bool enabled)
{
    const std::optional<QString> thrown = enabled ? m_registrar.registerItem() : m_registrar.unregisterItem();
    if (thrown) {
        VUru::log(QStringLiteral("[LoginItem] ") + (enabled ? QStringLiteral("register") : QStringLiteral("unregister"))
                  + QStringLiteral(" failed: ") + *thrown);
    }
    // The sync runs after a failure too, because the status and not the returned error decides
    // what is shown.
    syncFromSystem(enabled, thrown);
    // Has to follow the sync: it compares the wish with m_isEnabled, which was read again just
    // now.
    recordIntent(enabled);
}

void LoginItemController::openSystemSettings()
{
    const bool opened = m_registrar.openSettingsPage();
    VUru::log(opened ? QStringLiteral("[LoginItem] opened the desktop's startup applications settings")
                     : QStringLiteral("[LoginItem] could not open the desktop's startup applications settings"));
    // Without a request the sync drops the text of an earlier refusal and shows only what the
    // status itself says. A change the user makes in the settings afterwards needs another sync to
    // be seen.
    syncFromSystem(std::nullopt, std::nullopt);
}

// Chooses one error text in a fixed order: a status that matches the request clears it, then the
// registrar's own error, then the message for a broken status, then a general text. So switching
// off with an error but ending at notRegistered shows no error, and switching on an entry the user
// has switched off, with no error returned, says where it is switched off. `requested` is none
// when the state is only being read.
void LoginItemController::syncFromSystem(std::optional<bool> requested, const std::optional<QString>& thrown)
{
    const LoginItemStatus status = m_registrar.status();
    m_isEnabled = status == LoginItemStatus::enabled;
    // Only an entry the user switched off is switched on again there, and only where the desktop has the tool.
    m_canOpenSystemSettings = status == LoginItemStatus::requiresApproval && m_registrar.hasSettingsPage();
    if (!requested) {
        m_lastError = brokenStateMessage(status);
    } else if (m_isEnabled == *requested) {
        m_lastError.reset();
    } else if (thrown) {
        m_lastError = refusalMessage(*thrown, *requested);
    } else if (auto broken = brokenStateMessage(status)) {
        m_lastError = std::move(broken);
    } else {
        // What is left is a call that returned no error and changed nothing: on was asked and the
        // status is notRegistered, or off was asked and it is still enabled.
        VUru::log(QStringLiteral("[LoginItem] setEnabled(")
                  + (*requested ? QStringLiteral("true") : QStringLiteral("false"))
                  + QStringLiteral(") had no effect — status unchanged"));
        m_lastError = *requested ? QStringLiteral("Linux did not register ") + m_appName
                                       + QStringLiteral(" for launch at login. Try again, or add ") + m_appName
                                       + QStringLiteral(" in ") + kSettingsPlace + QLatin1Char('.')
                                 : QStringLiteral("Linux did not remove ") + m_appName
                                       + QStringLiteral(" from your login items. You can remove it in ")
                                       + kSettingsPlace + QLatin1Char('.');
    }
    // Sent after each sync, even when no value differs from before.
    emit changed();
}

// Stores the wish only when the system agrees with it. A failed switch-on leaves the key as it
// was, and so does a switch-off that leaves the entry enabled. The key is either true or removed,
// and reconcile reads a removed key as not wanted.
void LoginItemController::recordIntent(bool requested)
{
    if (requested && m_isEnabled)
        m_defaults.setBool(desiredKey, true);
    else if (!requested && !m_isEnabled)
        m_defaults.remove(desiredKey);
}

std::optional<QString> LoginItemController::brokenStateMessage(LoginItemStatus status) const
{
    // The first two are normal states and need no text. For notFound the advice depends on where
    // this copy lies, since installing it is only worth suggesting when it runs from elsewhere.
    switch (status) {
    case LoginItemStatus::enabled:
    case LoginItemStatus::notRegistered: return std::nullopt;
    case LoginItemStatus::requiresApproval:
        return m_appName + QStringLiteral(" is switched off in ") + kSettingsPlace + QLatin1Char('.');
    case LoginItemStatus::notFound:
        if (m_isInApplicationsFolder) {
            return QStringLiteral("Linux could not register ") + m_appName
                   + QStringLiteral(" for launch at login. You can add it yourself in ") + kSettingsPlace
                   + QLatin1Char('.');
        }
        return QStringLiteral("Linux could not register this copy of ") + m_appName
               + QStringLiteral(" for launch at login. Installing it may help — otherwise you can add it yourself in ")
               + kSettingsPlace + QLatin1Char('.');
    }
    return std::nullopt;
}

// Ends with the registrar's own description in brackets, after the advice, so the exact cause
// stays visible to the user.
QString LoginItemController::refusalMessage(const QString& description, bool requesting) const
{
    if (requesting) {
        const QString reason =
            m_isInApplicationsFolder
                ? QStringLiteral("This usually means the autostart folder can't be written.")
                : QStringLiteral("This usually means the autostart folder can't be written; running it from "
                                 "outside an installed location can also be the cause.");
        return QStringLiteral("Linux refused to add ") + m_appName + QStringLiteral(" to your login items. ") + reason
               + QStringLiteral(" (") + description + QLatin1Char(')');
    }
    return QStringLiteral("Linux refused to remove ") + m_appName
           + QStringLiteral(" from your login items. You can remove it in ") + kSettingsPlace + QStringLiteral(". (")
           + description + QLatin1Char(')');
}

QStringList LoginItemController::applicationsFolders()
{
    // Subfolders count too, so "/usr" covers "/usr/local/bin" and the last entry covers programs
    // under "~/.local/bin".
    return {QStringLiteral("/usr"), QStringLiteral("/opt"), platform::Paths::homeDir() + QStringLiteral("/.local")};
}

bool LoginItemController::isInsideApplicationsFolder(const QString& path, const QStringList& folders)
{
    const QString target = resolved(path);
    for (const QString& folder : folders) {
        const QString base = resolved(folder);
        // The added slash keeps the match to whole folder names: "/opt/vornix" is inside "/opt",
        // "/optional/vornix" is not.
        if (target == base || target.startsWith(base + QLatin1Char('/')))
            return true;
    }
    return false;
}

void LoginItemController::migrateLegacyPreference(platform::UserDefaults& defaults, LoginItemRegistering& registrar,
                                                  const QString& appName, bool isInApplicationsFolder)
{
    if (defaults.boolValue(legacyKey, false)) {
        const LoginItemStatus status = registrar.status();
        // Only a plain missing entry is registered. One that is switched off or broken is not
        // touched here, so the old preference can't override a choice made in the desktop's
        // settings.
        if (status == LoginItemStatus::notRegistered) {
            LoginItemController controller(registrar, appName, isInApplicationsFolder, defaults);
            // Going through the controller also records the new wish under desiredKey when the
            // entry takes hold, so reconcile looks after it from then on.
            controller.setEnabled(true);
            VUru::log(QStringLiteral("[LoginItem] migrated legacy launch-at-login preference — enabled=")
                      + (controller.isEnabled() ? QStringLiteral("true") : QStringLiteral("false"))
                      + QStringLiteral(" error=") + controller.lastError().value_or(QStringLiteral("none")));
        } else {
            VUru::log(QStringLiteral("[LoginItem] legacy preference was on; status is already ")
                      + loginItemStatusName(status) + QStringLiteral(" — leaving it alone"));
        }
    }
    // Removed whatever happened above, which makes the migration a single attempt: a registration
    // that failed is not tried again at the next start.
    defaults.remove(legacyKey);
}

// Repairs an entry the user wants but whose status is notFound; with no stored wish it doesn't
// even ask for the status.
void LoginItemController::reconcile(platform::UserDefaults& defaults, LoginItemRegistering& registrar)
{
    if (!defaults.boolValue(desiredKey, false))
        return;
    switch (registrar.status()) {
    case LoginItemStatus::notFound: {
        VUru::log(QStringLiteral(
            "[LoginItem] reconcile: launch at login is wanted but status is .notFound — re-registering"));
        // A failed removal is only logged, because the registration after it decides the outcome.
        if (auto error = registrar.unregisterItem())
            VUru::log(QStringLiteral("[LoginItem] reconcile: unregister threw ") + *error
                      + QStringLiteral(" — trying register anyway"));
        if (auto error = registrar.registerItem()) {
            VUru::log(QStringLiteral("[LoginItem] reconcile failed: register threw ") + *error);
            return;
        }
        // No error from registerItem does not prove that the entry works, so the status is read
        // once more before success is logged.
        const LoginItemStatus after = registrar.status();
        if (after == LoginItemStatus::enabled)
            VUru::log(QStringLiteral("[LoginItem] reconcile succeeded — launch at login re-registered"));
        else
            VUru::log(QStringLiteral("[LoginItem] reconcile did not take — status is now ")
                      + loginItemStatusName(after));
        return;
    }
    case LoginItemStatus::requiresApproval:
        VUru::log(QStringLiteral(
            "[LoginItem] reconcile skipped — launch at login is wanted but switched off in the desktop's settings"));
        return;
    case LoginItemStatus::enabled:
    // A wanted entry that is simply gone is not put back: of the four states only notFound leads
    // to a new registration.
    case LoginItemStatus::notRegistered: return;
    }
}

void LoginItemController::runLaunchSteps(QObject* context)
{
    SystemLoginItemRegistrar registrar;
    // Runs at once, before the timer below, so a wish stored by the migration is already there
    // when reconcile reads it.
    migrateLegacyPreference(platform::UserDefaults::standard(), registrar, DevBuild::appDisplayName(),
                            isInsideApplicationsFolder(QCoreApplication::applicationDirPath()));
    // Waits until the event loop has control, so reconcile does not hold up this call; if
    // `context` is destroyed first, it does not run. The lambda builds its own registrar because
    // the one above is gone by then.
    QTimer::singleShot(0, context, [] {
        SystemLoginItemRegistrar later;
        reconcile(platform::UserDefaults::standard(), later);
    });
}

} // namespace vornix::shell
