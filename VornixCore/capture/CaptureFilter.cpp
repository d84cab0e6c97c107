/*
 * Decides which windows stay out of a screen capture. buildCaptureFilter plans with
 * CaptureFilterPlan::make, finds which planned applications are present, and returns no filter
 * when keptOut finds that the protected windows cannot be held back. The finished filter judges
 * each window through excludes, so windows that open later can be judged by the same rules.
 * Applications are matched by windowBelongsTo, and ties between windows are weighed by
 * judgeWindowLinks.
 */
#include "VornixCore/capture/CaptureFilter.h"

#include "Platform/ScreenGrabber.h"

#include <algorithm>

namespace vornix::capture {

// With panels to protect, this application is excluded as a whole and its other windows are let
// back in by id. Own windows 1, 2 and 3 with 2 protected give exceptions 1 and 3, so an own window
// missing from the list stays out.
CaptureFilterPlan CaptureFilterPlan::make(const std::vector<Window>& windows,
                                          const std::set<QString>& excludedBundleIDs,
                                          const std::set<uint32_t>& protectedWindowIDs, const QString& ownBundleID)
{
    CaptureFilterPlan plan;
    if (protectedWindowIDs.empty() || ownBundleID.isEmpty()) {
        plan.excludedBundleIDs = excludedBundleIDs;
        return plan;
    }
    // If the caller excluded this application itself, no window of it is let back in.
    if (excludedBundleIDs.count(ownBundleID) == 0) {
        for (const Window& w : windows) {
            if (w.ownerBundleID == ownBundleID && protectedWindowIDs.count(w.id) == 0) {
                plan.exceptedWindowIDs.insert(w.id);
            }
        }
    }
    plan.excludedBundleIDs = excludedBundleIDs;
    plan.excludedBundleIDs.insert(ownBundleID);
    plan.protectedCount = static_cast<int>(protectedWindowIDs.size());
    return plan;
}

// An empty set means there is nothing to protect; no value means there is, but this application is
// not among those really excluded. Callers must not treat the two alike.
std::optional<std::set<uint32_t>> CaptureFilterPlan::keptOut(const std::set<uint32_t>& protectedWindowIDs,
                                                             const QString& ownBundleID,
                                                             const std::set<QString>& reallyExcluded)
{
    if (protectedWindowIDs.empty()) {
        return std::set<uint32_t>{};
    }
    if (ownBundleID.isEmpty() || reallyExcluded.count(ownBundleID) == 0) {
        return std::nullopt;
    }
    return protectedWindowIDs;
}

CaptureFilterRefused::CaptureFilterRefused(const QString& ownBundleID, int panels)
{
    const QString app = ownBundleID.isEmpty() ? QStringLiteral("this app (no bundle id)")
                                              : QStringLiteral("this app (") + ownBundleID + QStringLiteral(")");
    reason = app + QStringLiteral(" could not be excluded, so ") + QString::number(panels)
             + QStringLiteral(" panel(s) would be captured");
}

QString applicationIdOf(const CaptureWindow& window, const QString& ownBundleID)
{
    // The own id wins if any of the window's names matches it, so CaptureFilterPlan::make can find
    // own windows by comparing one string.
    if (!ownBundleID.isEmpty() && windowBelongsTo(window, ownBundleID)) {
        return ownBundleID;
    }
    if (!window.applicationId.isEmpty()) {
        return window.applicationId;
    }
    return window.wmClass.isEmpty() ? window.wmInstance : window.wmClass;
}

bool windowBelongsTo(const CaptureWindow& window, const QString& applicationId)
{
    // An empty id must match nothing, or it would match every window that leaves one of its names
    // empty.
    if (applicationId.isEmpty()) {
        return false;
    }
    if (window.applicationId == applicationId || window.wmClass == applicationId
        || window.wmInstance == applicationId) {
        return true;
    }
    return window.notification && applicationId == kNotificationCenterBundleID;
}

CaptureWindow captureWindowOf(const platform::TopLevelWindow& w)
{
    return CaptureWindow{w.id,           w.frameId,       w.wmClass,       w.wmInstance,
                         w.notification, w.applicationId, w.neverCaptured, w.links};
}

// A link to an excluded application settles the verdict at once, while a broken one is only
// remembered, so a definite link later in the list still wins. For a broken link followed by one
// to A, excluding A gives linked, and excluding only B gives inDoubt.
LinkVerdict judgeWindowLinks(const std::vector<platform::WindowLink>& links,
                             const std::set<QString>& excludedApplications)
{
    bool broken = false;
    for (const platform::WindowLink& link : links) {
        if (!link.applicationId.isEmpty() && excludedApplications.count(link.applicationId) != 0) {
            return {LinkVerdict::Kind::linked, link.applicationId};
        }
        broken = broken || link.broken;
    }
    if (broken && !excludedApplications.empty()) {
        return {LinkVerdict::Kind::inDoubt, {}};
    }
    return {};
}

bool windowTiedTo(const CaptureWindow& window, const QString& applicationId)
{
    if (windowBelongsTo(window, applicationId)) {
        return true;
    }
    // Broken links do not count here unless they name the application; doubt alone is no sign that
    // it is running.
    return std::any_of(window.links.begin(), window.links.end(), [&](const platform::WindowLink& link) {
        return !applicationId.isEmpty() && link.applicationId == applicationId;
    });
}

bool CaptureFilter::excludes(const CaptureWindow& window) const
{
    if (window.neverCaptured) {
        return true;
    }
    // Tested before the exceptions, so a protected window stays out even if its id is also
    // excepted. Either the window's own id or its frame's is enough.
    if (protectedWindowIDs.count(window.id) != 0 || protectedWindowIDs.count(window.frameId) != 0) {
        return true;
    }
    if (exceptedWindowIDs.count(window.id) != 0) {
        // This application's own window, back in the picture: unless a link ties it to another
        // application that is kept out (one embedded into it, say).
        std::set<QString> others;
        // The window's own application is in the excluded set whenever panels are protected; left
        // in, a link to a sibling window would hide this one again.
        for (const QString& app : excludedApplications) {
            if (!windowBelongsTo(window, app)) {
                others.insert(app);
            }
        }
        // Doubt does not hide an excepted window; only a definite link to another excluded
        // application does.
        return judgeWindowLinks(window.links, others).kind == LinkVerdict::Kind::linked;
    }
    for (const QString& app : excludedApplications) {
        if (windowBelongsTo(window, app)) {
            return true;
        }
    }
    // For other windows doubt is enough: a broken link keeps the window out as long as any
    // application is excluded.
    return judgeWindowLinks(window.links, excludedApplications).kind != LinkVerdict::Kind::shown;
}

std::set<uint32_t> CaptureFilter::excludedWindows(const std::vector<CaptureWindow>& windows) const
{
    std::set<uint32_t> out;
    for (const CaptureWindow& w : windows) {
        if (excludes(w)) {
            // Both ids are listed, so a match on either the window or its frame finds it.
            out.insert(w.id);
            out.insert(w.frameId);
        }
    }
    // Protected panels stay out by id even before they appear in the list.
    out.insert(protectedWindowIDs.begin(), protectedWindowIDs.end());
    return out;
}

std::optional<BuiltFilter> buildCaptureFilter(const std::vector<CaptureWindow>& windows,
                                              const std::set<QString>& excludedBundleIDs,
                                              const std::set<uint32_t>& protectedWindowIDs, const QString& ownBundleID,
                                              std::optional<CaptureFilterRefused>* refused)
{
    std::vector<CaptureFilterPlan::Window> planWindows;
    planWindows.reserve(windows.size());
    for (const CaptureWindow& w : windows) {
        planWindows.push_back({w.id, applicationIdOf(w, ownBundleID)});
    }
    const CaptureFilterPlan plan =
        CaptureFilterPlan::make(planWindows, excludedBundleIDs, protectedWindowIDs, ownBundleID);

    // Applications that really run: those with a window, and this application itself, whose
    // windows can always be left out by their ids.
    std::set<QString> apps;
    for (const QString& id : plan.excludedBundleIDs) {
        bool running = !ownBundleID.isEmpty() && id == ownBundleID;
        for (size_t i = 0; i < windows.size() && !running; ++i) {
            // A link counts as well, so an application whose only trace is a window tied to it is
            // still seen as present.
            running = windowTiedTo(windows[i], id);
        }
        if (running) {
            apps.insert(id);
        }
    }
    int excepted = 0;
    for (const CaptureWindow& w : windows) {
        if (plan.exceptedWindowIDs.count(w.id) != 0) {
            ++excepted;
        }
    }
    // This checks the applications found present, not the plan. With a non-empty own id and panels
    // to protect, the plan holds that id and the loop above accepts it, so a refusal here comes
    // from an empty own id.
    const auto kept = CaptureFilterPlan::keptOut(protectedWindowIDs, ownBundleID, apps);
    if (!kept) {
        if (refused != nullptr) {
            *refused = CaptureFilterRefused(ownBundleID, static_cast<int>(protectedWindowIDs.size()));
        }
        return std::nullopt;
    }
    BuiltFilter built;
    // Every id of the plan, running or not: an application started during the share stays out
    // from its first window on.
    built.filter.excludedApplications = plan.excludedBundleIDs;
    built.filter.exceptedWindowIDs = plan.exceptedWindowIDs;
    built.filter.protectedWindowIDs = *kept;
    built.keptOut = *kept;
    // Counts only applications found present: three planned ids, one of them without a window or
    // link, give 2, though the filter holds all three.
    built.excludedApps = static_cast<int>(apps.size());
    built.exceptedWindows = excepted;
    return built;
}

} // namespace vornix::capture
