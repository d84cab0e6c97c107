#include "Platform/LogWriter.h"
#include "support/LogCapture.h"

#include <QByteArrayList>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace vornix::platform;
using namespace std::chrono_literals;

namespace {

// A destination that holds the writer inside its first write until released, and records every
// write: the queue's behaviour behind a stalled outlet, without timing.
class GatedDestination {
public:
    void operator()(const LogChunk& chunk)
    {
        std::unique_lock lock(m_lock);
        m_written.append(chunk.bytes);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void waitUntilEntered()
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void open()
    {
        std::lock_guard guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    QByteArrayList written() const
    {
        std::lock_guard guard(m_lock);
        return m_written;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    QByteArrayList m_written;
    bool m_entered = false;
    bool m_open = false;
};

struct Pipe {
    Pipe()
    {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
        // The smallest pipe the kernel allows, so a few lines fill it.
        EXPECT_GE(::fcntl(write, F_SETPIPE_SZ, 4096), 0);
    }
    ~Pipe()
    {
        closeWrite();
        ::close(read);
    }
    void closeWrite()
    {
        if (write >= 0) {
            ::close(write);
            write = -1;
        }
    }
    // Reads until `last` has arrived whole (or the pipe ends).
    QByteArray readThrough(const QByteArray& last) const
    {
        QByteArray out;
        char buffer[4096];
        while (!out.contains(last)) {
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            out.append(buffer, n);
        }
        return out;
    }
    QByteArray readToEnd() const { return readThrough(QByteArray("\n\x01 never written")); }

    int read = -1;
    int write = -1;
};

QByteArray numbered(int i)
{
    return "[Test] line " + QByteArray::number(i) + ' ' + QByteArray(60, 'x') + '\n';
}

// What arrived behind a stalled reader: the numbered lines whole and in order, and before each gap
// drop notes that count exactly the lines missing there. Returns the numbers seen.
std::vector<int> checkOrderedWithDropNotes(const QByteArray& output, int total)
{
    const QRegularExpression lineForm(QStringLiteral("^\\[Test\\] line (\\d+) x{60}$"));
    const QRegularExpression noteForm(QStringLiteral("^\\[Log\\] (\\d+) log lines dropped$"));
    std::vector<int> seen;
    int notes = 0;
    qint64 noted = 0; // since the last numbered line
    int next = 0;
    for (const QByteArray& raw : output.split('\n')) {
        if (!raw.startsWith("[Test] line ") && !raw.startsWith("[Log]")) {
            continue; // the test runner's own lines
        }
        const QString line = QString::fromUtf8(raw);
        if (const auto note = noteForm.match(line); note.hasMatch()) {
            ++notes;
            noted += note.captured(1).toLongLong();
            continue;
        }
        const auto match = lineForm.match(line);
        EXPECT_TRUE(match.hasMatch()) << "a line was cut or mixed: " << raw.constData();
        const int number = match.captured(1).toInt();
        EXPECT_GE(number, next) << "lines out of order";
        EXPECT_EQ(noted, number - next) << "the notes before line " << number << " count the lines lost there";
        noted = 0;
        next = number + 1;
        seen.push_back(number);
    }
    EXPECT_GE(notes, 1) << "nothing was noted as dropped";
    EXPECT_EQ(next, total) << "the newest line is always written";
    return seen;
}

} // namespace

TEST(LogWriter, DropsTheOldestWaitingLinesAndNotesThemWhereTheyWereLost)
{
    struct Case {
        const char* name;
        LogWriter::Limits limits;
        QByteArrayList posted;   // after "first", which the writer is holding
        QByteArrayList expected; // the note carries how many were dropped
    };
    const Case cases[] = {
        {"within the line limit", {3, 1000}, {"a\n", "b\n", "c\n"}, {"first\n", "a\n", "b\n", "c\n"}},
        {"past the line limit",
         {2, 1000},
         {"a\n", "b\n", "c\n", "d\n"},
         {"first\n", "[Log] 2 log lines dropped\n", "c\n", "d\n"}},
        {"past the byte limit",
         {100, 8},
         {"aaaa\n", "bbbb\n", "cc\n"},
         {"first\n", "[Log] 1 log lines dropped\n", "bbbb\n", "cc\n"}},
        {"one line longer than the byte limit is kept",
         {100, 4},
         {"a\n", "0123456789\n"},
         {"first\n", "[Log] 1 log lines dropped\n", "0123456789\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<GatedDestination>();
        std::vector<QByteArray> posted;
        {
            LogWriter writer(
                "test.log", [gate](const LogChunk& chunk) { (*gate)(chunk); }, c.limits);
            writer.post(LogChunk{"first\n", nullptr, nullptr});
            gate->waitUntilEntered(); // the writer now holds "first" and cannot take more
            for (const QByteArray& line : c.posted) {
                writer.post(LogChunk{line, nullptr, nullptr});
            }
            gate->open();
            EXPECT_TRUE(writer.flush(60s));
        }
        EXPECT_EQ(gate->written(), c.expected);
    }
}

TEST(LogWriter, FlushWaitsForEarlierLinesAndReportsAStalledDestination)
{
    auto gate = std::make_shared<GatedDestination>();
    LogWriter writer(
        "test.log", [gate](const LogChunk& chunk) { (*gate)(chunk); }, LogWriter::Limits{});
    writer.post(LogChunk{"held\n", nullptr, nullptr});
    gate->waitUntilEntered();
    writer.post(LogChunk{"queued\n", nullptr, nullptr});
    EXPECT_FALSE(writer.flush(1ms)) << "the held line is not written yet";
    gate->open();
    EXPECT_TRUE(writer.flush(60s));
    EXPECT_EQ(gate->written(), (QByteArrayList{"held\n", "queued\n"}));
}

// A real pipe whose reader stops: posting never waits, and once the reader drains the pipe the lines
// come out in order with one note for what the bound cost.
TEST(LogWriter, APipeWhoseReaderStopsNeverStallsTheCaller)
{
    Pipe pipe;
    const int fd = pipe.write;
    LogWriter writer(
        "test.log", [fd](const LogChunk& chunk) { (void)::write(fd, chunk.bytes.constData(), chunk.bytes.size()); },
        LogWriter::Limits{100, 1 << 20}); // the queue alone holds more than the pipe takes
    constexpr int total = 400;            // far more than the pipe and the queue hold together
    auto posting = std::async(std::launch::async, [&] {
        for (int i = 0; i < total; ++i) {
            writer.post(LogChunk{numbered(i), nullptr, nullptr});
        }
    });
    const bool returned = posting.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(returned) << "posting waited for the reader";
    EXPECT_FALSE(writer.flush(1ms)) << "the writer is held by the full pipe";

    const QByteArray output = pipe.readThrough(numbered(total - 1));
    EXPECT_TRUE(writer.flush(60s));
    const std::vector<int> seen = checkOrderedWithDropNotes(output, total);
    EXPECT_LE(seen.size(), 100u + 4096u / 70u + 2u) << "more lines than the pipe and the queue can hold";
}

// The same through the log itself, with standard output pointed at the pipe.
TEST(LogStandardOutput, AStalledReaderNeitherStallsLoggingNorHidesLinesFromCaptures)
{
    Pipe pipe;
    const int savedStdout = ::dup(STDOUT_FILENO);
    ASSERT_TRUE(Log::flush(60s));
    ::dup2(pipe.write, STDOUT_FILENO);

    constexpr int total = 12000; // past the queue's line limit
    LogCapture capture;
    auto logging = std::async(std::launch::async, [] {
        for (int i = 0; i < total; ++i) {
            Log::print(QString::fromUtf8(numbered(i).chopped(1)));
        }
    });
    const bool returned = logging.wait_for(60s) == std::future_status::ready;
    const int captured = capture.count(QStringLiteral("[Test] line "));
    const bool flushedWhileStalled = Log::flush(1ms);

    const QByteArray output = pipe.readThrough(numbered(total - 1));
    const bool flushed = Log::flush(60s);
    ::dup2(savedStdout, STDOUT_FILENO);
    ::close(savedStdout);

    EXPECT_TRUE(returned) << "logging waited for the reader";
    EXPECT_EQ(captured, total) << "a capture sees every line at once";
    EXPECT_FALSE(flushedWhileStalled);
    EXPECT_TRUE(flushed);
    const std::vector<int> seen = checkOrderedWithDropNotes(output, total);
}

// Runs as a child process of the next test (re-started with VORNIX_LOG_EXIT_CHILD set): prints the
// lines and exits normally, with the writers' queues still full.
TEST(LogAtExit, Child)
{
    const QByteArray childRole = qgetenv("VORNIX_LOG_EXIT_CHILD");
    if (childRole.isEmpty()) {
        GTEST_SKIP() << "only as a child of the exit tests";
    }
    std::fflush(stdout); // the test runner's own output, so exit has nothing of its own to write
    const int lines = childRole.toInt();
    for (int i = 0; i < lines; ++i) {
        Log::print(QString::fromUtf8(numbered(i).chopped(1)));
        if (i == 0) {
            Log::flush(60s); // the first line is in the pipe before it can fill
        }
    }
    std::exit(0);
}

namespace {

struct Child {
    pid_t pid = -1;
};

Child startChild(const Pipe& pipe, int lines)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    env.push_back("VORNIX_LOG_EXIT_CHILD=" + std::to_string(lines));
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=LogAtExit.Child";
    char* argv[] = {self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe.write, STDOUT_FILENO);
    Child child;
    EXPECT_EQ(::posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits for the child's exit; kills it when it has not ended by the guard (a hang is a failure).
bool exitedNormally(const Child& child, std::chrono::seconds guard)
{
    auto waiting = std::async(std::launch::async, [pid = child.pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    });
    if (waiting.wait_for(guard) != std::future_status::ready) {
        ::kill(child.pid, SIGKILL);
        waiting.wait();
        return false;
    }
    const int status = waiting.get();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST(LogAtExit, ANormalExitWritesTheLastLines)
{
    Pipe pipe;
    constexpr int total = 3000;
    const Child child = startChild(pipe, total);
    pipe.closeWrite();
    const QByteArray output = pipe.readToEnd(); // until the child's end closes the pipe
    EXPECT_TRUE(exitedNormally(child, 60s));
    EXPECT_TRUE(output.contains(numbered(total - 1))) << "the last line was lost at exit";
    EXPECT_TRUE(output.contains(numbered(0)));
}

TEST(LogAtExit, AStalledReaderDoesNotHoldUpExit)
{
    Pipe pipe;
    const Child child = startChild(pipe, 5000); // far more than the pipe holds
    EXPECT_TRUE(exitedNormally(child, 60s)) << "exit waited on the reader";
    pipe.closeWrite();
    const QByteArray output = pipe.readToEnd();
    EXPECT_TRUE(output.contains(numbered(0))) << "what fitted in the pipe arrives";
}
