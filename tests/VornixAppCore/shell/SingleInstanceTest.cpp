// One running instance per profile: a later launch hands over its link over a user-only socket.
#include "VornixAppCore/shell/SingleInstance.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <future>
#include <sys/stat.h>

using vornix::shell::SingleInstance;
using vornix::test::logged;

namespace {

// Runs several SingleInstance objects against one socket path in a temporary directory and checks
// which of them may listen and what reaches the listener. A sender calls forward() or handOver()
// on a worker thread, the listener reads the message in the test thread's event loop, and the
// outcome shows as a linkReceived or reopenRequested signal counted by a QSignalSpy. Each spy
// therefore has to exist before the message it counts is sent. The fixture is built anew for each
// test, so no socket, lock or log line carries over.
class SingleInstanceTest : public ::testing::Test {
protected:
    // forward() blocks until the instance has read the message, so the sender runs on its own
    // thread while this one runs the instance's event loop.
    bool forwardFromAnotherLaunch(const std::optional<QString>& link)
    {
        // The path is computed here, on the calling thread, so the worker holds its own copies of
        // path and link and touches nothing in the fixture.
        auto sent =
            std::async(std::launch::async, [path = path(), link] { return SingleInstance(path).forward(link); });
        // Polling with a zero timeout keeps the event loop turning; a blocking wait here would
        // stall the very thread that has to read the message.
        vornix::test::waitUntil([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                10000);
        return sent.get();
    }
    QString path() const { return dir.path() + QStringLiteral("/app.sock"); }

    // Outlives the SingleInstance objects local to a test body, so the socket's directory is still
    // there when they are destroyed.
    QTemporaryDir dir;
    vornix::platform::LogCapture log;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsOverItsLinkOrAsksForThePanel)
{
    SingleInstance running(path());
    EXPECT_FALSE(running.forward(std::nullopt)) << "nobody listens yet";
    ASSERT_TRUE(running.listen());
    QSignalSpy links(&running, &SingleInstance::linkReceived);
    QSignalSpy reopens(&running, &SingleInstance::reopenRequested);

    ASSERT_TRUE(forwardFromAnotherLaunch(QStringLiteral("vornix://invite?token=s3cret")));
    // The sender's success does not prove that the signal has been emitted yet, so the count is
    // waited for.
    ASSERT_TRUE(vornix::test::waitUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("vornix://invite?token=s3cret"));
    EXPECT_TRUE(vornix::test::logged(log, QStringLiteral("[App] link from a relaunch: vornix://invite")));
    EXPECT_TRUE(vornix::test::notLogged(log, QStringLiteral("s3cret")));

    ASSERT_TRUE(forwardFromAnotherLaunch(std::nullopt));
    ASSERT_TRUE(vornix::test::waitUntil([&] { return reopens.count() == 1; }));
    EXPECT_EQ(links.count(), 1);

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    // The mask 077 keeps the group and other bits: mode 0600 gives 0, while 0660 would give 060
    // and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "only this user may connect";
}

TEST_F(SingleInstanceTest, OversizedAndStalledMessagesAreDroppedWithALine)
{
    SingleInstance running(path());
    ASSERT_TRUE(running.listen());
    QSignalSpy links(&running, &SingleInstance::linkReceived);

    QLocalSocket huge;
    huge.connectToServer(path());
    ASSERT_TRUE(huge.waitForConnected(2000));
    QByteArray header(4, '\0');
    // The header is a four-byte big-endian length. It announces 104857600 bytes but only 64
    // follow, so the message is judged by its announced size, before the body is in.
    qToBigEndian<quint32>(100u * 1024 * 1024, header.data());
    huge.write(header + QByteArray(64, 'x'));
    huge.flush();
    ASSERT_TRUE(vornix::test::waitUntil([&] { return log.contains(QStringLiteral("dropped a relaunch message of")); }));
    ASSERT_TRUE(vornix::test::waitUntil([&] { return huge.state() == QLocalSocket::UnconnectedState; }));

    QLocalSocket stalled;
    stalled.connectToServer(path());
    ASSERT_TRUE(stalled.waitForConnected(2000));
    // Half a header: the length never becomes known and the connection stays open, so only the
    // listener's own time limit can end it.
    stalled.write(QByteArray(2, '\0'));
    stalled.flush();
    ASSERT_TRUE(vornix::test::waitUntil(
        [&] { return log.contains(QStringLiteral("dropped a relaunch message that did not arrive in time")); }, 10000));

    // The barrier: a well-formed message after both still arrives, and it is the only one.
    ASSERT_TRUE(forwardFromAnotherLaunch(QStringLiteral("vornix://meeting?slug=abcd1234")));
    // A count of exactly one also shows that neither dropped message came out as a link.
    ASSERT_TRUE(vornix::test::waitUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("vornix://meeting?slug=abcd1234"));
}

TEST_F(SingleInstanceTest, ASocketLeftByADeadInstanceIsTakenOver)
{
    {
        // A plain file stands in for the dead socket; closing it at the end of the scope leaves it
        // on disk, so listen() finds its path occupied.
        QFile stale(path());
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly)); // what a killed instance leaves behind
    }
    SingleInstance next(path());
    EXPECT_FALSE(next.forward(std::nullopt));
    ASSERT_TRUE(next.listen());
    QSignalSpy reopens(&next, &SingleInstance::reopenRequested);
    ASSERT_TRUE(forwardFromAnotherLaunch(std::nullopt));
    EXPECT_TRUE(vornix::test::waitUntil([&] { return reopens.count() == 1; }));
}

// Two launches at the same moment: the lock decides, so the loser cannot take the winner's socket
// away; it hands its link over (waiting while the winner is still starting) and the winner has it.
TEST_F(SingleInstanceTest, OnlyTheLockHolderListensAndALaterLaunchHandsOverEvenWhileItStarts)
{
    SingleInstance first(path());
    SingleInstance second(path());
    // claim() takes the lock without opening the socket, which creates the gap the hand-over below
    // must bridge.
    ASSERT_TRUE(first.claim());
    EXPECT_FALSE(second.claim()) << "one instance per profile";
    EXPECT_FALSE(second.listen()) << "the loser never replaces the holder's socket";
    EXPECT_TRUE(logged(log, QStringLiteral("[App] another instance of this profile is running; not listening")));

    QSignalSpy links(&first, &SingleInstance::linkReceived);
    // The holder has not listened yet: the hand-over waits for it instead of giving up.
    auto handed = std::async(std::launch::async, [p = path()] {
        return SingleInstance(p).handOver({QStringLiteral("vornix://meeting?slug=early123")}, 20000);
    });
    // Either order passes: a worker that starts late finds the listener at once, an early one has
    // to keep trying.
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(vornix::test::waitUntil(
        [&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));
    EXPECT_TRUE(handed.get());
    ASSERT_TRUE(vornix::test::waitUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links.at(0).at(0).toString(), QStringLiteral("vornix://meeting?slug=early123"));
    // The refused listen() is repeated now that a socket exists, and the forward after it proves
    // that the attempt left that socket in place.
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(forwardFromAnotherLaunch(std::nullopt)) << "the holder's socket is still there";
}

TEST(SingleInstanceLock, TheLockGoesWithItsHolder)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/app.sock");
    {
        // Leaving the scope destroys the holder and frees the lock; while it lived, a second
        // claim() on this path would fail, even within one process.
        SingleInstance gone(path);
        ASSERT_TRUE(gone.claim());
    }
    SingleInstance next(path);
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(next.isClaimed());
}

TEST(SingleInstancePath, EachProfileHasItsOwnSocket)
{
    // Only the second argument differs between the two calls, so it alone must change the path,
    // and equal arguments must repeat it or a later launch could not find the running instance.
    const QString ada = SingleInstance::socketPath(QStringLiteral("com.vornix.app"), QStringLiteral("/data/ada\nada"));
    const QString ben = SingleInstance::socketPath(QStringLiteral("com.vornix.app"), QStringLiteral("/data/ben\nben"));
    EXPECT_NE(ada, ben);
    EXPECT_EQ(ada, SingleInstance::socketPath(QStringLiteral("com.vornix.app"), QStringLiteral("/data/ada\nada")));
    EXPECT_TRUE(ada.contains(QStringLiteral("/com.vornix.app-")));
    EXPECT_FALSE(ada.contains(QStringLiteral("ada"))) << "the profile's path is not spelt out in /run";
}

} // namespace
