#include "Platform/x11/X11WindowExclusion.h"

namespace vornix::platform::x11 {

void WindowExclusion::judge(const std::vector<CachedWindow>& stack)
{
    m_current = m_named;
    if (!m_rule) {
        return;
    }
    for (const CachedWindow& cw : stack) {
        if (m_rule(cw.info)) {
            m_current.insert(cw.info.id);
            m_current.insert(cw.info.frameId);
        }
    }
}

bool WindowExclusion::isExcluded(const TopLevelWindow& t) const
{
    return m_current.count(t.id) != 0 || m_current.count(t.frameId) != 0;
}

} // namespace vornix::platform::x11
