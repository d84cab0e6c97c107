#include "support/QtPrinters.h"

#include "VornixCore/callflow/CallTeardownPlan.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vornix::callflow;

TEST(CallTeardownPlan, StepNames)
{
    EXPECT_EQ(rawValue(CallTeardownStep::resetCallFlow), QStringLiteral("resetCallFlow"));
    EXPECT_EQ(rawValue(CallTeardownStep::teardownWebRTCAndCapture), QStringLiteral("teardownWebRTCAndCapture"));
}

TEST(CallTeardownPlan, OrderKeepsEveryConstraint)
{
    const auto& sync = CallTeardownPlan::synchronousSteps();
    const auto& deferred = CallTeardownPlan::deferredSteps();
    ASSERT_EQ(sync.size(), 13u);
    EXPECT_EQ(sync.front(), CallTeardownStep::emitE2EMarker);
    EXPECT_EQ(sync.back(), CallTeardownStep::resetConnectionState);
    EXPECT_EQ(deferred, (std::vector<CallTeardownStep>{CallTeardownStep::teardownUI, CallTeardownStep::showRatingPanel,
                                                       CallTeardownStep::clearEndingFlag}));
    std::vector<CallTeardownStep> whole = sync;
    whole.insert(whole.end(), deferred.begin(), deferred.end());
    EXPECT_TRUE(std::is_permutation(whole.begin(), whole.end(), allTeardownSteps().begin(), allTeardownSteps().end()));

    auto pos = [&](CallTeardownStep s) { return std::find(whole.begin(), whole.end(), s) - whole.begin(); };
    ASSERT_EQ(CallTeardownPlan::constraints().size(), 16u);
    for (const auto& c : CallTeardownPlan::constraints()) {
        SCOPED_TRACE(rawValue(c.before).toStdString() + " before " + rawValue(c.after).toStdString());
        EXPECT_LT(pos(c.before), pos(c.after));
        EXPECT_FALSE(c.why.isEmpty());
    }

    // The wire-critical steps are synchronous and keep their relative order.
    std::vector<long> at;
    for (auto s : CallTeardownPlan::wireCriticalSteps()) {
        const auto it = std::find(sync.begin(), sync.end(), s);
        ASSERT_NE(it, sync.end());
        at.push_back(it - sync.begin());
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_EQ(at.size(), 5u);
}
