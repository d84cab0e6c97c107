#pragma once
// Why a peer connection's ICE failed, as diagnosed from the local candidates it gathered.
#include "VornixCore/stats/RawValue.h"

namespace vornix::stats {

enum class ICEFailureReason {
    noHostCandidates, // "no_host_candidates"
    noSrflxNoRelay,   // "no_srflx_no_relay"
    noSrflx,          // "no_srflx"
    noRelay,          // "no_relay"
    allPairsFailed,   // "all_pairs_failed"
};

// The form written to logs and metrics.
QString rawValue(ICEFailureReason reason);
template <>
std::optional<ICEFailureReason> fromRawValue<ICEFailureReason>(QStringView text);

} // namespace vornix::stats
