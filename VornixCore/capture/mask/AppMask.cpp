/*
 * Decides which applications are hidden from shared frames and tracks the frontmost hidden window
 * so that a badge can follow it. The list of rows, the stored preferences and the session's
 * reveals are combined by publish() into a locked snapshot, which hiddenBundleIDs() copies out.
 * Workspace events lead to a refresh, which gathers applications on a background queue and
 * installs the new rows on the main queue. Separately, a timer searches for a hidden window in
 * front and, once one is found, polls its position at another interval. Apart from the snapshot,
 * the state has no lock and belongs to the main thread.
 */
#include "VornixCore/capture/mask/AppMask.h"

#include "Platform/DesktopEntries.h"
#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SerialQueue.h"
#include "Platform/UserDefaults.h"
#include "Platform/WindowStack.h"
#include "VornixCore/capture/mask/DefaultHiddenApps.h"
#include "VornixCore/events/VUru.h"

#include <algorithm>
#include <chrono>

namespace vornix::capture {
namespace {

constexpr int kMinBadgeWindowSide = 50;

platform::Duration ms(int n)
{
    return std::chrono::milliseconds(n);
}

QString nameOf(const QString& id)
{
    const auto entry = platform::findDesktopEntry(id);
    return entry ? entry->name : id;
}

// The first window of the application, front to back, that is ordinary, meets the display and is
// larger than 50 points either way.
std::optional<QRect> qualifyingWindow(const std::vector<platform::StackedWindow>& stack, const QString& id,
                                      const QRect& display)
{
    for (const platform::StackedWindow& w : stack) {
        // Both sides must exceed the limit: a 51x51 window qualifies, a 50x400 one does not.
        if (w.applicationId == id && w.ordinary && w.bounds.intersects(display)
            && w.bounds.width() > kMinBadgeWindowSide && w.bounds.height() > kMinBadgeWindowSide) {
            return w.bounds;
        }
    }
    return std::nullopt;
}

} // namespace

AppMask::Sources AppMask::systemSources()
{
    // The main thread's own connection to the window stack, opened at first use.
    auto stack = std::make_shared<std::unique_ptr<platform::WindowStack>>();
    // The shared holder lets every copy of these lambdas see the same connection, including after
    // it was dropped and opened again. A failed open or read gives an empty list, which callers
    // treat as no windows.
    auto windows = [stack]() -> std::vector<platform::StackedWindow> {
        if (!*stack) {
            *stack = platform::openWindowStack();
        }
        if (!*stack) {
            return {};
        }
        auto list = (*stack)->frontToBack();
        if (!list) {
            stack->reset(); // read afresh over a new connection next time
            return {};
        }
        return *list;
    };
    // windows() is called for its effect on the connection: it opens one if needed and drops a
    // broken one. An empty id therefore means that the active application is unknown.
    auto active = [stack, windows]() -> QString {
        windows();
        return *stack ? (*stack)->activeApplicationId() : QString();
    };
    Sources s;
    s.activeApplicationId = active;
    s.windowFrameOf = [windows](const QString& id, const QRect& display) {
        return qualifyingWindow(windows(), id, display);
    };
    // Reports a window only if the active application is in the hidden set and has a qualifying
    // window on the display. A revealed application is still reported, with the fourth field
    // false, so its window can go on being followed.
    s.maskedWindowDetector = [windows, active](const std::set<QString>& hidden, const std::set<QString>& revealed,
                                               uint32_t, const QRect& display) -> std::optional<MaskedWindowInfo> {
        if (hidden.empty() || display.isEmpty()) {
            return std::nullopt;
        }
        const QString front = active();
        if (front.isEmpty() || hidden.count(front) == 0) {
            return std::nullopt;
        }
        const auto frame = qualifyingWindow(windows(), front, display);
        if (!frame) {
            return std::nullopt;
        }
        return MaskedWindowInfo{front, nameOf(front), *frame, revealed.count(front) == 0, false};
    };
    // Opens a connection of its own because refresh() calls this on the background queue, while
    // the shared one belongs to the main thread. No value means the list could not be read, which
    // is different from an empty list.
    s.runningApps = []() -> std::optional<std::vector<RunningApp>> {
        auto reader = platform::openWindowStack();
        const auto list = reader ? reader->frontToBack() : std::nullopt;
        if (!list) {
            return std::nullopt;
        }
        std::vector<RunningApp> out;
        std::set<QString> seen;
        for (const platform::StackedWindow& w : *list) {
            // An application with several windows is listed once, at the place of its frontmost
            // ordinary window.
            if (w.ordinary && !w.applicationId.isEmpty() && seen.insert(w.applicationId).second) {
                out.push_back(RunningApp{w.applicationId, nameOf(w.applicationId)});
            }
        }
        return out;
    };
    s.installedApps = [] { return installedApps(); };
    // The watcher may be null. Launches and activations then go unreported, but the badge timer
    // still finds the frontmost window by polling.
    s.watchWorkspace = [](platform::WorkspaceHandlers handlers) {
        QString error;
        auto watcher = platform::watchWorkspace(std::move(handlers), {}, &error);
        if (!watcher) {
            platform::Log::print(QStringLiteral("[AppMask] Not watching applications: ") + error);
        }
        return watcher;
    };
    return s;
}

AppMask::AppMask(platform::UserDefaults& defaults, platform::Clock& clock, Sources sources,
                 platform::NotificationCenter& notifications)
    : m_defaults(defaults)
    , m_clock(clock)
    , m_sources(std::move(sources))
    , m_notifications(notifications)
    , m_prefs(defaults)
    , m_context(std::make_unique<QObject>())
    , m_refreshQueue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.appmask.refresh"),
                                                             platform::SerialQueue::Priority::background))
{
}

// Dropping m_alive first makes a result that is already queued for the main thread fail its check.
// That check is sound only if the mask is destroyed on the main thread too, since nothing else
// keeps it alive between the check and the call.
AppMask::~AppMask()
{
    m_alive.reset();
    m_refreshTimer.cancel();
    m_badgeTimer.cancel();
    m_refreshQueue.reset(); // a refresh still running finishes; its result finds the mask gone
}

// Returns a copy, so the caller can use it without holding the lock. Applications revealed for the
// session are not in it.
std::set<QString> AppMask::hiddenBundleIDs() const
{
    std::lock_guard<std::mutex> guard(m_snapshotLock);
    return m_snapshot;
}

// Ignores reveals, unlike hiddenBundleIDs(): with A and B hidden and B revealed, this gives A and
// B while the snapshot holds only A. It reads the rows without a lock, so it is for the main
// thread.
std::set<QString> AppMask::managedBundleIDs() const
{
    std::set<QString> out;
    for (const MaskableApp& row : m_maskableApps) {
        if (row.isHidden) {
            out.insert(row.id);
        }
    }
    return out;
}

void AppMask::post(const QString& name)
{
    m_notifications.post(name);
}

// Must run after each change to the rows, the reveals or the stored preferences, otherwise readers
// of the snapshot keep the old set. The new set is built before the lock is taken, so readers wait
// only for the move.
void AppMask::publish()
{
    std::set<QString> next;
    std::set<QString> listed;
    for (const MaskableApp& row : m_maskableApps) {
        listed.insert(row.id);
        if (row.isHidden && m_revealed.count(row.id) == 0) {
            next.insert(row.id);
        }
    }
    // Ids hidden by the stored choice or by default stay hidden while no row lists them (an
    // application without a desktop file, not running at the last refresh): its first window
    // is then masked from the first frame instead of after the next refresh.
    const HiddenPreferences prefs = m_prefs.load();
    std::set<QString> unlisted = defaultHiddenApplicationIDs();
    for (const auto& [id, hidden] : prefs) {
        unlisted.insert(id);
    }
    for (const QString& id : unlisted) {
        if (listed.count(id) == 0 && MaskPreferences::isHidden(prefs, id) && m_revealed.count(id) == 0) {
            next.insert(id);
        }
    }
    std::lock_guard<std::mutex> guard(m_snapshotLock);
    m_snapshot = std::move(next);
}

// Gives the mask rows to work with before the first refresh has finished. Existing rows are kept,
// so observing again does not discard what an earlier refresh found. The id stands in both text
// fields because no name has been looked up yet.
void AppMask::seedIfNeeded()
{
    if (!m_maskableApps.empty()) {
        return;
    }
    const HiddenPreferences prefs = m_prefs.load();
    std::set<QString> candidates = defaultHiddenApplicationIDs();
    for (const auto& [id, hidden] : prefs) {
        candidates.insert(id);
    }
    for (const QString& id : candidates) {
        if (MaskPreferences::isHidden(prefs, id)) {
            m_maskableApps.push_back(MaskableApp{id, id, true});
        }
    }
}

// Reveals are held in memory only and are cleared when observing starts or stops. The window being
// followed is not updated here; the next badge poll sees the changed set and posts that change.
void AppMask::toggleSessionReveal(const QString& bundleID)
{
    if (m_revealed.erase(bundleID) != 0) {
        platform::Log::print(QStringLiteral("[AppMask] Re-hidden (session only): ") + bundleID);
    } else {
        m_revealed.insert(bundleID);
        platform::Log::print(QStringLiteral("[AppMask] Revealed (session only): ") + bundleID);
    }
    publish();
    post(kMaskChangedNotification);
}

void AppMask::reloadPreferences()
{
    const HiddenPreferences prefs = m_prefs.load();
    std::set<QString> listed;
    for (MaskableApp& row : m_maskableApps) {
        row.isHidden = MaskPreferences::isHidden(prefs, row.id);
        listed.insert(row.id);
    }
    // A stored hidden id without a row gets one, so that it counts as managed in the step below.
    for (const auto& [id, hidden] : prefs) {
        if (hidden && listed.count(id) == 0) {
            m_maskableApps.push_back(MaskableApp{id, id, true});
        }
    }
    // Computed after the rows are updated, because a reveal survives only while its application is
    // managed. Without this, an application revealed, then unhidden and later hidden again would
    // come back still revealed.
    const std::set<QString> managed = managedBundleIDs();
    for (auto it = m_revealed.begin(); it != m_revealed.end();) {
        it = managed.count(*it) == 0 ? m_revealed.erase(it) : std::next(it);
    }
    publish();
    post(kMaskChangedNotification);
}

// An application in the hidden set cannot wait for the debounce. An empty id is treated as an
// ordinary change.
MaskRefreshUrgency AppMask::refreshUrgency(const QString& bundleID, const std::set<QString>& hidden)
{
    return (!bundleID.isEmpty() && hidden.count(bundleID) != 0) ? MaskRefreshUrgency::immediate
                                                                : MaskRefreshUrgency::debounced;
}

// Each call replaces the pending timer, so a burst of launches ends in one refresh, counted from
// the last event.
void AppMask::scheduleRefresh(bool immediate)
{
    m_refreshTimer.cancel();
    m_refreshTimer = m_clock.singleShot(
        ms(immediate ? 0 : kRefreshDebounceMs), [this] { refresh(); }, m_context.get());
}

// Everything the job needs is copied here on the main thread, so the background part reads no
// member. It uses this only to pass it back to the main queue, where the weak pointer tells
// whether the mask still exists.
void AppMask::refresh()
{
    std::weak_ptr<int> alive = m_alive;
    auto previous = m_maskableApps;
    auto installed = m_sources.installedApps;
    auto running = m_sources.runningApps;
    auto prefs = m_prefs.load();
    m_refreshQueue->async([this, alive, previous, installed, running, prefs] {
        const std::vector<InstalledApp> apps = installed ? installed() : std::vector<InstalledApp>{};
        std::optional<std::vector<RunningApp>> live = running ? running() : std::nullopt;
        if (!live) {
            platform::Log::print(
                QStringLiteral("[AppMask] Running applications unavailable, using installed apps only"));
        }
        // An unreadable running list is merged as an empty one, so installed applications and the
        // previous rows still go into the result.
        auto rows = mergeMaskableApps(previous, apps, live.value_or(std::vector<RunningApp>{}), prefs);
        platform::MainQueue::async([this, alive, rows = std::move(rows)]() mutable {
            if (alive.lock()) {
                completeRefresh(std::move(rows));
            }
        });
    });
}

void AppMask::completeRefresh(std::vector<MaskableApp> rows)
{
    m_maskableApps = std::move(rows);
    publish();
    VUru::log(QStringLiteral("[E2E] maskAppListReady count=") + QString::number(m_maskableApps.size()));
    post(kMaskChangedNotification);
}

void AppMask::applicationLaunchedOrTerminated(const QString& bundleID)
{
    if (!m_observing) {
        return;
    }
    // The snapshot is used here, so an application revealed for the session gets the debounced
    // refresh.
    if (refreshUrgency(bundleID, hiddenBundleIDs()) == MaskRefreshUrgency::immediate) {
        VUru::log(QStringLiteral("[E2E] maskUrgentRefresh bundle=") + bundleID);
        scheduleRefresh(true);
    } else {
        scheduleRefresh(false);
    }
}

void AppMask::applicationActivated(const QString& bundleID)
{
    if (!m_observing) {
        return;
    }
    if (!bundleID.isEmpty() && hiddenBundleIDs().count(bundleID) != 0) {
        scheduleRefresh(true);
    }
    // Runs for every activation, hidden or not: moving to an ordinary application must also end
    // the tracking of the hidden one left behind.
    evaluateFrontmostMaskedWindow();
}

void AppMask::startObserving()
{
    if (m_observing) {
        return;
    }
    // The snapshot is filled before events are accepted, so the handlers below compare ids against
    // a complete set. The flag is set before the watcher is created because both handlers return
    // early without it.
    m_revealed.clear();
    seedIfNeeded();
    publish();
    m_observing = true;
    if (m_sources.watchWorkspace) {
        m_workspace = m_sources.watchWorkspace(platform::WorkspaceHandlers{
            [this](const QString& id) { applicationLaunchedOrTerminated(id); },
            [this](const QString& id) { applicationActivated(id); },
        });
    }
    scheduleRefresh(true);
    startBadgeWatch();
}

void AppMask::stopObserving()
{
    // Cleared first, so a handler that still arrives does nothing. The rows are kept, and
    // publishing after the reveals are cleared puts revealed applications back into the hidden
    // set.
    m_observing = false;
    m_workspace.reset();
    m_refreshTimer.cancel();
    stopBadgeWatch();
    m_frontmost.reset();
    m_revealed.clear();
    publish();
}

void AppMask::setCapturedDisplay(uint32_t displayID, const QRect& displayFrame)
{
    m_displayID = displayID;
    m_displayFrame = displayFrame;
    evaluateFrontmostMaskedWindow();
}

// --- frontmost masked window and badge ----------------------------------------------------------

void AppMask::evaluateFrontmostMaskedWindow()
{
    // The detector gets the managed set and the reveals separately, so a revealed application's
    // window is found as well. Without a detector nothing is found, and any window tracked so far
    // is given up.
    std::optional<MaskedWindowInfo> found;
    if (m_sources.maskedWindowDetector) {
        found = m_sources.maskedWindowDetector(managedBundleIDs(), m_revealed, m_displayID, m_displayFrame);
    }
    const bool differs = found != m_frontmost;
    // A newly found window starts out as settled, so the badge is not treated as moving before two
    // positions have been compared.
    if (!m_frontmost && found) {
        m_lastPollOrigin.reset();
        m_stableCount = kStableThreshold;
    }
    // Stored before posting, so that an observer reading the state sees the new window.
    m_frontmost = found;
    if (differs) {
        post(kMaskFrontmostChangedNotification);
    }
    adjustWatchCadence();
}

void AppMask::startBadgeWatch()
{
    if (m_badgeTimer.isActive()) {
        return;
    }
    m_lastPollOrigin.reset();
    m_stableCount = kStableThreshold;
    m_badgeWatchFast = false;
    m_badgeTimer = m_clock.repeating(
        ms(kBadgeIdleIntervalMs), [this] { badgeWatchTick(); }, m_context.get());
}

void AppMask::stopBadgeWatch()
{
    m_badgeTimer.cancel();
    m_lastPollOrigin.reset();
    m_badgeWatchFast = false;
}

// With a window in hand only its position is polled; without one, each tick repeats the full
// search.
void AppMask::badgeWatchTick()
{
    if (m_frontmost) {
        pollBadgePosition();
    } else {
        evaluateFrontmostMaskedWindow();
    }
}

// The timer is replaced only when the mode flips, so repeated evaluations do not keep restarting
// its period. An inactive timer stays off, which lets setCapturedDisplay() be called while not
// observing.
void AppMask::adjustWatchCadence()
{
    if (!m_badgeTimer.isActive()) {
        return;
    }
    if (!m_frontmost && m_badgeWatchFast) {
        m_badgeWatchFast = false;
        m_badgeTimer = m_clock.repeating(
            ms(kBadgeIdleIntervalMs), [this] { badgeWatchTick(); }, m_context.get());
    } else if (m_frontmost && !m_badgeWatchFast) {
        m_badgeWatchFast = true;
        m_badgeTimer = m_clock.repeating(
            ms(kBadgeFollowIntervalMs), [this] { badgeWatchTick(); }, m_context.get());
    }
}

void AppMask::pollBadgePosition()
{
    if (!m_frontmost) {
        return;
    }
    // Copied because the evaluations and the update below replace m_frontmost.
    const MaskedWindowInfo current = *m_frontmost;
    const QString front = m_sources.activeApplicationId ? m_sources.activeApplicationId() : QString();
    // An unknown active application is not taken as a switch; the window lookup that follows then
    // decides whether tracking goes on.
    if (!front.isEmpty() && front != current.bundleID) {
        evaluateFrontmostMaskedWindow();
        return;
    }
    const auto frame =
        m_sources.windowFrameOf ? m_sources.windowFrameOf(current.bundleID, m_displayFrame) : std::nullopt;
    if (!frame) {
        evaluateFrontmostMaskedWindow();
        return;
    }
    const QPoint origin = frame->topLeft();
    bool moving = false;
    // A window counts as moving from its first change of origin until it has been seen at one
    // place kStableThreshold more times. If that were 3, the origins A, B, B, B, B would give
    // still, moving, moving, moving, still. Only the top left corner is compared, so a resize that
    // leaves it in place is not movement, though the new frame is still posted below.
    if (!m_lastPollOrigin) {
        m_stableCount = kStableThreshold;
    } else if (*m_lastPollOrigin == origin) {
        m_stableCount += 1;
        moving = m_stableCount < kStableThreshold;
    } else {
        m_stableCount = 0;
        moving = true;
    }
    m_lastPollOrigin = origin;
    MaskedWindowInfo next{current.bundleID, current.appName, *frame, m_revealed.count(current.bundleID) == 0, moving};
    if (next != current) {
        m_frontmost = next;
        post(kMaskFrontmostChangedNotification);
    }
}

// Centres the badge 6 points below the window, then keeps it 8 points inside the display. For a
// 120x32 badge on a 1920x1080 display at the origin, a 400x300 window at (100, 100) gives (240,
// 406). A window filling the display would give y = 1086, which is pulled up to 1040.
QPoint AppMask::badgePosition(const QRect& windowFrame, const QRect& displayFrame, const QSize& badgeSize)
{
    // Exact edges (x + width), as the window list reports frames.
    const double midX = windowFrame.x() + windowFrame.width() / 2.0;
    const double x0 = midX - 0.5 * badgeSize.width();
    const double y0 = windowFrame.y() + windowFrame.height() + 6;
    const double right = displayFrame.x() + displayFrame.width();
    const double bottom = displayFrame.y() + displayFrame.height();
    // The left and top limits are applied last, so they win when the display is too small for the
    // badge and both margins.
    const double x = std::max(displayFrame.x() + 8.0, std::min(right - badgeSize.width() - 8, x0));
    const double y = std::max(displayFrame.y() + 8.0, std::min(bottom - badgeSize.height() - 8, y0));
    return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

} // namespace vornix::capture
