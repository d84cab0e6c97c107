#pragma once
// The set of applications hidden from the shared picture, shared between the capture side and the
// interface. Keeps apart the stored choice (user defaults), the live list of applications the user
// can hide, and a lock-protected snapshot of the ids to hide right now (the hidden rows, and ids
// hidden by the stored choice or by default that no row lists, minus those revealed for the
// current share), which the frame path reads once per frame. Also finds the
// frontmost window of a hidden application and follows it for the masking badge.
//
// Main thread only, except hiddenBundleIDs(), which any thread may read.
#include "VornixCore/capture/mask/MaskPreferences.h"
#include "VornixCore/capture/mask/MaskableApps.h"

#include "Platform/Clock.h"
#include "Platform/WorkspaceWatcher.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace vornix::platform {
class NotificationCenter;
class SerialQueue;
class UserDefaults;
} // namespace vornix::platform

namespace vornix::capture {

inline const QString kMaskChangedNotification = QStringLiteral("vornixMaskChanged");
inline const QString kMaskFrontmostChangedNotification = QStringLiteral("vornixMaskFrontmostChanged");

// The frontmost window of a hidden application, for the badge.
struct MaskedWindowInfo {
    QString bundleID;
    QString appName;
    QRect windowFrame;     // root coordinates
    bool isHidden = true;  // false while revealed for this share
    bool isMoving = false; // its origin changed within the last 4 polls
    bool operator==(const MaskedWindowInfo&) const = default;
};

enum class MaskRefreshUrgency { immediate, debounced };

// How many applications are kept out of the shared picture now (AppMask owns it; any thread).
class HiddenAppCount {
public:
    virtual ~HiddenAppCount() = default;

    virtual int hiddenAppCount() const = 0;
};

class AppMask final : public HiddenAppCount {
public:
    // What the mask reads of the system; each may be replaced (tests).
    struct Sources {
        // The frontmost masked window (the default detector reads the window stack).
        std::function<std::optional<MaskedWindowInfo>(const std::set<QString>& hidden,
                                                      const std::set<QString>& revealed, uint32_t displayId,
                                                      const QRect& displayFrame)>
            maskedWindowDetector;
        // The application of the active window; empty when none.
        std::function<QString()> activeApplicationId;
        // The qualifying window of an application on the display: its frame, or nothing.
        std::function<std::optional<QRect>(const QString& applicationId, const QRect& displayFrame)> windowFrameOf;
        // Applications with windows open; nothing when they cannot be listed. Runs off the main thread.
        std::function<std::optional<std::vector<RunningApp>>()> runningApps;
        // The installed applications. Runs off the main thread.
        std::function<std::vector<InstalledApp>()> installedApps;
        // Starts watching application windows and the front application while observing; the
        // watch ends when the returned object goes. May be empty (no watching).
        std::function<std::unique_ptr<platform::WorkspaceWatcher>(platform::WorkspaceHandlers)> watchWorkspace;
    };

    // Sources reading the session's own display.
    static Sources systemSources();

    AppMask(platform::UserDefaults& defaults, platform::Clock& clock, Sources sources,
            platform::NotificationCenter& notifications);
    ~AppMask();
    AppMask(const AppMask&) = delete;
    AppMask& operator=(const AppMask&) = delete;

    // --- any thread ----------------------------------------------------------------------
    std::set<QString> hiddenBundleIDs() const;
    int hiddenAppCount() const override { return int(hiddenBundleIDs().size()); }

    // --- main thread ---------------------------------------------------------------------
    void startObserving();
    void stopObserving();
    // Where the mask posts its changes; a share's masking follows them there.
    platform::NotificationCenter& notifications() const { return m_notifications; }

    std::set<QString> managedBundleIDs() const;
    const std::optional<MaskedWindowInfo>& frontmostMaskedWindow() const { return m_frontmost; }
    // The captured display's frame (root coordinates); empty before the first capture.
    const QRect& capturedDisplayFrame() const { return m_displayFrame; }

    void toggleSessionReveal(const QString& bundleID);
    void reloadPreferences();
    void evaluateFrontmostMaskedWindow();
    // The captured display, set at each start of the capture pipeline; evaluates afterwards.
    void setCapturedDisplay(uint32_t displayID, const QRect& displayFrame);

    // What the workspace reports while observing: an application's windows appeared or all went
    // away, or an application came to the front.
    void applicationLaunchedOrTerminated(const QString& bundleID);
    void applicationActivated(const QString& bundleID);

    static MaskRefreshUrgency refreshUrgency(const QString& bundleID, const std::set<QString>& hidden);
    static QPoint badgePosition(const QRect& windowFrame, const QRect& displayFrame, const QSize& badgeSize);

    static constexpr int kStableThreshold = 4;
    static constexpr int kBadgeFollowIntervalMs = 32;
    static constexpr int kBadgeIdleIntervalMs = 250;
    static constexpr int kRefreshDebounceMs = 500;

private:
    void publish();
    void seedIfNeeded();
    void scheduleRefresh(bool immediate);
    void refresh();
    void completeRefresh(std::vector<MaskableApp> rows);
    void startBadgeWatch();
    void stopBadgeWatch();
    void badgeWatchTick();
    void adjustWatchCadence();
    void pollBadgePosition();
    void post(const QString& name);

    platform::UserDefaults& m_defaults;
    platform::Clock& m_clock;
    Sources m_sources;
    platform::NotificationCenter& m_notifications;
    MaskPreferences m_prefs;
    std::unique_ptr<QObject> m_context; // timers run on the main thread through it
    std::unique_ptr<platform::SerialQueue> m_refreshQueue;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    std::vector<MaskableApp> m_maskableApps;
    std::set<QString> m_revealed;
    mutable std::mutex m_snapshotLock; // guards m_snapshot only; never held with another lock
    std::set<QString> m_snapshot;
    std::optional<MaskedWindowInfo> m_frontmost;
    std::unique_ptr<platform::WorkspaceWatcher> m_workspace; // while observing
    uint32_t m_displayID = 0;
    QRect m_displayFrame;
    bool m_observing = false;
    platform::Timer m_refreshTimer;
    platform::Timer m_badgeTimer;
    std::optional<QPoint> m_lastPollOrigin;
    int m_stableCount = 0;
    bool m_badgeWatchFast = false;
};

} // namespace vornix::capture
