/*
 * Turns a host's sharing messages into an opened, moved or closed viewer window. Each message is
 * tied to a session through the connection it came on, filtered by sequence number, and then
 * handled as a stop, a repeat, a move to a new connection or a first opening. The session's
 * sharingName and the window's presence together tell the last three apart, so the name is set on
 * a start and cleared on a stop. Dropped and repeated messages post no call state change.
 */
#include "VornixCore/session/ViewerShareStatus.h"

#include "Platform/Log.h"
#include "VornixCore/callflow/CoreNotifications.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/stats/FrameTrace.h"

namespace vornix::session {

ViewerShareStatus::ViewerShareStatus(callflow::PeerSessionStore& peerStore, SharedScreenWindows& windows,
                                     DisplaySleepControl& displaySleep, const callflow::ContactNames& contacts,
                                     CallSounds& sounds, platform::NotificationCenter& center)
    : m_peerStore(peerStore)
    , m_windows(windows)
    , m_displaySleep(displaySleep)
    , m_contacts(contacts)
    , m_sounds(sounds)
    , m_center(center)
{
}

QString ViewerShareStatus::displayName(const QString& peerId, const callflow::PeerSessionPtr& session) const
{
    // Without a session the unknown identity supplies the name, with the contact's name still
    // passed to it.
    const auto contact = m_contacts.contactName(peerId);
    const auto identity = session ? session->identity : callflow::PeerIdentity::unknown();
    return identity.displayName(contact);
}

void ViewerShareStatus::applySharingStatus(const collaboration::SharingStatus& status,
                                           media::WebRTCClientProtocol& client, const QString& via)
{
    const auto session = m_peerStore.session(client);
    if (!session) {
        VUru::log(QStringLiteral("[Session] sharing-status from a connection that is no longer in the rack — dropped"));
        return;
    }
    const QString peerId = session->peerId().rawValue;
    const QString seqText = status.seq ? QString::number(*status.seq) : QStringLiteral("nil");
    VUru::log(QStringLiteral("[Session] received sharingStatus: started=%1 peer=%2 via %3 seq=%4")
                  .arg(status.sharing ? QStringLiteral("true") : QStringLiteral("false"), peerId, via, seqText));
    // With 7 as the last number taken, 7 and 6 are dropped and 8 goes on. The number is recorded
    // before the status is acted on, so the second copy is dropped whichever path the first one
    // took. A status without a number skips the check and leaves the record as it was.
    if (status.seq) {
        if (session->lastSharingStatusSeq && *session->lastSharingStatusSeq >= *status.seq) {
            VUru::log(
                QStringLiteral("[Session] sharingStatus ignored: seq=%1 ≤ last=%2 via %3 (duplicate or stale copy)")
                    .arg(seqText)
                    .arg(*session->lastSharingStatusSeq)
                    .arg(via));
            return;
        }
        session->lastSharingStatusSeq = *status.seq;
    }
    // The payload's id is only compared and logged; the steps below use the id of the session the
    // message arrived on.
    if (status.userId && *status.userId != peerId) {
        VUru::log(
            QStringLiteral("[Session] sharing-status userId mismatch — payload=%1 connection=%2; using the connection")
                .arg(*status.userId, peerId));
    }
    const QString name = displayName(peerId, session);
    if (!status.sharing) {
        // Closing comes before the count is read, because the count decides whether another share
        // still needs the display awake. A count of 1 leaves sleep prevented.
        m_windows.closeViewer(peerId, name);
        // Cleared so that the next start is not taken for a repeat of this share.
        session->sharingName.reset();
        if (m_windows.openViewerCount() == 0 && m_displaySleep.allowDisplaySleep()) {
            platform::Log::print(QStringLiteral("[Session] Display sleep prevention disabled"));
        }
        m_center.post(vornixCallStateChanged);
        return;
    }
    // Only this connection's session names a share it opened a window for; a window without that
    // shows a connection of the host that has since been made anew.
    const bool earlierConnection = m_windows.hasViewer(peerId) && !session->sharingName;
    // A window with a name is a repeat, a window without one is a move, and no window is an
    // opening whatever the name says. Only the overlay flag is passed on for a repeat.
    if (m_windows.hasViewer(peerId) && !earlierConnection) {
        // The host restating its running share (its answer to our media-state request can cross
        // its own announcement): nothing new is received.
        VUru::log(QStringLiteral("[Session] sharingStatus repeats the share already shown for %1").arg(peerId));
        m_windows.showHostOverlaysInPicture(peerId, status.overlaysInPicture);
        return;
    }
    VUru::log(QStringLiteral("[E2E] screenShareReceived"));
    media::frametrace::mark("viewerToldOfShare");
    client.deliverRemoteScreenTrack();
    // Set before the track is checked, so a session can carry a name without a window. A later
    // status still gets past the repeat test then, because that test also asks for a window.
    session->sharingName = name;
    const auto track = client.remoteVideoTrack();
    if (!track) {
        m_center.post(vornixCallStateChanged);
        return;
    }
    const auto contact = m_contacts.contactName(peerId);
    if (earlierConnection) {
        VUru::log(QStringLiteral("[Session] viewer of %1 moves to its re-made connection").arg(peerId));
        m_windows.replaceViewerConnection(peerId, session->identity.label(contact), session->client(), track);
        m_windows.showHostOverlaysInPicture(peerId, status.overlaysInPicture);
        if (session->viewerControl != callflow::ViewerControlPhase::idle) {
            m_windows.applyControlPhase(peerId, session->viewerControl);
        }
        m_center.post(vornixCallStateChanged);
        return;
    }
    // The window must exist before the calls below, which address it by peer id.
    const ViewerOpening opening =
        m_windows.openViewer(peerId, session->identity.label(contact), session->client(), track);
    media::frametrace::mark("viewerWindowOpened");
    m_windows.showHostOverlaysInPicture(peerId, status.overlaysInPicture);
    // Control may have changed on the session before this window existed, so a phase other than
    // idle is handed to it now.
    if (session->viewerControl != callflow::ViewerControlPhase::idle) {
        m_windows.applyControlPhase(peerId, session->viewerControl);
    }
    m_displaySleep.preventDisplaySleep();
    // A window taken back from a share that ended before its first picture was never seen to
    // stop: a host flipping its status is heard once, not at every flip.
    if (opening == ViewerOpening::built) {
        m_sounds.playOneShot(QStringLiteral("screen_sharing_started.caf"), 0.4);
    }
    m_center.post(vornixViewerWindowOpened);
    m_center.post(vornixCallStateChanged);
}

} // namespace vornix::session
