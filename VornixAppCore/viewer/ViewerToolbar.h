#pragma once
// The viewer window's toolbar: what its buttons do (mute, draw, remote control, end the call, send
// a file, fit, the ink colour), the peer's name on it, and the state it shows (the local mute, the
// peer's mute, the control phase). Main thread only.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixAppCore/viewer/ViewerSettings.h"
#include "VornixAppCore/viewer/ViewerWindow.h"

#include "Platform/NotificationCenter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vornix::viewer {

class ViewerInk;

// What the toolbar's buttons reach in the window around it beyond the ink (the viewer window).
class ViewerToolbarWindow {
public:
    virtual ~ViewerToolbarWindow() = default;
    // Whether the viewer's input goes to the host.
    virtual bool controlling() const = 0;
    virtual void showFilePicker() = 0;
    // Sizes the window to the video.
    virtual void fitToSource() = 0;
};

class ViewerToolbar {
public:
    // `alive` expires when the viewer goes; `window` outlives the toolbar.
    ViewerToolbar(roles::ViewerCalls& calls, const ViewerSettings& settings, const QString& peerId,
                  const ViewerWidgets& widgets, ViewerInk& ink, std::weak_ptr<int> alive, ViewerToolbarWindow& window);

    // Hooks the buttons up, names the peer (`announcedName`, else the contact's name) and follows
    // the local mute.
    void wire(const std::optional<QString>& announcedName);
    void applyControlPhase(callflow::ViewerControlPhase phase);
    void updateRemoteMute(bool muted);
    // The local mute is no longer followed.
    void stop() { m_muteObserver = {}; }

private:
    roles::ViewerCalls& m_calls;
    const ViewerSettings& m_settings;
    const QString& m_peerId;
    const ViewerWidgets& m_widgets;
    ViewerInk& m_ink;
    std::weak_ptr<int> m_alive;
    ViewerToolbarWindow& m_window;
    platform::ScopedObserver m_muteObserver;
};

} // namespace vornix::viewer
