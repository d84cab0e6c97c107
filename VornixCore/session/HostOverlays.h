#pragma once
// The host's own overlays during a share, as the session controller drives them: the viewers' ink
// over the shared display, the remote pointer, the sharing-started glow and the one-time warning
// that remote input waits. The interface module draws them; each is a window of its own that the
// share's capture leaves out by its window id.
//
// Main thread only.
#include "VornixCore/capture/CaptureTypes.h"

#include <cstdint>
#include <memory>
#include <set>

namespace vornix::collaboration {
class InkManager;
class RemotePointerMarker;
} // namespace vornix::collaboration

namespace vornix::session {

class HostOverlays {
public:
    virtual ~HostOverlays() = default;

    // The viewers' strokes of `ink` over the display (the host's own are not drawn). The caller
    // hides an earlier overlay first; `ink` outlives the overlay.
    virtual void showInkOverlay(const capture::CapturedDisplayInfo& display, collaboration::InkManager& ink) = 0;
    virtual void hideInkOverlay() = 0;
    // The strokes of the shown ink changed: the overlay draws them again.
    virtual void redrawInk() = 0;
    virtual void showSharingOverlay(const capture::CapturedDisplayInfo& display) = 0;
    virtual void hideSharingOverlay() = 0;
    // A remote participant's pointer over the display, placed by `marker`.
    virtual void showRemoteCursor(const capture::CapturedDisplayInfo& display,
                                  std::shared_ptr<collaboration::RemotePointerMarker> marker) = 0;
    virtual void hideRemoteCursor() = 0;
    // The shared display moved or changed size.
    virtual void displayChanged(const capture::CapturedDisplayInfo& display) = 0;
    virtual void showAccessibilityWarningIfNeeded() = 0;

    // The overlays' windows, to leave out of the shared picture; made before they are first shown.
    virtual std::set<uint32_t> windowIds() const = 0;
};

} // namespace vornix::session
