// The input-diagnostics file and the hop to the main thread.
#include "Platform/MainQueue.h"
#include "VornixCore/session/InputDiagLog.h"
#include "VornixCore/session/SessionController.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/stat.h>

using namespace vornix::session;
using vornix::platform::LogCapture;
using vornix::test::logged;

namespace {

unsigned mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777u) : 0u;
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(InputDiagLog, CreatesItsFolderAndFilePrivatelyAndOnlyEverAppends)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/Logs/Vornix/input-diag.log");
    vornix::platform::ManualClock clock;
    LogCapture capture;
    InputDiagLog log(path, clock);
    log.log(QStringLiteral("first input event: key down"));
    EXPECT_EQ(contents(path), QByteArray("2026-01-01T00:00:00Z first input event: key down\n"));
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(QFileInfo(path).absolutePath()), 0700u);
    EXPECT_TRUE(logged(capture, QStringLiteral("first input event: key down")));

    // A later run appends to what is there, whatever it holds.
    clock.advance(61);
    InputDiagLog again(path, clock);
    again.log(QStringLiteral("second"));
    EXPECT_EQ(contents(path),
              QByteArray("2026-01-01T00:00:00Z first input event: key down\n2026-01-01T00:01:01Z second\n"));

    // A file it cannot open (here: a folder in its place) is left alone; the line is only printed.
    const QString blocked = dir.path() + QStringLiteral("/blocked.log");
    ASSERT_TRUE(QDir().mkpath(blocked + QStringLiteral("/keep")));
    InputDiagLog refused(blocked, clock);
    refused.log(QStringLiteral("third"));
    EXPECT_TRUE(QFileInfo(blocked + QStringLiteral("/keep")).isDir());
    EXPECT_TRUE(logged(capture, QStringLiteral("third")));
}

TEST(MainQueue, RunsAtOnceOnTheMainThreadAndLaterFromAnother)
{
    bool ran = false;
    vornix::platform::MainQueue::runOrPost([&] { ran = true; });
    EXPECT_TRUE(ran);

    // From another thread it only posts: the main thread runs no events until the worker's call
    // has returned, so the work cannot have run inside it, and it runs on the next turn.
    std::atomic<bool> returned{false};
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> ranAtAll{false};
    QThread* worker = QThread::create([&] {
        vornix::platform::MainQueue::runOrPost([&] {
            ranOnMain = QThread::currentThread() == qApp->thread();
            ranAtAll = true;
        });
        returned = true;
    });
    worker->start();
    ASSERT_TRUE(worker->wait(QDeadlineTimer(20000))) << "the hop waited for the main thread";
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(ranAtAll.load());
    ASSERT_TRUE(vornix::test::waitUntil([&] { return ranAtAll.load(); }));
    EXPECT_TRUE(ranOnMain.load());
    delete worker;
}

} // namespace
