/*
 * Lets pictures through at a capped average rate by saving up credit for the time between them.
 */
#include "VornixCore/media/stats/FrameRateCap.h"

#include <algorithm>

namespace vornix::media {

bool FrameRateCap::admit(std::int64_t atUs, double fps)
{
    const std::int64_t since = m_lastUs ? std::max<std::int64_t>(atUs - *m_lastUs, 0) : 0;
    const bool first = !m_lastUs;
    m_lastUs = atUs;
    if (!(fps > 0) || first) {
        m_credit = 0;
        return true;
    }
    // At 30 offered and a cap of 20, each picture earns 2/3: one refused, two passed, repeating.
    m_credit = std::min(m_credit + double(since) * 1e-6 * fps, kMostCredit);
    if (m_credit < 1.0 - kSlack - 1e-9) { // credit summed from parts may fall a rounding short
        return false;
    }
    m_credit -= 1.0;
    return true;
}

} // namespace vornix::media
