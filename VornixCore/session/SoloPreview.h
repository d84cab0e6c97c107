#pragma once
// The local preview of a share without a call: a window showing this side's own shared screen,
// opened when the user asks for it while sharing alone and brought forward when asked again. It
// holds the display awake while it shows; the user closing it lets go of both.
//
// Main thread only.
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/media/WebRTCClientProtocol.h"
#include "VornixCore/session/DisplaySleepHold.h"

#include <functional>
#include <memory>

namespace vornix::session {

// One open preview window (the interface module's).
class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    virtual void bringToFront() = 0;
};

// Makes and shows the preview window of `track`; `closedByUser` runs once when the user closes it.
// None when no window can be shown.
using PreviewWindowFactory = std::function<std::shared_ptr<PreviewWindow>(
    const media::VideoTrackPtr& track, const media::WebRTCClientPtr& client, std::function<void()> closedByUser)>;

class SoloPreview {
public:
    struct Parts {
        std::function<bool()> isSoloSharing;
    };

    SoloPreview(callflow::PeerSessionStore& peerStore, PreviewWindowFactory makeWindow,
                DisplaySleepControl& displaySleep, Parts parts);

    // Opens the preview of the first peer connection carrying this side's screen, or brings the
    // open one forward; nothing unless this side shares alone.
    void open();
    PreviewWindow* window() const { return m_window.get(); }

private:
    void windowClosed();

    callflow::PeerSessionStore& m_peerStore;
    PreviewWindowFactory m_makeWindow;
    DisplaySleepControl& m_displaySleep;
    Parts m_parts;
    std::shared_ptr<PreviewWindow> m_window;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace vornix::session
