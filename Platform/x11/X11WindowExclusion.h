#pragma once
// Which windows a picture leaves out: the ones the owner names and the ones its rule picks, judged
// on the window stack read in the same moment as the picture.
#include "Platform/ScreenGrabber.h"
#include "Platform/x11/X11TopLevelWindows.h"

#include <cstdint>
#include <set>
#include <vector>

namespace vornix::platform::x11 {

class WindowExclusion {
public:
    void setNamed(const std::set<uint32_t>& ids) { m_named = ids; }
    void setRule(ExclusionRule rule) { m_rule = std::move(rule); }
    // Whether pictures may leave windows out: then they are taken with other clients held.
    bool leaving() const { return !m_named.empty() || static_cast<bool>(m_rule); }

    // The windows the picture about to be taken leaves out, from `stack` as it is now.
    void judge(const std::vector<CachedWindow>& stack);
    // The stack could not be read: only the named windows are known to be left out.
    void judgeNamedOnly() { m_current = m_named; }
    // The picture leaves nothing out.
    void clear()
    {
        m_current.clear();
        m_ruled.clear();
    }
    bool leavesOutAny() const { return !m_current.empty(); }
    // The ids the current picture leaves out.
    const std::set<uint32_t>& current() const { return m_current; }
    bool isExcluded(const TopLevelWindow& t) const;

private:
    std::set<uint32_t> m_named;   // named by the owner
    ExclusionRule m_rule;         // judged on every window at each grab
    std::set<uint32_t> m_current; // what the current picture leaves out: the ids and the rule's
    std::set<uint32_t> m_ruled;   // what the rule left out of the last picture it judged
};

} // namespace vornix::platform::x11
