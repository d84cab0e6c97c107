// GoogleTest before the X11 headers, whose macros (None among them) clash with its names.
#include <gtest/gtest.h>

#include "Platform/x11/X11WindowExclusion.h"

#include <functional>
#include <set>
#include <vector>

namespace vornix::platform::x11 {
namespace {

CachedWindow window(uint32_t id, uint32_t frameId, const char* wmClass = "")
{
    CachedWindow cw;
    cw.info.id = id;
    cw.info.frameId = frameId;
    cw.info.wmClass = QString::fromLatin1(wmClass);
    return cw;
}

// A client (id 11) in a frame (id 10), a bare window (20), and a second client (31) in a frame (30).
const std::vector<CachedWindow> kStack{window(11, 10, "Editor"), window(20, 20, "Popup"), window(31, 30, "Viewer")};

struct Case {
    const char* name;
    std::set<uint32_t> named;
    ExclusionRule rule;
    std::vector<bool> expected; // per window of kStack
};

TEST(WindowExclusion, JudgesNamedWindowsAndTheRuleOnTheStack)
{
    const std::vector<Case> cases{
        {"nothing named, no rule", {}, nullptr, {false, false, false}},
        {"the client named", {11}, nullptr, {true, false, false}},
        {"the frame named", {30}, nullptr, {false, false, true}},
        {"an id not on the stack", {99}, nullptr, {false, false, false}},
        {"the rule picks by class",
         {},
         [](const TopLevelWindow& t) { return t.wmClass == "Viewer"; },
         {false, false, true}},
        {"named and ruled together",
         {20},
         [](const TopLevelWindow& t) { return t.wmClass == "Editor"; },
         {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowExclusion exclusion;
        exclusion.setNamed(c.named);
        exclusion.setRule(c.rule);
        EXPECT_EQ(exclusion.leaving(), !c.named.empty() || static_cast<bool>(c.rule));
        exclusion.judge(kStack);
        for (size_t i = 0; i < kStack.size(); ++i) {
            EXPECT_EQ(exclusion.isExcluded(kStack[i].info), c.expected[i]) << "window " << i;
        }
    }
}

TEST(WindowExclusion, AnUnreadableStackKeepsOnlyTheNamedAndClearingLeavesNothingOut)
{
    WindowExclusion exclusion;
    exclusion.setNamed({20});
    exclusion.setRule([](const TopLevelWindow&) { return true; });
    exclusion.judge(kStack);
    EXPECT_TRUE(exclusion.isExcluded(kStack[0].info));

    exclusion.judgeNamedOnly();
    EXPECT_FALSE(exclusion.isExcluded(kStack[0].info));
    EXPECT_TRUE(exclusion.isExcluded(kStack[1].info));
    EXPECT_TRUE(exclusion.leavesOutAny());

    exclusion.clear();
    EXPECT_FALSE(exclusion.leavesOutAny());
    EXPECT_FALSE(exclusion.isExcluded(kStack[1].info));
}

// A window whose present is in doubt (its client or its owner went) keeps the judgement of the
// last picture only if that judgement left it out: it may still show what it was.
TEST(WindowExclusion, AWindowInDoubtStaysOutOnlyIfTheLastPictureLeftItOut)
{
    const auto hidesChat = [](const TopLevelWindow& t) { return t.wmClass == "Chat"; };
    const auto inDoubt = [](CachedWindow cw) {
        cw.inDoubt = true;
        cw.info.wmClass.clear();
        return cw;
    };
    struct Row {
        const char* name;
        CachedWindow before;
        CachedWindow now;
        bool outNow;
    };
    const std::vector<Row> rows{
        {"left out, then in doubt", window(11, 10, "Chat"), inDoubt(window(0, 10)), true},
        {"shown, then in doubt", window(11, 10, "Editor"), inDoubt(window(0, 10)), false},
        {"left out, then known as something shown", window(11, 10, "Chat"), window(12, 10, "Editor"), false},
        {"left out, then in doubt under another id", window(11, 10, "Chat"), inDoubt(window(0, 40)), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowExclusion exclusion;
        exclusion.setRule(hidesChat);
        exclusion.judge({row.before});
        exclusion.judge({row.now});
        EXPECT_EQ(exclusion.isExcluded(row.now.info), row.outNow);
        // It stays that way as long as the doubt lasts.
        exclusion.judge({row.now});
        EXPECT_EQ(exclusion.isExcluded(row.now.info), row.outNow);
    }

    // A popup whose owner is lost is out, whatever the last picture did with it.
    {
        WindowExclusion exclusion;
        exclusion.setRule(hidesChat);
        CachedWindow lost = window(20, 20);
        lost.ownerLost = true;
        exclusion.judge({lost});
        EXPECT_TRUE(exclusion.isExcluded(lost.info));
    }

    // Pictures that leave nothing out forget it.
    WindowExclusion exclusion;
    exclusion.setRule(hidesChat);
    exclusion.judge({window(11, 10, "Chat")});
    exclusion.clear();
    exclusion.judge({inDoubt(window(0, 10))});
    EXPECT_FALSE(exclusion.isExcluded(inDoubt(window(0, 10)).info));
}

} // namespace
} // namespace vornix::platform::x11
