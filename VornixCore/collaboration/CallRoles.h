#pragma once
// What the collaboration parts ask of the running call, one role per owner: the session's host
// share answers whether this side shares, the call's actions keep its feature bits, the call desk
// paces a diagnostic per call. The session's own roles extend the first two.
//
// Main thread only.
#include <QString>

namespace vornix::collaboration {

// Whether this side shares its screen in the call (the host's share owns it).
class SharingSide {
public:
    virtual ~SharingSide() = default;

    virtual bool isSharing() const = 0;
};

// The call's feature bits (the call's actions keep them; cleared with the call).
class CallFeatureMarks {
public:
    virtual ~CallFeatureMarks() = default;

    // Ors a bit into the call's feature flags.
    virtual void markFeature(int bit) = 0;
};

// Whether the "not controlling" line may be written for a peer now: it could repeat on every paste,
// so the call desk lets one through per peer and window, afresh in each call.
class NotControllingLogPace {
public:
    virtual ~NotControllingLogPace() = default;

    virtual bool mayLogNotControlling(const QString& peerId) = 0;
};

} // namespace vornix::collaboration
