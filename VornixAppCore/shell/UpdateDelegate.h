#pragma once
// The updater's delegate: its callbacks become one published UpdateStatus (the dashboard's version
// row), checks start when the dashboard opens or the row is used, and an install offered during a
// call waits until the call is idle again, runs 2.0 s later, and waits on if a call started in
// those 2 s. Main thread only.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixCore/update/Updater.h"

#include "Platform/Clock.h"
#include "Platform/NotificationCenter.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace vornix::shell {

class UpdateStatus {
public:
    enum class Kind { available, readyToInstall, idle, checking, upToDate, downloading, failed };

    UpdateStatus() = default;
    static UpdateStatus available(const QString& version) { return UpdateStatus(Kind::available, version); }
    static UpdateStatus readyToInstall(const QString& version) { return UpdateStatus(Kind::readyToInstall, version); }
    static UpdateStatus idle() { return UpdateStatus(Kind::idle); }
    static UpdateStatus checking() { return UpdateStatus(Kind::checking); }
    static UpdateStatus upToDate() { return UpdateStatus(Kind::upToDate); }
    static UpdateStatus downloading() { return UpdateStatus(Kind::downloading); }
    static UpdateStatus failed() { return UpdateStatus(Kind::failed); }

    Kind kind() const { return m_kind; }
    // available and readyToInstall: the display version; empty otherwise.
    const QString& version() const { return m_version; }
    bool operator==(const UpdateStatus&) const = default;

private:
    explicit UpdateStatus(Kind kind, QString version = {}) : m_kind(kind), m_version(std::move(version)) {}
    Kind m_kind = Kind::idle;
    QString m_version;
};

// The two lines of the dashboard's version row.
struct SidebarVersionRowCopy {
    static QString primary(const UpdateStatus& status, const QString& currentVersion);
    static QString secondary(const UpdateStatus& status, const QString& currentVersion);
};

class UpdateDelegate : public QObject, public update::UpdaterDelegate {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds installDelay{2000};

    // `isCallIdle` reads the call state; the centre delivers its changes.
    UpdateDelegate(std::function<bool()> isCallIdle, platform::Clock& clock,
                   platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                   QObject* parent = nullptr);
    ~UpdateDelegate() override;

    const UpdateStatus& status() const { return m_status; }
    void setStatus(const UpdateStatus& status);
    // Held weakly.
    void setUpdater(update::Updater* updater) { m_updater = updater; }
    update::Updater* updater() const { return m_updater; }
    bool hasPendingInstall() const { return static_cast<bool>(m_pendingInstall) || m_delayedInstall.isActive(); }

    // This build's version, or "?" when it has none.
    static QString currentVersion();

    void refreshOnDashboardOpen();
    void installPendingUpdate();
    void callDidEnd();

    // The updater's callbacks.
    void updaterDidFindValidUpdate(const update::UpdateItem& item) override;
    void updaterDidNotFindUpdate() override;
    void updaterWillDownloadUpdate(const update::UpdateItem& item) override;
    void updaterWillInstallUpdate(const update::UpdateItem& item) override;
    void updaterDidAbort(const QString& error) override;
    bool updaterWillInstallUpdateOnQuit(const update::UpdateItem& item, std::function<void()> installNow) override;

signals:
    void statusChanged();

private:
    void holdUntilCallEnds(std::function<void()> install);
    void runDelayed();
    void stopObservingCalls();

    UpdateStatus m_status;
    QPointer<update::Updater> m_updater;
    std::function<void()> m_pendingInstall; // held while a call runs
    std::function<void()> m_armedInstall;   // armed: runs when the delay ends and no call runs
    platform::Timer m_delayedInstall;
    std::function<bool()> m_isCallIdle;
    platform::Clock& m_clock;
    platform::NotificationCenter& m_center;
    platform::ScopedObserver m_callObserver; // registered while an install is held
    bool m_observingCalls = false;
};

} // namespace vornix::shell
