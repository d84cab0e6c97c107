#pragma once
// The viewer's input toward the host: while remote control forwards it, every event goes out in
// order; otherwise only where the viewer points. Also the clicks it highlights and the clipboard
// keys it passes on. Main thread only.
#include "VornixAppCore/session/SessionRoles.h"
#include "VornixAppCore/viewer/CursorPacer.h"
#include "VornixAppCore/viewer/ViewerWindow.h"
#include "VornixCore/collaboration/ViewerInputSender.h"

#include <functional>
#include <memory>

namespace vornix::viewer {

class ViewerInk;

class ViewerInputForwarder {
public:
    // `client` finds the peer's session client now; `alive` expires when the viewer goes.
    ViewerInputForwarder(platform::Clock& clock, roles::ViewerCalls& calls, const QString& peerId,
                         const ViewerWidgets& widgets, ViewerInk& ink,
                         collaboration::ViewerInputSender::ClientLookup client, std::weak_ptr<int> alive);

    // Hooks the input surface's clicks and clipboard keys and the sender's notes to the window.
    void wire();
    void inputCapture(const collaboration::InputEvent& event);
    void sendCursor(double x, double y, uint8_t flags) { m_pacer.send(x, y, flags); }
    void cancel() { m_pacer.cancel(); }
    uint64_t sentEventCount() const { return m_sender.sentEventCount(); }

private:
    platform::Clock& m_clock;
    roles::ViewerCalls& m_calls;
    const QString& m_peerId;
    const ViewerWidgets& m_widgets;
    ViewerInk& m_ink;
    collaboration::ViewerInputSender::ClientLookup m_client;
    std::weak_ptr<int> m_alive;
    collaboration::ViewerInputSender m_sender;
    CursorPacer m_pacer;
};

} // namespace vornix::viewer
