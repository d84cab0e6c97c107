// The processors a process may use, as its affinity allows (what `taskset -c 0,1` sets).
#include "Platform/Processors.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

using vornix::platform::usableProcessors;

TEST(Processors, CountsWhatTheAffinityAllowsNotTheMachine)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(usableProcessors(), unsigned(CPU_COUNT(&allowed)));

    // A thread of its own narrowed to one processor (the test's own thread keeps its set).
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) {
        ++first;
    }
    ASSERT_LT(first, CPU_SETSIZE);
    unsigned narrowed = 0;
    bool pinned = false;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        pinned = sched_setaffinity(0, sizeof one, &one) == 0;
        narrowed = usableProcessors();
    }).join();
    ASSERT_TRUE(pinned);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(usableProcessors(), unsigned(CPU_COUNT(&allowed)));
}
