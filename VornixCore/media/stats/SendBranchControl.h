#pragma once
// The screen sender's encoding parameters as the adaptation sets them, and the seam through which
// it sets them: scale-down factor, bitrate bounds, frame-rate cap and whether the branch sends.
// Read-back reports the values the elements really hold.
#include <cstdint>

namespace vornix::media {

struct ScreenEncoding {
    double scaleDownBy = 1.0;
    std::int64_t maxBitrate = 0; // bits per second, 0 = none
    std::int64_t minBitrate = 0; // bits per second, 0 = none
    int maxFramerate = 0;        // 0 = no cap
    bool active = true;
    bool maintainResolution = false; // sharp mode keeps resolution, fluid mode balances

    bool operator==(const ScreenEncoding&) const = default;
};

class SendBranchControl {
public:
    virtual ~SendBranchControl() = default;
    virtual void setEncoding(const ScreenEncoding& encoding) = 0;
    virtual ScreenEncoding encoding() const = 0;
    // Only the frame-rate cap; everything else stays.
    virtual void setMaxFramerate(int fps) = 0;
};

} // namespace vornix::media
