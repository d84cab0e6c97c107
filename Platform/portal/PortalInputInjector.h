#pragma once
// Input for a controlling peer on a Wayland desktop, through the remote-desktop portal: absolute
// pointer motion on the monitor's stream, buttons by their Linux input codes (272 left, 273 right,
// 274 middle), keys by their Linux input codes (an X keycode less 8) and typed characters by
// keysym. The portal's session is asked for at the first event (the desktop asks its user then);
// events before its grant are dropped (the session itself spends the first key the desktop drops
// on a throw-away modifier). Every key and button still held is let go when the injector goes.
//
// Any thread (the control channel's); the session itself is started and ended on the main thread.
#include "Platform/InputInjector.h"

#include <memory>
#include <mutex>
#include <set>

namespace vornix::platform::portal {

class PortalRemoteDesktop;

class PortalInputInjector final : public InputInjector {
public:
    PortalInputInjector();
    ~PortalInputInjector() override;

    bool post(const PostedEvent& event) override;
    void warp(const QPointF& point) override;
    std::optional<QPointF> pointerLocation() override;

private:
    // False (and the session asked for, once) until the desktop granted it.
    bool ready();
    bool postMouse(const MousePost& e);
    bool postKey(const KeyPost& e);
    bool postScroll(const ScrollPost& e);

    std::shared_ptr<PortalRemoteDesktop> m_desktop; // deleted on the main thread
    std::mutex m_lock;                              // guards everything below
    std::optional<QPointF> m_pointer;
    std::set<int> m_downKeys;
    std::set<int> m_downButtons;
    bool m_asked = false;
};

} // namespace vornix::platform::portal
