#pragma once
// The Preferences page's panes: General (launch at login, crash reports, feedback), Audio (live
// figures of the received audio while a call is connected), Privacy (desktop icons and
// notifications while sharing, the applications hidden from the shared picture) and Advanced
// (session logs, the server in use, the process's figures). What they read and change of the rest
// of the application comes in through PreferencesServices, which the pages' maker implements. The
// statistics panes poll every 2 s on the clock seam while on screen. Main thread only.
#include "VornixCore/account/SettingsModels.h"
#include "VornixCore/account/SharePrivacy.h"

#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QCheckBox;
class QLabel;
class QListWidget;
class QAbstractButton;
class QPushButton;
class QVBoxLayout;

namespace vornix::platform {
class UserDefaults;
}
namespace vornix::shell {
class LoginItemController;
}

namespace vornix::dashboard {

using account::kHideDesktopIconsKey;
using account::kHideNotificationsKey;

// What the panes read and change of the rest of the application; the application implements it
// (a test its stand-in).
class PreferencesServices {
public:
    virtual ~PreferencesServices() = default;
    virtual std::optional<api::VornixUser> currentUser() const = 0;

    // General
    virtual std::unique_ptr<shell::LoginItemController> makeLoginItem() = 0;
    virtual void applyDiagnosticsConsent() = 0;
    virtual void showFeedback() = 0;

    // Audio and Advanced
    virtual bool callConnected() const = 0;
    // Whether the call has a peer, and that first peer's latest audio figures (none yet).
    virtual bool hasPeer() const = 0;
    virtual std::optional<events::AudioSnapshotData> firstPeerAudio() const = 0;
    virtual std::optional<account::ProcessFigures> pollProcess() = 0;
    virtual bool canUploadLogs() const = 0;
    virtual void showSessionLogs() = 0;
    virtual QString baseURL() const = 0;

    // Privacy
    virtual bool isHosting() const = 0;
    virtual std::vector<capture::MaskableApp> loadHiddenApps() = 0;
    // A picked desktop file as a row; none when it is no readable, visible application.
    virtual std::optional<capture::MaskableApp> resolveApp(const QString& desktopFile) = 0;
    // Asks the user for a desktop file; none when cancelled.
    virtual std::optional<QString> chooseDesktopFile(QWidget* parent) = 0;
    virtual void saveHiddenIDs(const std::set<QString>& ids) = 0;
    // The running share's mask re-reads the stored set.
    virtual void reloadMask() = 0;
    virtual void setDesktopIconsHidden(bool hide) = 0;
    // The running capture leaves notification banners out (or not) from its next filter; nothing
    // without a capture.
    virtual void setNotificationsHidden(bool hide) = 0;
    virtual QStringList installedApplicationIds() = 0;
    virtual QImage appIcon(const QString& applicationId) = 0;
};

// What the panes keep their choices in and time their polls by.
struct PreferencesSettings {
    platform::UserDefaults& defaults;
    platform::Clock& clock;
    // The service's own origin, which the Advanced pane names as production.
    QString productionOrigin;
};

// The scroll layout the panes share: no scroll bars, 48 px left and right, 32 above and below.
QVBoxLayout* settingsPaneLayout(QWidget* pane, int spacing);
// A row: the label in a 190 px column, then the control at the trailing edge.
QWidget* settingsFormRow(const QString& label, QWidget* control, QWidget* parent);

class GeneralPane : public QWidget {
    Q_OBJECT
public:
    GeneralPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent = nullptr);
    ~GeneralPane() override;
    shell::LoginItemController* loginItem() const { return m_loginItem.get(); }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshLoginItem();

    PreferencesServices& m_services;
    const PreferencesSettings& m_settings;
    std::unique_ptr<shell::LoginItemController> m_loginItem;
    QCheckBox* m_launch;
    QLabel* m_loginError;
    QPushButton* m_openLoginItems;
    QCheckBox* m_diagnostics;
};

// The Audio and Advanced panes' 2 s poll while on screen.
class StatsPoll {
public:
    StatsPoll(platform::Clock& clock, std::function<void()> tick) : m_clock(clock), m_tick(std::move(tick)) {}
    // One tick at once, then one every 2 s.
    void start(QObject* context);
    void stop() { m_timer.cancel(); }
    bool isRunning() const { return m_timer.isActive(); }

private:
    platform::Clock& m_clock;
    std::function<void()> m_tick;
    platform::Timer m_timer;
};

class AudioPane : public QWidget {
    Q_OBJECT
public:
    AudioPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent = nullptr);
    bool isPolling() const { return m_poll.isRunning(); }
    void pollStats();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    PreferencesServices& m_services;
    const PreferencesSettings& m_settings;
    std::optional<events::AudioSnapshotData> m_liveStats;
    bool m_isInCall = false;
    StatsPoll m_poll;
    QLabel* m_notInCall;
    QWidget* m_grid;
};

class AdvancedPane : public QWidget {
    Q_OBJECT
public:
    AdvancedPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent = nullptr);
    bool isPolling() const { return m_poll.isRunning(); }
    void poll();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();

    PreferencesServices& m_services;
    const PreferencesSettings& m_settings;
    std::optional<account::ProcessFigures> m_figures;
    StatsPoll m_poll;
    QWidget* m_sessionLogs;
    QLabel* m_environment;
    QLabel* m_dot;
    QLabel* m_unavailable;
    QWidget* m_grid;
};

class PrivacyPane : public QWidget {
    Q_OBJECT
public:
    PrivacyPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent = nullptr);
    ~PrivacyPane() override;

    const account::HiddenAppList& list() const { return m_list; }
    void addApp();
    void removeSelectedApp();
    // The share's mask changed (a share started or stopped): the live-session note follows.
    void maskChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void saveAndNotify();
    void refreshList();

    PreferencesServices& m_services;
    const PreferencesSettings& m_settings;
    account::HiddenAppList m_list;
    bool m_isHosting = false;
    QCheckBox* m_desktopIcons;
    QCheckBox* m_notifications;
    QLabel* m_notificationText;
    QWidget* m_liveNote;
    QListWidget* m_apps;
    QAbstractButton* m_remove;
    platform::ScopedObserver m_maskObserver;
};

} // namespace vornix::dashboard
