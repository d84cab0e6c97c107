/*
 * Keeps one pointer marker for the length of a share and feeds it from two sources, the input
 * simulator's callback and the viewers' packets. The desk and the overlay share ownership of the
 * marker, while the simulator holds only a weak reference. Starting a share first takes down the
 * previous marker, and the destructor uses the same teardown.
 */
#include "VornixCore/session/RemotePointerDesk.h"

#include "VornixCore/collaboration/InputSimulator.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/session/HostOverlays.h"

namespace vornix::session {

namespace {

// Where the pointer is drawn when the capture could not say which display it shows.
capture::CapturedDisplayInfo assumedDisplay()
{
    const QRect frame(0, 0, 1920, 1080);
    return capture::CapturedDisplayInfo{0, frame, frame, frame.width(), frame.height()};
}

} // namespace

RemotePointerDesk::RemotePointerDesk(callflow::PeerSessionStore& peerStore, const callflow::CallFlowMachine& callFlow,
                                     const callflow::ContactNames& contacts, HostOverlays* overlays,
                                     platform::Clock& clock)
    : m_peerStore(peerStore)
    , m_overlays(overlays)
    , m_clock(clock)
    , m_callFlow(callFlow)
    , m_contacts(contacts)
{
}

RemotePointerDesk::~RemotePointerDesk()
{
    shareStopped();
}

QString RemotePointerDesk::firstName() const
{
    const auto primary = m_callFlow.primaryPeerId();
    if (!primary) {
        return QStringLiteral("Peer");
    }
    // Without a session the identity is unknown, but the contact's name can still supply the
    // result.
    const auto session = m_peerStore.session(*primary);
    const auto identity = session ? session->identity : callflow::PeerIdentity::unknown();
    return identity.displayName(m_contacts.contactName(*primary));
}

std::pair<std::optional<QString>, QString> RemotePointerDesk::names(const QString& peerId) const
{
    const auto contact = m_contacts.contactName(peerId);
    const auto session = m_peerStore.session(peerId);
    const auto identity = session ? session->identity : callflow::PeerIdentity::unknown();
    return {contact ? contact : identity.name, identity.displayName(contact)};
}

void RemotePointerDesk::shareStarted(const std::optional<capture::CapturedDisplayInfo>& display,
                                     collaboration::InputSimulator* simulator)
{
    // A start without a stop in between would otherwise replace the marker without stopping the
    // old one or hiding its overlay.
    shareStopped();
    // The marker asks for names on the thread of the sample that changed its viewer (the main
    // thread here). The overlay's window may keep the marker a little longer than the desk.
    m_marker = std::make_shared<collaboration::RemotePointerMarker>(
        firstName(),
        [this, alive = std::weak_ptr(m_alive)](const QString& peerId) {
            return alive.expired() ? std::pair(std::optional<QString>(), QStringLiteral("Peer")) : names(peerId);
        },
        m_clock);
    if (simulator) {
        // The callback is not removed when the share stops. Its weak reference keeps it from
        // prolonging the marker's life, and a move that arrives after the marker is gone is
        // dropped.
        simulator->onRemoteCursorMove.set([marker = std::weak_ptr(m_marker)](double x, double y) {
            if (const auto held = marker.lock()) {
                held->updatePosition(x, y);
            }
        });
    }
    if (m_overlays) {
        m_overlays->showRemoteCursor(display.value_or(assumedDisplay()), m_marker);
    }
    VUru::log(QStringLiteral("[Cursor] remote overlay made for ") + m_marker->label());
}

void RemotePointerDesk::shareStopped()
{
    if (!m_marker) {
        return;
    }
    if (m_overlays) {
        m_overlays->hideRemoteCursor();
    }
    // Stopped explicitly, because the overlay's window may still hold the marker, in which case
    // the reset alone would not end it.
    m_marker->stop();
    m_marker.reset();
}

void RemotePointerDesk::viewerCursor(const QString& peerId, const collaboration::ViewerCursorPacket& packet)
{
    if (!m_marker) {
        return;
    }
    // Unlike the simulator's moves, a packet also passes its time, its drawing flag and the
    // viewer's id, so the marker can tell who is pointing.
    m_marker->updatePosition(double(packet.x), double(packet.y), packet.t, packet.isDrawing(), peerId);
}

} // namespace vornix::session
