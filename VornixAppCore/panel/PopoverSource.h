#pragma once
// What the popover model reads, and what the panel's controls start: two small roles over the
// session controller, the presence list, the missed-call tracker and the account client. The real
// ones are in SessionPopoverSource.h; tests pass fakes.
#include "VornixAppCore/panel/PopoverState.h"
#include "VornixCore/session/ServerConnectionStatus.h"

#include <QCoro/QCoroTask>
#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::panel {

class PopoverSource {
public:
    virtual ~PopoverSource() = default;

    virtual std::vector<Friend> allFriends() const = 0;
    virtual bool hasFetchedFriends() const = 0;
    virtual std::optional<MissedCall> missedCall() const = 0;
    virtual bool isAuthenticated() const = 0;
    virtual std::optional<QString> currentUserName() const = 0;
    virtual session::ServerConnectionStatus connectionStatus() const = 0;
    virtual CallReading readCall() const = 0;
    // The quality of the running call now; none without one.
    virtual std::optional<ConnectionQuality> connectionQuality() const = 0;
};

// A display the share control may offer; opaque to the panel apart from its id.
struct DisplayChoice {
    std::uint32_t id = 0;
    QString name;
    QRect frame;         // where it is in the arrangement (root coordinates)
    bool isMain = false; // the primary display
    bool operator==(const DisplayChoice&) const = default;
};

class PanelActions {
public:
    virtual ~PanelActions() = default;

    virtual void startCall(const QString& contactId) = 0;
    virtual void endSession(const QString& reason) = 0;
    virtual void acceptIncomingCall() = 0;
    virtual void rejectIncomingCall() = 0;
    virtual void addPeerToRoom(const QString& contactId) = 0;
    // False when there was no missed call to clear.
    virtual bool clearMissedCall() = 0;
    virtual void toggleMute() = 0;
    virtual void toggleWebcam() = 0;
    // None: sharing started (or is not possible now); a list of two or more: the user chooses.
    virtual QCoro::Task<std::optional<std::vector<DisplayChoice>>> startScreenShareOrPickDisplay() = 0;
    virtual void startScreenShare(std::optional<std::uint32_t> displayId) = 0;
    virtual void stopScreenShare() = 0;
    virtual QCoro::Task<bool> copyInviteLink() = 0;
    virtual void openSoloPreview() = 0;
    // Takes control back from the peer; nothing when the peer has no session any more.
    virtual void stopControl(const QString& peerId) = 0;
};

} // namespace vornix::panel
