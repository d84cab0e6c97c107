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

class ViewerToolbar {
public:
    // What the buttons reach beyond the toolbar and the ink.
    struct Roles {
        std::function<bool()> controlling; // whether the viewer's input goes to the host
        std::function<void()> sendFile;
        std::function<void()> fit;
    };

    // `alive` expires when the viewer goes.
    ViewerToolbar(roles::ViewerCalls& calls, const ViewerSettings& settings, const QString& peerId,
                  const ViewerWidgets& widgets, ViewerInk& ink, std::weak_ptr<int> alive, Roles roles);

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
    Roles m_roles;
    platform::ScopedObserver m_muteObserver;
};

} // namespace vornix::viewer
