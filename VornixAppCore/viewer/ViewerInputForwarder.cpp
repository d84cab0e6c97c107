/*
 * Sends what the input surface captures toward the host along two paths. m_sender carries whole
 * events while the surface's remote control switch is on, and m_pacer carries cursor positions,
 * which it hands back to m_sender as cursor packets. wire() installs the handlers for clicks,
 * clipboard keys and diagnostics, while inputCapture() takes one event at a time and picks the
 * path. The handlers hold `this`, so they test the alive token first.
 */
#include "VornixAppCore/viewer/ViewerInputForwarder.h"

#include "VornixAppCore/viewer/ViewerInk.h"
#include "VornixAppCore/viewer/ViewerStage.h"
#include "VornixCore/collaboration/ClickMessage.h"

namespace vornix::viewer {

// Members are built in the header's declaration order: m_client is filled before m_sender receives
// it, and m_sender exists before m_pacer, whose callback writes into it. The reference parameters
// are stored as references, peerId included, so those objects must outlive the forwarder.
ViewerInputForwarder::ViewerInputForwarder(platform::Clock& clock, roles::ViewerCalls& calls, const QString& peerId,
                                           const ViewerWidgets& widgets, ViewerInk& ink,
                                           collaboration::ViewerInputSender::ClientLookup client,
                                           std::weak_ptr<int> alive)
    : m_clock(clock)
    , m_calls(calls)
    , m_peerId(peerId)
    , m_widgets(widgets)
    , m_ink(ink)
    , m_client(std::move(client))
    , m_alive(std::move(alive))
    , m_sender(m_client, clock)
    , m_pacer([this](double x, double y, uint8_t flags) { m_sender.sendCursorPacket(x, y, flags); }, clock)
{
}

void ViewerInputForwarder::wire()
{
    // The handlers capture their own copy of the token, because reading m_alive through `this`
    // would already touch a forwarder that may be gone.
    const std::weak_ptr<int> alive = m_alive;
    auto* input = m_widgets.stage->input();
    input->onClickHighlight = [this, alive](double x, double y, bool isRight) {
        if (alive.expired())
            return;
        const auto kind = isRight ? collaboration::ClickMessage::Kind::right : collaboration::ClickMessage::Kind::left;
        const auto click = collaboration::ClickMessage::make(kind, x, y, std::nullopt, m_clock);
        // The ripple is local feedback only: with no stage left, the same click message still goes
        // to the host.
        if (m_widgets.stage)
            m_widgets.stage->clickOverlay()->addRipple(click);
        m_calls.sendClick(click, m_peerId);
    };
    input->onPasteRequested = [this, alive] {
        if (!alive.expired())
            m_calls.sendViewerClipboardToHost(m_peerId);
    };
    input->onCopyPerformed = [this, alive] {
        if (!alive.expired())
            m_calls.requestHostClipboard(m_peerId);
    };
    m_sender.onDiagnostic = [this, alive](const QString& text) {
        if (!alive.expired() && m_widgets.stage)
            m_widgets.stage->showBanner(text, m_clock);
    };
}

void ViewerInputForwarder::inputCapture(const collaboration::InputEvent& event)
{
    const auto position = event.normalizedPosition();
    // The surface's switch decides here, not the control phase itself; ViewerToolbar keeps the
    // switch in step with the phase.
    if (!m_widgets.stage || !m_widgets.stage->input()->isRemoteControlEnabled()) {
        // Not controlling: the host sees where the viewer points, nothing more.
        if (position && m_client())
            m_pacer.send(position->first, position->second, 0);
        return;
    }
    m_ink.noteHostInput(event);
    m_sender.send(event);
    // A pointer event went out after its cursor packet: the rest packet follows the burst.
    if (position && m_client())
        m_pacer.restAfter(position->first, position->second, 0);
}

} // namespace vornix::viewer
