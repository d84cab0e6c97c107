#pragma once
// Start at login: the model behind the launch-at-login switches. It turns the desktop's answer
// (the autostart entry behind the LoginItemRegistering seam) into three published values and a
// text for every way a request can fail, and records the user's intent so a launch can put back an
// entry the desktop lost. Main thread only.
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::shell {

enum class LoginItemStatus { enabled, notRegistered, requiresApproval, notFound };

QString loginItemStatusName(LoginItemStatus status);

// The seam to the desktop's login-item facility. Register and unregister give the error's text
// when they fail.
class LoginItemRegistering {
public:
    virtual ~LoginItemRegistering() = default;
    virtual LoginItemStatus status() const = 0;
    virtual std::optional<QString> registerItem() = 0;
    virtual std::optional<QString> unregisterItem() = 0;
    // Whether the desktop has a settings tool where the user switches the entry on or off.
    virtual bool hasSettingsPage() const = 0;
    // Starts that tool; false when there is none or it did not start.
    virtual bool openSettingsPage() = 0;
};

// The XDG autostart entry of this application.
class SystemLoginItemRegistrar final : public LoginItemRegistering {
public:
    // The running executable under the application id, in the user's autostart folder (or `folder`).
    SystemLoginItemRegistrar();
    SystemLoginItemRegistrar(const QString& appId, const QString& appName, const QString& executable,
                             const QString& folder);
    ~SystemLoginItemRegistrar() override;

    LoginItemStatus status() const override;
    std::optional<QString> registerItem() override;
    std::optional<QString> unregisterItem() override;
    bool hasSettingsPage() const override;
    bool openSettingsPage() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class LoginItemController : public QObject {
    Q_OBJECT
public:
    static inline const QString desiredKey = QStringLiteral("vornix.general.launchAtLogin.desired");
    static inline const QString legacyKey = QStringLiteral("vornix.general.launchAtLogin");

    LoginItemController(LoginItemRegistering& registrar, QString appName, bool isInApplicationsFolder,
                        platform::UserDefaults& defaults, QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    bool canOpenSystemSettings() const { return m_canOpenSystemSettings; }

    // The switch's action.
    void setEnabled(bool enabled);
    // The "Open Login Items…" button's action: the desktop's startup-applications settings, where
    // an entry the user switched off is switched on again. Reads the status again afterwards.
    void openSystemSettings();
    // Reads the system's status again (the user may have changed it outside the application).
    void refreshFromSystem() { syncFromSystem(std::nullopt, std::nullopt); }

    // Whether `path` lies in an installed location: below one of `folders` (symbolic links
    // resolved), by default /usr, /opt and ~/.local.
    static bool isInsideApplicationsFolder(const QString& path, const QStringList& folders = applicationsFolders());
    static QStringList applicationsFolders();

    // Launch operations (not in automated runs): the one-time move of the legacy preference, and
    // putting back an entry the desktop lost while the user still wants it.
    static void migrateLegacyPreference(platform::UserDefaults& defaults, LoginItemRegistering& registrar,
                                        const QString& appName, bool isInApplicationsFolder);
    static void reconcile(platform::UserDefaults& defaults, LoginItemRegistering& registrar);
    // Both on the desktop's autostart entry with the standard defaults: the migration now, the
    // reconcile on a later turn of the main loop.
    static void runLaunchSteps(QObject* context);

signals:
    void changed();

private:
    void syncFromSystem(std::optional<bool> requested, const std::optional<QString>& thrown);
    void recordIntent(bool requested);
    std::optional<QString> brokenStateMessage(LoginItemStatus status) const;
    QString refusalMessage(const QString& description, bool requesting) const;

    bool m_isEnabled = false;
    std::optional<QString> m_lastError;
    bool m_canOpenSystemSettings = false;
    LoginItemRegistering& m_registrar;
    QString m_appName;
    bool m_isInApplicationsFolder = false;
    platform::UserDefaults& m_defaults;
};

} // namespace vornix::shell
