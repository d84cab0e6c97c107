/*
 * Translates updater callbacks into one status and decides when an offered install may run. An
 * install closure sits in m_pendingInstall while a call runs, moves to m_armedInstall for the
 * delay after the call, and is then run or put back. At most one of the two slots is filled at a
 * time. A user request takes the closure from whichever slot holds it and runs it at once. The
 * version row's texts are derived from the status alone, plus the current version.
 */
#include "VornixAppCore/shell/UpdateDelegate.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"

namespace vornix::shell {

// Idle, checking, up to date and failed share the plain version text here; secondary() tells them
// apart.
QString SidebarVersionRowCopy::primary(const UpdateStatus& status, const QString& current)
{
    switch (status.kind()) {
    case UpdateStatus::Kind::available: return QStringLiteral("Update available");
    case UpdateStatus::Kind::readyToInstall: return QStringLiteral("Update ready");
    case UpdateStatus::Kind::downloading: return QStringLiteral("Downloading update…");
    case UpdateStatus::Kind::idle:
    case UpdateStatus::Kind::checking:
    case UpdateStatus::Kind::upToDate:
    case UpdateStatus::Kind::failed: return QStringLiteral("Version ") + current;
    }
    return {};
}

QString SidebarVersionRowCopy::secondary(const UpdateStatus& status, const QString& current)
{
    switch (status.kind()) {
    case UpdateStatus::Kind::available:
    // With 1.4 running and 1.5 offered, the row reads "1.4 → 1.5".
    case UpdateStatus::Kind::readyToInstall: return current + QStringLiteral(" → ") + status.version();
    case UpdateStatus::Kind::downloading: return QStringLiteral("Installs on next restart");
    case UpdateStatus::Kind::idle: return QStringLiteral("Check for updates");
    case UpdateStatus::Kind::checking: return QStringLiteral("Checking for updates…");
    case UpdateStatus::Kind::upToDate: return QStringLiteral("You're up to date");
    case UpdateStatus::Kind::failed: return QStringLiteral("Couldn't check — retry");
    }
    return {};
}

UpdateDelegate::UpdateDelegate(std::function<bool()> isCallIdle, platform::Clock& clock,
                               platform::NotificationCenter& center, QObject* parent)
    : QObject(parent)
    , m_isCallIdle(std::move(isCallIdle))
    , m_clock(clock)
    , m_center(center)
{
}

UpdateDelegate::~UpdateDelegate() = default;

void UpdateDelegate::setStatus(const UpdateStatus& status)
{
    // Equality covers the version too, so a second offer with another version is still announced
    // although the kind is the same.
    if (m_status == status)
        return;
    m_status = status;
    emit statusChanged();
}

QString UpdateDelegate::currentVersion()
{
    const QString version = platform::Bundle::shortVersion();
    return version.isEmpty() ? QStringLiteral("?") : version;
}

void UpdateDelegate::refreshOnDashboardOpen()
{
    // A held, ready or downloading update must not have its row replaced by "Checking for
    // updates…". An update that is merely available is checked again.
    const auto kind = m_status.kind();
    if (hasPendingInstall() || kind == UpdateStatus::Kind::readyToInstall || kind == UpdateStatus::Kind::downloading
        || !m_updater || m_updater->sessionInProgress())
        return;
    // The status is set before the updater is called, so a result delivered during that call isn't
    // overwritten by checking.
    setStatus(UpdateStatus::checking());
    m_updater->checkForUpdateInformation();
}

void UpdateDelegate::installPendingUpdate()
{
    // The call state isn't consulted here: the user's request overrides both the hold and the
    // delay. With no closure in either slot, the request becomes a check.
    std::function<void()> install;
    if (m_pendingInstall)
        install = std::exchange(m_pendingInstall, {});
    else if (m_delayedInstall.isActive())
        install = std::exchange(m_armedInstall, {});
    if (install) {
        // The closure has left its slot by now, so cancelling the timer and the observer only ends
        // the waiting, and a nested request can't run it twice.
        m_delayedInstall.cancel();
        stopObservingCalls();
        VUru::log(QStringLiteral("[Update] installing now at the user's request"));
        install();
        return;
    }
    if (m_updater) {
        setStatus(UpdateStatus::checking());
        m_updater->checkForUpdates();
    }
}

void UpdateDelegate::callDidEnd()
{
    // This runs on call-state changes of every kind while observing, so anything but idle with a
    // held install is ignored.
    if (!m_isCallIdle() || !m_pendingInstall)
        return;
    stopObservingCalls();
    m_armedInstall = std::exchange(m_pendingInstall, {});
    // If the call ends at 10 s, the install is due at 12 s. A call still running at 12 s sends it
    // back to waiting; one that began and ended in between doesn't move it, as nothing observes
    // calls during the delay.
    m_delayedInstall = m_clock.singleShot(
        installDelay, [this] { runDelayed(); }, this);
}

void UpdateDelegate::runDelayed()
{
    // Emptying the slot first leaves the closure owned by this function alone, free to be run or
    // handed back to the hold.
    auto install = std::exchange(m_armedInstall, {});
    if (!install)
        return;
    // A call may have started in the meantime: an install now would cut it.
    if (!m_isCallIdle()) {
        VUru::log(QStringLiteral("[Update] install held again — a call started"));
        holdUntilCallEnds(std::move(install));
        return;
    }
    VUru::log(QStringLiteral("[Update] call over — installing the held update"));
    install();
}

void UpdateDelegate::holdUntilCallEnds(std::function<void()> install)
{
    m_pendingInstall = std::move(install);
    // Replacing a closure that is already held keeps the existing observer instead of registering
    // another.
    if (!m_observingCalls)
        m_callObserver = platform::ScopedObserver(
            vornixCallStateChanged, [this](const platform::Notification&) { callDidEnd(); }, m_center);
    m_observingCalls = true;
}

void UpdateDelegate::stopObservingCalls()
{
    // Observer and flag are reset together; a flag left true would keep the next hold from
    // registering.
    m_callObserver = {};
    m_observingCalls = false;
}

void UpdateDelegate::updaterDidFindValidUpdate(const update::UpdateItem& item)
{
    setStatus(UpdateStatus::available(item.version));
}

void UpdateDelegate::updaterDidNotFindUpdate()
{
    // A check that finds nothing must not hide an update that is already waiting to be installed.
    if (hasPendingInstall() || m_status.kind() == UpdateStatus::Kind::readyToInstall)
        return;
    setStatus(UpdateStatus::upToDate());
}

void UpdateDelegate::updaterWillDownloadUpdate(const update::UpdateItem&)
{
    setStatus(UpdateStatus::downloading());
}

void UpdateDelegate::updaterWillInstallUpdate(const update::UpdateItem& item)
{
    setStatus(UpdateStatus::readyToInstall(item.version));
}

void UpdateDelegate::updaterDidAbort(const QString&)
{
    // A broken download returns the row to "Check for updates", a broken check offers a retry, and
    // other statuses stay, so an available or ready update survives an abort.
    if (m_status.kind() == UpdateStatus::Kind::downloading)
        setStatus(UpdateStatus::idle());
    else if (m_status.kind() == UpdateStatus::Kind::checking)
        setStatus(UpdateStatus::failed());
}

// Returns true both when the install ran at once and when it is only being held.
bool UpdateDelegate::updaterWillInstallUpdateOnQuit(const update::UpdateItem& item, std::function<void()> installNow)
{
    setStatus(UpdateStatus::readyToInstall(item.version));
    if (m_isCallIdle()) {
        installNow();
        return true;
    }
    // A newer offer replaces the one waiting, also one whose delay runs.
    m_delayedInstall.cancel();
    m_armedInstall = {};
    VUru::log(QStringLiteral("[Update] install of ") + item.version + QStringLiteral(" held until the call ends"));
    holdUntilCallEnds(std::move(installNow));
    return true;
}

} // namespace vornix::shell
