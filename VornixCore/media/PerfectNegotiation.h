#pragma once
// Who yields when both sides offer at once. The host (the side that made the first offer) never
// yields; towards a browser peer the local side never yields either, so the browser is the one
// that does.
#include "VornixCore/peer/PeerIdentity.h"

namespace vornix::media::PerfectNegotiation {

enum class OfferDisposition { accept, ignore, rollbackThenAccept };

constexpr bool isPolite(bool isHost, peer::PeerClientKind remoteClient)
{
    return !isHost && remoteClient == peer::PeerClientKind::mac;
}

// A collision exists while this side is making an offer or its signalling state is not stable.
constexpr OfferDisposition dispositionForIncomingOffer(bool isPolite, bool makingOffer, bool isStable)
{
    const bool collision = makingOffer || !isStable;
    if (!collision) {
        return OfferDisposition::accept;
    }
    return isPolite ? OfferDisposition::rollbackThenAccept : OfferDisposition::ignore;
}

} // namespace vornix::media::PerfectNegotiation
