/*
 * Exercises the platform layer against real files, threads and environment variables: settings
 * stores, folders, atomic writes, serial queues, notifications and the system version. Tests that
 * write to disk use a temporary folder or a randomly named suite, so one run cannot pass on what
 * another left behind. Tests that cross threads make the order certain by joining, by a
 * synchronous job or by polling with waitUntil, and read the results only after that.
 */
#include "Platform/AtomicFile.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"
#include "Platform/Paths.h"
#include "Platform/SerialQueue.h"
#include "Platform/SystemInfo.h"
#include "Platform/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace vornix::platform;
using vornix::test::logged;
using vornix::test::waitUntil;

namespace {
// Keeps only the permission bits. The struct starts zeroed, so a path that cannot be read gives 0,
// which matches none of the modes expected here.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// A fresh UUID for each call keeps values stored by an earlier run or by another test out of the
// suite.
QString uniqueSuite()
{
    return QStringLiteral("test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

TEST(UserDefaults, KeysWithSlashesAndColonsRoundTripThroughAFreshStore)
{
    const QString suite = uniqueSuite();
    const QString urlKey = QStringLiteral("vornixLastUser_http://127.0.0.1:3000//api");
    QString file;
    {
        // The scope destroys this store before the next one opens, so the values read below have
        // to come from the file.
        UserDefaults d(suite);
        d.setData(urlKey, QByteArray("{\"id\":\"1\"}"));
        // "a" holds a value of its own while "a/b" exists too. The slash is part of the key, so
        // neither may hide the other, and removing "a/b" below must leave "a" in place.
        d.setString(QStringLiteral("a/b"), QStringLiteral("slash"));
        d.setString(QStringLiteral("a"), QStringLiteral("plain"));
        d.setBool(QStringLiteral("vornix.general.shareDiagnostics"), false);
        d.setInteger(QStringLiteral("vornix.relay.scaleLevel"), 3);
        // Whole seconds in UTC, so the comparison after reading back does not depend on fractions
        // or the local time zone.
        d.setDate(QStringLiteral("vornix.capture.prearmedAt"), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
        file = d.filePath();
    }
    // A new store object reads the file as a new process would.
    UserDefaults again(suite);
    EXPECT_EQ(again.dataValue(urlKey).value_or(QByteArray()), QByteArray("{\"id\":\"1\"}"));
    EXPECT_EQ(again.stringValue(QStringLiteral("a/b")).value_or(QString()), QStringLiteral("slash"));
    EXPECT_EQ(again.stringValue(QStringLiteral("a")).value_or(QString()), QStringLiteral("plain"));
    // The fallback is the opposite of the stored value, so false can only come from the file. The
    // missing key below returns its fallback of true.
    EXPECT_FALSE(again.boolValue(QStringLiteral("vornix.general.shareDiagnostics"), true));
    EXPECT_EQ(again.integerValue(QStringLiteral("vornix.relay.scaleLevel")), 3);
    EXPECT_EQ(again.object(QStringLiteral("vornix.capture.prearmedAt")),
              QVariant(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC)));
    EXPECT_TRUE(again.keys().contains(urlKey));
    EXPECT_TRUE(again.boolValue(QStringLiteral("missing"), true));
    EXPECT_FALSE(again.stringValue(QStringLiteral("missing")).has_value());
    again.remove(QStringLiteral("a/b"));
    EXPECT_FALSE(again.contains(QStringLiteral("a/b")));
    EXPECT_TRUE(again.contains(QStringLiteral("a")));
    again.removeAll();
    QFile::remove(file);
}

TEST(UserDefaults, SuitesAreSeparate)
{
    const QString aName = uniqueSuite();
    auto& a = UserDefaults::suite(aName);
    auto& b = UserDefaults::suite(uniqueSuite());
    a.setString(QStringLiteral("k"), QStringLiteral("a"));
    EXPECT_FALSE(b.contains(QStringLiteral("k")));
    // Asking for the same name again gives the very same object, not a second store over the same
    // data.
    EXPECT_EQ(&a, &UserDefaults::suite(aName));
    a.removeAll();
}

TEST(Paths, MakeDirsCreatesFoldersWithTheModeAsked)
{
    QTemporaryDir tmp;
    const QString deep = tmp.path() + QStringLiteral("/a/b/c");
    ASSERT_TRUE(Paths::makeDirs(deep, 0700));
    EXPECT_EQ(modeOf(deep), 0700u);
    // Parents created on the way get the requested mode as well, not just the last folder.
    EXPECT_EQ(modeOf(tmp.path() + QStringLiteral("/a")), 0700u);
    QFile f(tmp.path() + QStringLiteral("/file"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A regular file stands where a parent folder is needed, so the call has to report failure.
    EXPECT_FALSE(Paths::makeDirs(tmp.path() + QStringLiteral("/file/sub")));
}

TEST(Paths, XdgFoldersFollowTheEnvironment)
{
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/state-x");
    EXPECT_EQ(Paths::logsDir(), QStringLiteral("/tmp/state-x"));
    // A relative path in an XDG variable counts as unset, so the default under the home folder
    // applies.
    qputenv("XDG_STATE_HOME", "relative/ignored");
    EXPECT_EQ(Paths::logsDir(), QDir::homePath() + QStringLiteral("/.local/state"));
    qputenv("XDG_STATE_HOME", old);
}

TEST(AtomicFile, ReplacesContentAndSetsMode)
{
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/f.json");
    ASSERT_TRUE(writeFileAtomically(path, "one", 0600));
    ASSERT_TRUE(writeFileAtomically(path, "two", 0600));
    QByteArray out;
    ASSERT_TRUE(readFile(path, out));
    EXPECT_EQ(out, QByteArray("two"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).size(), 1); // no temporary left behind
    // A missing parent folder is not created; the write fails instead.
    EXPECT_FALSE(writeFileAtomically(tmp.path() + QStringLiteral("/missing/x"), "x"));
}

TEST(SerialQueue, RunsInOrderOnItsOwnThreadAndDrainsOnDestruction)
{
    // Needs no lock: the jobs run one at a time on the queue's thread, and this thread reads the
    // vector only after the queue's destructor has drained them. It is declared outside the scope
    // because the jobs hold it by reference.
    std::vector<int> seen;
    std::atomic<bool> offMain{true};
    {
        SerialQueue q(QStringLiteral("com.vornix.test"));
        for (int i = 0; i < 100; ++i) {
            // The index is captured by value, since the loop has usually moved on by the time the
            // job runs.
            q.async([&, i] {
                if (MainQueue::isMainThread()) {
                    offMain = false;
                }
                seen.push_back(i);
            });
        }
    }
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    }
    EXPECT_TRUE(offMain);
}

TEST(SerialQueue, SyncWaitsAndIsRefusedFromItsOwnQueue)
{
    SerialQueue q(QStringLiteral("com.vornix.test.sync"));
    int value = 0;
    EXPECT_TRUE(q.sync([&] { value = 42; }));
    EXPECT_EQ(value, 42);
    std::atomic<int> inner{-1};
    // A queue waiting for itself would never finish, so the nested call returns false at once.
    // Starting from -1 shows that the outer job really ran: 0 means refused, 1 accepted.
    q.sync([&] { inner = q.sync([] {}) ? 1 : 0; });
    EXPECT_EQ(inner.load(), 0);
    EXPECT_TRUE(q.sync([&] { EXPECT_TRUE(q.isCurrent()); }));
    EXPECT_FALSE(q.isCurrent());
}

// A job that ends its own queue (its owner went with it) cannot join the queue's thread: the
// queue says so, drops what is still queued, and its thread ends once that job returns.
TEST(SerialQueue, DestroyedByItsOwnJobStopsLoudlyAndItsThreadEnds)
{
    LogCapture capture;
    auto* q = new SerialQueue(QStringLiteral("com.vornix.test.self"));
    QThread* raw = nullptr;
    // Run synchronously so that the pointer is filled in before the next line uses it.
    ASSERT_TRUE(q->sync([&] { raw = QThread::currentThread(); }));
    const QPointer<QThread> thread(raw); // the thread object lives on this thread
    std::atomic<bool> droppedJobRan{false};
    q->async([q] { delete q; });
    q->async([&] { droppedJobRan = true; });
    EXPECT_TRUE(waitUntil(
        [&] {
            // Deferred deletions normally wait for control to return to an event loop, which a
            // test body does not do, so they are delivered by hand on each poll. The QPointer
            // turns null once the thread object is destroyed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return thread.isNull();
        },
        20000));
    EXPECT_TRUE(logged(capture, QStringLiteral("[Queue] com.vornix.test.self destroyed on its own thread")));
    EXPECT_FALSE(droppedJobRan.load());
}

TEST(NotificationCenter, DeliversOnTheMainThreadFromAnyThread)
{
    NotificationCenter center;
    std::vector<QString> got;
    bool allOnMain = true;
    const auto token = center.addObserver(QStringLiteral("vornixCallStateChanged"), [&](const Notification& n) {
        allOnMain = allOnMain && MainQueue::isMainThread();
        got.push_back(n.userInfo.value(QStringLiteral("message")).toString());
    });
    center.post(QStringLiteral("vornixCallStateChanged"), {{QStringLiteral("message"), QStringLiteral("main")}});
    EXPECT_EQ(got.size(), 1u); // at once on the main thread
    std::thread t([&] {
        center.post(QStringLiteral("vornixCallStateChanged"), {{QStringLiteral("message"), QStringLiteral("worker")}});
        // Nobody observes this name, so the count must still stop at 2.
        center.post(QStringLiteral("other"));
    });
    // The main thread is blocked here, so a post from the worker has to return without waiting for
    // delivery. The observer runs later, while waitUntil polls.
    t.join();
    ASSERT_TRUE(waitUntil([&] { return got.size() == 2; }));
    EXPECT_EQ(got[1], QStringLiteral("worker"));
    EXPECT_TRUE(allOnMain);
    center.removeObserver(token);
    center.post(QStringLiteral("vornixCallStateChanged"));
    EXPECT_EQ(got.size(), 2u);
}

TEST(NotificationCenter, ObserverMayRemoveAnotherDuringDelivery)
{
    NotificationCenter center;
    int second = 0;
    // Declared ahead of both observers because the first one captures it by reference and reads
    // the token only at delivery, after the second registration has set it.
    NotificationCenter::Token t2 = 0;
    center.addObserver(QStringLiteral("n"), [&](const Notification&) { center.removeObserver(t2); });
    t2 = center.addObserver(QStringLiteral("n"), [&](const Notification&) { ++second; });
    center.post(QStringLiteral("n"));
    // The first observer runs first and removes the second, which must then be skipped although
    // the delivery had already begun.
    EXPECT_EQ(second, 0);
}

TEST(SystemInfo, OsVersionHasThreeNumbers)
{
    // The anchors demand exactly three numbers: 6.8.0 passes, while 6.8 or 6.8.0-generic does not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(SystemInfo::osVersion()).hasMatch());
}
