#pragma once
// The local preview of a share without a call: a window showing this side's own shared screen,
// opened when the user asks for it while sharing alone and brought forward when asked again. It
// holds the display awake while it shows; the user closing it lets go of both.
//
// Main thread only.
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/DisplaySleepHold.h"
#include "VornixCore/session/SessionRoles.h"

#include <memory>

namespace vornix::session {

// One open preview window (the interface module's).
class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    virtual void bringToFront() = 0;
};

// Told once when the user closes the preview window; it holds the window's only reference, so it
// outlives it.
class PreviewCloseWatch {
public:
    virtual ~PreviewCloseWatch() = default;
    virtual void previewClosedByUser() = 0;
};

// Where the preview window is made (the interface module's shared-screen windows).
class PreviewWindows {
public:
    virtual ~PreviewWindows() = default;

    // Makes and shows the preview window of `track`; `watch` hears of the user closing it. None
    // when no window can be shown.
    virtual std::shared_ptr<PreviewWindow>
    openPreview(const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client, PreviewCloseWatch& watch) = 0;
};

class SoloPreview final : private PreviewCloseWatch {
public:
    // `share` says whether this side shares alone.
    SoloPreview(callflow::PeerSessionStore& peerStore, PreviewWindows& windows, DisplaySleepControl& displaySleep,
                const ShareState& share);

    // Opens the preview of the first peer connection carrying this side's screen, or brings the
    // open one forward; nothing unless this side shares alone.
    void open();
    PreviewWindow* window() const { return m_window.get(); }

private:
    void previewClosedByUser() override;

    callflow::PeerSessionStore& m_peerStore;
    PreviewWindows& m_windows;
    DisplaySleepControl& m_displaySleep;
    const ShareState& m_share;
    std::shared_ptr<PreviewWindow> m_window;
};

} // namespace vornix::session
