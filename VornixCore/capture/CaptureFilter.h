#pragma once
// What a capture leaves out of the picture: the applications the user hides and this
// application's protected panels. Pure rules; the X11 grabber applies their result.
#include "Platform/WindowIdentity.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace vornix::platform {
struct TopLevelWindow;
}

namespace vornix::capture {

// Notification banners are kept out under this id; on X11 it matches windows of the
// notification type, whoever shows them.
inline const QString kNotificationCenterBundleID = QStringLiteral("com.apple.notificationcenterui");

struct CaptureFilterPlan {
    struct Window {
        uint32_t id = 0;
        QString ownerBundleID; // empty when the window has none
        bool operator==(const Window&) const = default;
    };

    std::set<QString> excludedBundleIDs;
    std::set<uint32_t> exceptedWindowIDs;
    int protectedCount = 0;

    // The application itself is excluded as a whole when it has protected panels, and its other
    // on-screen windows are excepted back into the picture.
    static CaptureFilterPlan make(const std::vector<Window>& windows, const std::set<QString>& excludedBundleIDs,
                                  const std::set<uint32_t>& protectedWindowIDs, const QString& ownBundleID);
    // The protected windows a filter excluding `reallyExcluded` keeps out; nothing when it
    // cannot keep them out.
    static std::optional<std::set<uint32_t>> keptOut(const std::set<uint32_t>& protectedWindowIDs,
                                                     const QString& ownBundleID,
                                                     const std::set<QString>& reallyExcluded);
    bool operator==(const CaptureFilterPlan&) const = default;
};

struct CaptureFilterRefused {
    QString reason;
    CaptureFilterRefused(const QString& ownBundleID, int panels);
    QString errorDescription() const { return reason; }
    bool operator==(const CaptureFilterRefused&) const = default;
};

struct CaptureFilterInstall {
    enum class Kind { installed, failed, noCapture, startInProgress };
    Kind kind = Kind::noCapture;
    uint64_t generation = 0; // installed
    QString reason;          // failed

    static CaptureFilterInstall installed(uint64_t g) { return {Kind::installed, g, {}}; }
    static CaptureFilterInstall failed(const QString& r) { return {Kind::failed, 0, r}; }
    static CaptureFilterInstall noCapture() { return {Kind::noCapture, 0, {}}; }
    static CaptureFilterInstall startInProgress() { return {Kind::startInProgress, 0, {}}; }
    bool operator==(const CaptureFilterInstall&) const = default;
};

// A top-level window as the filter sees it.
struct CaptureWindow {
    uint32_t id = 0;      // the application's window
    uint32_t frameId = 0; // the root's child holding it (a window manager's frame, or itself)
    QString wmClass;
    QString wmInstance;
    bool notification = false;
    QString applicationId;                   // the desktop-file id the window announces, else its WM_CLASS
    bool neverCaptured = false;              // marked by its owner as never part of any capture
    std::vector<platform::WindowLink> links; // the other applications X ties it to
};

CaptureWindow captureWindowOf(const platform::TopLevelWindow& window);

// What a window's links make of it under the applications a filter keeps out.
struct LinkVerdict {
    enum class Kind {
        shown,   // no link names a kept-out application, and none is broken
        linked,  // a link names a kept-out application
        inDoubt, // no link names one, but a link is broken: it may be a kept-out application's window
    };
    Kind kind = Kind::shown;
    QString applicationId; // linked: the kept-out application named
    bool operator==(const LinkVerdict&) const = default;
};
// A window belongs to every application any of its links names, so it is kept out when one of them
// is kept out. When none is but a link is broken while anything at all is kept out, whose window it
// is cannot be known, and it is kept out too: a picture errs on the side of showing less.
LinkVerdict judgeWindowLinks(const std::vector<platform::WindowLink>& links,
                             const std::set<QString>& excludedApplications);

// The application id of a window: `ownBundleID` when either WM_CLASS part names it, else the id
// the window announces (its desktop-file id, else its WM_CLASS class or instance).
QString applicationIdOf(const CaptureWindow& window, const QString& ownBundleID);
bool windowBelongsTo(const CaptureWindow& window, const QString& applicationId);
// Whether the window belongs to the application, or any of its links names it.
bool windowTiedTo(const CaptureWindow& window, const QString& applicationId);

// The rules of one installed filter, applied to the live window list at every change, so that
// windows an excluded application opens later stay out as well. Windows marked as never captured
// stay out under every filter, the empty one included.
struct CaptureFilter {
    std::set<QString> excludedApplications;
    std::set<uint32_t> exceptedWindowIDs;
    std::set<uint32_t> protectedWindowIDs; // always out, whatever WM_CLASS they carry

    // Nothing left out but the windows marked as never captured.
    bool isEmpty() const { return excludedApplications.empty() && protectedWindowIDs.empty(); }
    bool excludes(const CaptureWindow& window) const;
    // The window ids (application window and frame) to leave out of the picture.
    std::set<uint32_t> excludedWindows(const std::vector<CaptureWindow>& windows) const;
    bool operator==(const CaptureFilter&) const = default;
};

// Builds the filter for the current windows. `kept` receives the protected windows it keeps out.
// Refused when the protected panels cannot be kept out (no own application id).
struct BuiltFilter {
    CaptureFilter filter;
    std::set<uint32_t> keptOut;
    int excludedApps = 0;
    int exceptedWindows = 0;
};
std::optional<BuiltFilter> buildCaptureFilter(const std::vector<CaptureWindow>& windows,
                                              const std::set<QString>& excludedBundleIDs,
                                              const std::set<uint32_t>& protectedWindowIDs, const QString& ownBundleID,
                                              std::optional<CaptureFilterRefused>* refused);

} // namespace vornix::capture
