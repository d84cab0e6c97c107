// The advisory file lock as other processes see it: util-linux's flock(1) takes the same kind of
// lock, so a second process is refused while we hold it and admitted once we let go.
#include "Platform/FileLock.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

using vornix::platform::FileLock;

namespace {

// flock -n exits 0 when it got the lock at once, 1 when someone else holds it.
int tryLockFromAnotherProcess(const QString& path)
{
    QProcess flock;
    flock.start(QStringLiteral("flock"), {QStringLiteral("-n"), path, QStringLiteral("true")});
    if (!flock.waitForFinished(30000) || flock.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return flock.exitCode();
}

TEST(FileLock, AnotherProcessWaitsWhileTheLockIsHeld)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("store.json.lock"));

    std::optional<FileLock> lock(std::in_place, path);
    ASSERT_TRUE(lock->held());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(tryLockFromAnotherProcess(path), 1);

    lock.reset();
    EXPECT_EQ(tryLockFromAnotherProcess(path), 0);
}

TEST(FileLock, AnUnopenableLockFileIsReportedNotHeld)
{
    const FileLock lock(QStringLiteral("/nonexistent-folder/store.json.lock"));
    EXPECT_FALSE(lock.held());
}

} // namespace
