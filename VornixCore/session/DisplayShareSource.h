#pragma once
// The session's own display as the source of a share; the synthetic source in automated runs and
// when the real capture fails, so a share always has a picture. A capture that cannot keep the
// application's panels out of the picture is refused, and so is every share where the session
// cannot be captured at all (a Wayland session, until its screen-cast portal is used).
#include "VornixCore/events/SessionEventSink.h"
#include "VornixCore/session/HostShare.h"

#include <memory>

namespace vornix::session {

class DisplayShareSource final : public ShareSource {
public:
    // `panels` hears of every filter a capture installs.
    DisplayShareSource(std::shared_ptr<events::SessionEventSink> eventSink, PanelProtection& panels);

    Started start(std::optional<uint32_t> displayID, ShareCaptureClient& client) override;
    // The real capture needs an X11 session; the synthetic picture of automated runs needs none.
    bool captureAvailable() override;

private:
    std::shared_ptr<events::SessionEventSink> m_eventSink;
    PanelProtection& m_panels;
};

} // namespace vornix::session
