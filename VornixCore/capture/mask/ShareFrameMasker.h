#pragma once
// The step of the share's frame path that keeps hidden applications out of every frame sent:
// while anything is hidden, the frame goes out with patches of its own painted over where hidden
// windows show (the rest of its pixels stay shared with the capture, uncopied). A frame whose masked copy cannot be
// made is dropped, never sent unmasked; the first drop of a share is logged once. A frame the capture took before it
// left a newly hidden application out is held back (dropped) as well.
//
// prepare() runs on the queue that delivers frames, one frame at a time; beginShare() and
// setExtraOccluders() may be called from any thread.
#include "VornixCore/capture/CaptureTypes.h"
#include "VornixCore/capture/mask/MaskOverlay.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace vornix::capture {

class ShareFrameMasker {
public:
    using WindowStackFactory = std::function<std::unique_ptr<platform::WindowStack>(QString* error)>;

    // Reads windows on the system display `displayName` (empty: the session's own).
    explicit ShareFrameMasker(const QString& displayName = {});
    ShareFrameMasker(WindowStackFactory stacks, platform::Clock& clock, AppIconCache& icons,
                     MaskPainter::NameLookup names);
    ~ShareFrameMasker();

    // A new share: its first drop is logged again.
    void beginShare();

    // The frame to send for `frame`: the frame itself when nothing is hidden, else the frame with
    // the masks on patches of its own (after `paintBeforeMask` ran on it, for marks that must not
    // show over hidden windows, painted on patches too); nothing when the frame must be dropped.
    std::optional<CapturedFrame> prepare(const CapturedFrame& frame, const std::set<QString>& hidden,
                                         const std::optional<CapturedDisplayInfo>& display,
                                         const std::function<void(CapturedFrame&)>& paintBeforeMask = {});

    void setExtraOccluders(std::vector<QRectF> rects);

private:
    std::optional<CapturedFrame> drop(const QString& why);
    std::optional<CapturedFrame> holdBack();

    WindowStackFactory m_stacks;
    platform::Clock& m_clock;
    AppIconCache& m_icons;
    MaskPainter::NameLookup m_names;
    std::unique_ptr<MaskOverlay> m_overlay; // frame queue only; made at the first masked frame
    std::mutex m_occludersLock;             // guards m_pendingOccluders only
    std::optional<std::vector<QRectF>> m_pendingOccluders;
    std::atomic<bool> m_dropReported{false};
    std::atomic<bool> m_holdReported{false};
};

} // namespace vornix::capture
