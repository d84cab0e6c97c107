#include "Platform/x11/X11WindowExclusion.h"

namespace vornix::platform::x11 {

void WindowExclusion::judge(const std::vector<CachedWindow>& stack)
{
    m_current = m_named;
    if (!m_rule) {
        m_ruled.clear();
        return;
    }
    std::set<uint32_t> ruled;
    for (const CachedWindow& cw : stack) {
        // A window left out whose present is in doubt stays out: it may still show what it was. A
        // popup whose owner is lost may be anyone's: out.
        if (m_rule(cw.info) || cw.ownerLost || (cw.inDoubt && m_ruled.count(cw.info.frameId) != 0)) {
            ruled.insert(cw.info.id);
            ruled.insert(cw.info.frameId);
        }
    }
    m_current.insert(ruled.begin(), ruled.end());
    m_ruled = std::move(ruled);
}

bool WindowExclusion::isExcluded(const TopLevelWindow& t) const
{
    return m_current.count(t.id) != 0 || m_current.count(t.frameId) != 0;
}

} // namespace vornix::platform::x11
