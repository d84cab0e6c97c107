// Work off the click-to-picture path runs at a lower priority than the rest of the app.
#include "Platform/ThreadPriority.h"
#include "Platform/LogWriter.h"
#include "Platform/SerialQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace vornix::platform;

namespace {
// Reads niceness on the very thread that does the work: as a job on each queue, and inside the log
// writer's write callback. The test thread's own value is taken first as the base that the others
// are measured against.
int nicenessOn(SerialQueue& queue)
{
    // Outside Linux's range of -20 to 19, so a job that never ran cannot pass for a real reading.
    int nice = -100;
    EXPECT_TRUE(queue.sync([&] { nice = currentThreadNiceness(); }));
    return nice;
}
} // namespace

TEST(ThreadPriority, BackgroundQueuesAndTheLogWriterRunNicerThanTheirMaker)
{
    const int base = currentThreadNiceness();
    // Niceness stops at 19: from a base of 15, an offset of 10 would give 19, not 25.
    const int lowered = std::min(base + backgroundNiceness, 19);

    SerialQueue normal(QStringLiteral("test.normal"));
    SerialQueue background(QStringLiteral("test.background"), SerialQueue::Priority::background);
    EXPECT_EQ(nicenessOn(normal), base);
    EXPECT_EQ(nicenessOn(background), lowered);

    std::mutex lock;
    std::condition_variable wrote;
    std::optional<int> writerNice;
    {
        LogWriter writer("test.log",
                         [&](const LogChunk&) {
                             std::lock_guard guard(lock);
                             writerNice = currentThreadNiceness();
                             wrote.notify_all();
                         },
                         {});
        writer.post(LogChunk{QByteArrayLiteral("a line\n")});
        std::unique_lock wait(lock);
        // The predicate also covers a write that finished before this wait began, whose
        // notification is already gone.
        ASSERT_TRUE(wrote.wait_for(wait, std::chrono::seconds(30), [&] { return writerNice.has_value(); }));
    }
    EXPECT_EQ(writerNice, lowered);
    // The maker's own thread is untouched.
    EXPECT_EQ(currentThreadNiceness(), base);
}
