#pragma once
// Plain values the panel shows: what the popover model mirrors of the session, and the readings
// it takes them from. No Qt object, no service: views, planners and tests share these.
#include "VornixCore/callflow/CallState.h"
#include "VornixCore/callflow/MissedCallTracker.h"
#include "VornixCore/callflow/PeerIdentity.h"
#include "VornixCore/callflow/PresenceManager.h"
#include "VornixCore/invitations/InviteResults.h"
#include "VornixCore/stats/ConnectionQuality.h"

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vornix::panel {

using callflow::Friend;
using MissedCall = callflow::MissedCallTracker::MissedCall;
using stats::ConnectionQuality;

// A remote peer controlling this computer now.
struct ControllingPeerRow {
    QString id;
    QString name;
    bool operator==(const ControllingPeerRow&) const = default;
};

// The answer to an opened invitation link, as the panel's notice shows it.
using invitations::InviteNotice;

// One peer session of the call as the peer store holds it.
struct PeerReading {
    QString peerId;
    callflow::PeerIdentity identity;
    std::optional<QString> sharingName; // set while the peer shares its screen with us
    bool operator==(const PeerReading&) const = default;
};

// Everything the call-state refresh reads of the session at one moment.
struct CallReading {
    callflow::CallState state;
    bool isHosting = false;
    bool isSoloSharing = false;
    bool isSharing = false;
    bool isMuted = false;
    bool isWebcamOn = false;
    std::vector<PeerReading> peers;          // the peer store's sessions, in its order
    std::vector<QString> controllingPeerIds; // granted control, ascending id
    bool browserJoinEnabled = false;         // a current user exists and lets guests join by browser
    std::optional<QString> primaryPeerId;
    std::set<QString> currentCallPeerIds;
    bool canAddPeer = false;
    std::optional<QString> pendingAddPeerId;
    std::optional<QDateTime> callConnectedAt;
    std::optional<ConnectionQuality> connectionQuality; // none without a connected peer
};

// The popover model's published values.
struct PopoverState {
    std::vector<Friend> friends; // display order
    bool hasFetchedFriends = false;
    bool isAuthenticated = false;
    QString userName = QStringLiteral("Unknown");
    bool isHosting = false;
    bool isSoloSharing = false;
    bool isSharing = false;
    bool isInCall = false;
    bool isCalling = false;
    bool isConnecting = false;
    bool isMuted = false;
    bool isWebcamOn = false;
    std::map<QString, QString> remoteSharingPeers;
    std::vector<ControllingPeerRow> controllingPeers;
    bool showsInviteLink = false;
    std::optional<QString> callPeerId;
    std::set<QString> callPeerIds;
    std::map<QString, QString> roomPeerNames;
    bool canAddPeer = false;
    std::optional<QString> pendingAddPeerId;
    std::optional<QDateTime> callConnectedAt;
    ConnectionQuality connectionQuality = ConnectionQuality::good;
    std::optional<MissedCall> missedCall;
    std::optional<QString> ringingFromId;
    bool showCaptureFallbackBanner = false;
    std::optional<QString> captureFallbackReason;
    // The last share of this call was refused because the session cannot capture the screen; the
    // banner says so until a share runs or the call ends.
    bool captureRefused = false;
    // With it: the user refused or closed the desktop's own screen-sharing dialog.
    bool captureDenied = false;
    std::optional<QString> callErrorMessage;
    std::optional<InviteNotice> inviteNotice;
    bool isNotConnected = false;

    bool operator==(const PopoverState&) const = default;
};

// The call-state refresh as a pure step: writes the call fields of `state` from `reading`, with
// contact names taken from `allFriends` (first match by id). Leaves the other fields alone.
void mirrorCallState(PopoverState& state, const CallReading& reading, const std::vector<Friend>& allFriends);

} // namespace vornix::panel
