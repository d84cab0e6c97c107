// The stall watch on a real main thread: a loop that does not turn gets its stack written to
// standard error (the app's log file) and standard output (what a test that started the app reads),
// and the next turn is logged with the stall's length.
#include "Platform/StallWatch.h"
#include "support/LogCapture.h"
#include "support/TestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;
using vornix::platform::LogCapture;
using vornix::platform::StallWatch;

namespace {

// One standard stream into a pipe for the life of this object.
class StreamPipe {
public:
    explicit StreamPipe(int fd) : m_fd(fd)
    {
        EXPECT_EQ(::pipe(m_fds), 0);
        ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
        m_saved = ::dup(m_fd);
        ::dup2(m_fds[1], m_fd);
    }
    ~StreamPipe()
    {
        restore();
        ::close(m_fds[0]);
    }
    void restore()
    {
        if (m_saved < 0)
            return;
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        ::close(m_fds[1]);
        m_saved = -1;
    }
    // Reads without turning the event loop, until `fragment` arrived or `limit` passed.
    bool readUntil(const std::string& fragment, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (text.find(fragment) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p{m_fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue; // the watch's signal interrupts the wait too
            char buffer[4096];
            const ssize_t n = ::read(m_fds[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, size_t(n));
        }
        return true;
    }
    std::string text;

private:
    int m_fd;
    int m_fds[2] = {-1, -1};
    int m_saved = -1;
};

TEST(StallWatch, AStalledMainThreadWritesItsStackAndTheNextTurnIsLogged)
{
    LogCapture capture;
    StreamPipe errors(STDERR_FILENO);
    StreamPipe output(STDOUT_FILENO);
    StallWatch watch(200ms);
    // The loop stays still while this reads: a stall that lasts until the watch reports it (or a
    // minute, which fails).
    const bool reported = errors.readUntil("[Stall] end of stack", 60s);
    const bool shown = output.readUntil("[Stall] end of stack", 60s);
    errors.restore();
    output.restore();
    ASSERT_TRUE(reported) << errors.text;
    ASSERT_TRUE(shown) << output.text;
    for (const std::string& text : {errors.text, output.text}) {
        EXPECT_NE(text.find("[Stall] main thread has not turned for "), std::string::npos) << text;
        // At least one frame between the head and the end.
        const auto head = text.find(" ms; its stack:\n");
        const auto end = text.find("[Stall] end of stack");
        ASSERT_NE(head, std::string::npos);
        EXPECT_GT(end, head + std::string(" ms; its stack:\n").size()) << text;
    }

    EXPECT_TRUE(vornix::test::waitUntil(
        [&] { return capture.contains(QStringLiteral("[Stall] main thread turned again after ")); }, 60000));
}

// Benches read the longest turn to say how long the main thread stood still under a load: a turn
// that stood still is kept until taken, whatever else the loop did meanwhile.
TEST(StallWatch, TheLongestTurnIsKeptUntilItIsTaken)
{
    StreamPipe errors(STDERR_FILENO);
    StallWatch watch(300ms);
    StallWatch::takeLongestTurn();
    // The loop stands still until the watch reports it has for 300 ms (or a minute, which fails).
    const bool stalled = errors.readUntil("[Stall] end of stack", 60s);
    errors.restore();
    ASSERT_TRUE(stalled) << errors.text;
    long long longest = 0;
    EXPECT_TRUE(vornix::test::waitUntil(
        [&] {
            longest = std::max<long long>(longest, StallWatch::takeLongestTurn().count());
            return longest >= 250;
        },
        60000))
        << longest << " ms";
}

TEST(StallWatch, TheLimitComesFromTheEnvironmentAsWholeMilliseconds)
{
    struct Case {
        const char* value; // nullptr: unset
        long long expected;
    };
    for (const Case& c :
         {Case{nullptr, 0}, Case{"5000", 5000}, Case{"0", 0}, Case{"-3", 0}, Case{"12ms", 0}, Case{"", 0}}) {
        if (c.value)
            ::setenv("VORNIX_STALL_WATCH_MS", c.value, 1);
        else
            ::unsetenv("VORNIX_STALL_WATCH_MS");
        EXPECT_EQ(StallWatch::limitFromEnvironment().count(), c.expected) << (c.value ? c.value : "unset");
    }
    ::unsetenv("VORNIX_STALL_WATCH_MS");
}

} // namespace
