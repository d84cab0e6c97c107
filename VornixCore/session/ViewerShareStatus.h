#pragma once
// A host's sharing status as the watching side takes it: every status comes twice (on the control
// and on the latency channel, with one sequence number), the first copy opens or closes the viewer
// window of that host and later or older copies are dropped, so a late copy of an old status never
// reverses a newer one. A window still showing an earlier connection of the host (one re-made by a
// restart) moves to the connection the status came on. The display stays awake while any shared
// screen is watched. The window hears whether the host's overlays are in its picture.
//
// Main thread only.
#include "Platform/NotificationCenter.h"
#include "VornixCore/callflow/ContactNames.h"
#include "VornixCore/callflow/PeerSessionStore.h"
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/DataChannelMessage.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/session/ChannelNotices.h"
#include "VornixCore/session/HostPointerWindows.h"
#include "VornixCore/session/SessionRoles.h"
#include "VornixCore/session/SoloPreview.h"

#include <functional>
#include <optional>

namespace vornix::session {

// How a host's viewer window came to show its share.
enum class ViewerOpening {
    built,   // a new window
    resumed, // the window of the host's last share, which ended before it showed a picture
};

// The viewer windows that show a host's screen (the interface module implements it).
class SharedScreenWindows : public PreviewWindows, public HostPointerWindows, public HostMuteWindows {
public:
    virtual ~SharedScreenWindows() = default;

    virtual bool hasViewer(const QString& peerId) const = 0;
    // Registers and shows the window of `peerId` with the host's screen track.
    virtual ViewerOpening openViewer(const QString& peerId, const QString& label, const media::WebRTCClientPtr& client,
                                     const media::VideoTrackPtr& track) = 0;
    // The window shows that the share ended, then goes.
    virtual void closeViewer(const QString& peerId, const QString& name) = 0;
    virtual int openViewerCount() const = 0;
    virtual void applyControlPhase(const QString& peerId, callflow::ViewerControlPhase phase) = 0;
    // The call's interface goes: every window closes at once.
    virtual void closeAllViewers() {}
    // The host's connection was made anew (a restart): its open window shows the new connection's
    // track from now on. By default the window closes and opens again.
    virtual void replaceViewerConnection(const QString& peerId, const QString& label,
                                         const media::WebRTCClientPtr& client, const media::VideoTrackPtr& track)
    {
        closeViewer(peerId, label);
        (void)openViewer(peerId, label, client, track);
    }
    // Whether the picture of `peerId`'s share holds that host's overlays (a whole screen of a desktop
    // that cannot leave windows out): its window then leaves out of its own drawing what the
    // picture already shows. Said after each status that opens or keeps the window.
    virtual void showHostOverlaysInPicture(const QString& /*peerId*/, bool /*inPicture*/) {}
    // The ink drawn in the window showing `peerId`'s screen; none without such a window.
    virtual collaboration::InkManager* viewerInk(const QString& /*peerId*/) { return nullptr; }
    // A click the host made, shown over its screen in that window.
    virtual void showClick(const QString& /*peerId*/, const collaboration::ClickMessage& /*click*/) {}
    // HostPointerWindows: without viewer windows of its own nothing draws the host's pointer.
    void hostCursorMoved(const QString& /*peerId*/, const collaboration::CursorPositionPacket& /*packet*/) override {}
    void hostCursorLook(const QString& /*peerId*/, const collaboration::CursorMessage& /*message*/) override {}
    // The local preview of this side's own shared screen; none: no preview shows.
    virtual std::shared_ptr<PreviewWindow> openPreview(const media::VideoTrackPtr& /*track*/,
                                                       const media::WebRTCClientPtr& /*client*/,
                                                       PreviewCloseWatch& /*watch*/) override
    {
        return nullptr;
    }
};

class ViewerShareStatus final : public SharingStatusNotices {
public:
    ViewerShareStatus(callflow::PeerSessionStore& peerStore, SharedScreenWindows& windows,
                      DisplaySleepControl& displaySleep, const callflow::ContactNames& contacts, CallSounds& sounds,
                      platform::NotificationCenter& center);

    // `via` names the channel in log lines.
    void applySharingStatus(const collaboration::SharingStatus& status, media::WebRTCClientProtocol& client,
                            const QString& via) override;

private:
    QString displayName(const QString& peerId, const callflow::PeerSessionPtr& session) const;

    callflow::PeerSessionStore& m_peerStore;
    SharedScreenWindows& m_windows;
    DisplaySleepControl& m_displaySleep;
    const callflow::ContactNames& m_contacts;
    CallSounds& m_sounds;
    platform::NotificationCenter& m_center;
};

} // namespace vornix::session
