#pragma once
// The call flow speaks of peers in the shared peer vocabulary; these names keep its code short.
#include "VornixCore/peer/PeerIdentity.h"

namespace vornix::callflow {

using peer::PeerClientKind;
using peer::PeerID;
using peer::PeerIdentity;
using peer::PeerMembership;
using peer::PeerSessionState;
using peer::toString;

} // namespace vornix::callflow
