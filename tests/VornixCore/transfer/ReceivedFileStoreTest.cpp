// Received files on disk: planted links are never followed, a folder that refuses files fails
// at once, the download marks land where the file system takes extended attributes, part files
// show under the file's own name, and those a run that died left go when the next store starts,
// found through the ledger and never by their look; files are written whole in batches, and a
// write the disk refuses fails the file.
#include "VornixCore/transfer/ReceivedFileStore.h"

#include "Platform/PartFile.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace vornix::transfer;

namespace {

QByteArray native(const QString& s)
{
    return QFile::encodeName(s);
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Another receiver process, mid-transfer: it has written part of `partName` and waits to be killed.
class ReceiverProcess {
public:
    ReceiverProcess(const QString& folder, const QString& partName, const QString& ledger)
    {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            auto part = vornix::platform::PartFile::create(folder, partName, nullptr, ledger);
            const char state = part && part->write("half of it", 10) ? 'y' : 'n';
            (void)!::write(ready[1], &state, 1);
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char state = 'n';
        m_receiving = m_pid > 0 && ::read(ready[0], &state, 1) == 1 && state == 'y';
        ::close(ready[0]);
    }
    ~ReceiverProcess() { kill(); }
    bool receiving() const { return m_receiving; }
    // Ends it the hard way: nothing of it runs to tidy up.
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    bool m_receiving = false;
};

TEST(ReceivedFileStore, PlantedLinksAtThePartOrFinalNameAreNeverFollowed)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    ReceivedFileStore store(folder, dir.filePath("ledger"));
    const QString victim = dir.filePath("victim.txt");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("precious");
    v.close();
    ASSERT_EQ(::symlink(native(victim).constData(), native(folder + "/a.txt.vornix-part").constData()), 0);
    ASSERT_EQ(::symlink(native(victim).constData(), native(folder + "/a.txt").constData()), 0);

    ASSERT_TRUE(store.begin("T", "a.txt"));
    ASSERT_TRUE(store.write("T", "new bytes", 9));
    const auto saved = store.finish("T");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder + "/a (1).txt");
    QFile check(victim);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "precious");
    EXPECT_EQ(entries(folder), (QStringList{"a (1).txt", "a.txt", "a.txt.vornix-part"}));
}

TEST(ReceivedFileStore, AFolderThatRefusesFilesFailsAtOnce)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    ReceivedFileStore store(folder, dir.filePath("ledger"));
    ASSERT_EQ(::chmod(native(folder).constData(), 0500), 0);
    EXPECT_FALSE(store.begin("T", "a.txt"));
    EXPECT_FALSE(store.write("T", "x", 1));
    EXPECT_FALSE(store.finish("T").has_value());
    ::chmod(native(folder).constData(), 0700);
}

TEST(ReceivedFileStore, AnAbortedFileLeavesNothingAndSavedFilesCarryTheDownloadMarks)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    const QString ledger = dir.filePath("ledger");
    ReceivedFileStore store(folder, ledger);
    ASSERT_TRUE(store.begin("A", "gone.bin"));
    ASSERT_TRUE(store.write("A", "partial", 7));
    // In plain sight while it arrives, and noted in the ledger.
    EXPECT_EQ(entries(folder), QStringList{"gone.bin.vornix-part"});
    EXPECT_EQ(entries(ledger).size(), 1);
    store.abort("A");
    EXPECT_EQ(entries(folder), QStringList{});
    EXPECT_EQ(entries(ledger), QStringList{});

    ASSERT_TRUE(store.begin("B", "kept.bin"));
    const auto saved = store.finish("B");
    ASSERT_TRUE(saved);
    // Only where the file system takes user attributes (tmpfs on older kernels does not).
    const QByteArray probe = native(folder + "/probe");
    QFile(folder + "/probe").open(QIODevice::WriteOnly);
    const bool takesAttributes = ::setxattr(probe.constData(), "user.probe", "1", 1, 0) == 0;
    ::unlink(probe.constData());
    if (!takesAttributes) {
        GTEST_SKIP() << "this file system takes no user attributes";
    }
    char value[128] = {};
    const ssize_t n = ::getxattr(native(*saved).constData(), "user.xdg.publisher", value, sizeof value);
    EXPECT_EQ(QByteArray(value, int(std::max<ssize_t>(n, 0))), "Vornix");
    const ssize_t q = ::getxattr(native(*saved).constData(), "user.vornix.quarantine", value, sizeof value);
    EXPECT_TRUE(QByteArray(value, int(std::max<ssize_t>(q, 0))).startsWith("0082;"));
}

// A receiver killed mid-transfer leaves its part file; the next store to start removes it, and only
// it: running transfers (of this process or another), files that merely look like part files, a
// user's file now at a noted name, and planted links stay.
TEST(ReceivedFileStore, PartFilesOfARunThatDiedGoWhenTheNextStoreStarts)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    const QString ledger = dir.filePath("ledger");
    ReceivedFileStore running(folder, ledger);
    ASSERT_TRUE(running.begin("R", "running.bin"));
    ASSERT_TRUE(running.write("R", "still coming", 12));
    ReceiverProcess killed(folder, "killed.mov.vornix-part", ledger);
    ASSERT_TRUE(killed.receiving());
    killed.kill();
    ReceiverProcess alive(folder, "alive.mov.vornix-part", ledger);
    ASSERT_TRUE(alive.receiving());
    // A dead run's part file that the user has since replaced with a file of their own.
    ReceiverProcess replaced(folder, "replaced.txt.vornix-part", ledger);
    ASSERT_TRUE(replaced.receiving());
    replaced.kill();
    ASSERT_EQ(::symlink("/nonexistent", native(folder + "/link.vornix-part").constData()), 0);
    for (const char* other : {"users.txt", "notes.txt.vornix-part", ".notes.txt.vornix-part", ".vornix-part"}) {
        QFile f(folder + "/" + other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Renamed over it while both exist, so it cannot be given the old file's inode.
    ASSERT_EQ(
        ::rename(native(folder + "/users.txt").constData(), native(folder + "/replaced.txt.vornix-part").constData()),
        0);
    ASSERT_TRUE(entries(folder).contains("killed.mov.vornix-part"));
    ASSERT_EQ(entries(ledger).size(), 4);

    vornix::platform::LogCapture capture;
    ReceivedFileStore next(folder, ledger);
    EXPECT_EQ(entries(folder),
              (QStringList{".notes.txt.vornix-part", ".vornix-part", "alive.mov.vornix-part", "link.vornix-part",
                           "notes.txt.vornix-part", "replaced.txt.vornix-part", "running.bin.vornix-part"}));
    EXPECT_EQ(capture.count("[Tosslet] Removed 1 unfinished received file(s) left by an earlier run"), 1)
        << capture.dump().toStdString();
    EXPECT_EQ(entries(ledger).size(), 2) << "the running transfers' records stay, the others go";
    // Both running transfers still finish whole.
    ASSERT_TRUE(next.begin("N", "new.bin"));
    ASSERT_TRUE(running.write("R", "!", 1));
    const auto saved = running.finish("R");
    ASSERT_TRUE(saved);
    QFile check(*saved);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "still coming!");
    EXPECT_TRUE(next.finish("N").has_value());
    // A part file abandoned later goes at the next start (the app's own, at launch, included).
    alive.kill();
    ReceivedFileStore::removeAbandonedParts(ledger);
    EXPECT_FALSE(entries(folder).contains("alive.mov.vornix-part"));
    EXPECT_EQ(entries(ledger), QStringList{});
    EXPECT_TRUE(entries(folder).contains("notes.txt.vornix-part"));
}

QByteArray numbered(std::size_t size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[qsizetype(i)] = char((i * 7 + i / 4093) & 0xff);
    }
    return bytes;
}

// Chunks are gathered and written a batch at a time: whatever the size, around the batch's edges
// too, the saved file is every byte in order.
TEST(ReceivedFileStore, FilesOfAnySizeAreSavedWholeAcrossWriteBatches)
{
    constexpr std::size_t batch = ReceivedFileStore::kWriteBatchBytes;
    const std::size_t sizes[] = {0, 1, batch - 1, batch, batch + 1, ReceivedFileStore::kMaxWritesQueued + batch / 2};
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    ReceivedFileStore store(folder, dir.filePath("ledger"));
    for (const std::size_t size : sizes) {
        const QByteArray content = numbered(size);
        const QString id = QStringLiteral("T%1").arg(size);
        ASSERT_TRUE(store.begin(id, id + ".bin"));
        for (std::size_t at = 0; at < size; at += 16384) {
            ASSERT_TRUE(store.write(id, content.constData() + at, std::min<std::size_t>(16384, size - at))) << size;
        }
        const auto saved = store.finish(id);
        ASSERT_TRUE(saved) << size;
        QFile check(*saved);
        ASSERT_TRUE(check.open(QIODevice::ReadOnly));
        EXPECT_TRUE(check.readAll() == content) << size;
    }
}

// A disk that fills in the middle of a file (here, a file size limit the writes run into): the
// failed batch fails the file, at a later write or at the latest when it finishes, and nothing is
// left behind.
TEST(ReceivedFileStore, AWriteTheDiskRefusesFailsTheFileAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    ReceivedFileStore store(folder, dir.filePath("ledger"));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead
    rlimit limited = before;
    limited.rlim_cur = ReceivedFileStore::kWriteBatchBytes / 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);

    ASSERT_TRUE(store.begin("F", "full.bin"));
    const QByteArray chunk = numbered(16384);
    bool refused = false;
    for (std::size_t written = 0; !refused && written < 4 * ReceivedFileStore::kMaxWritesQueued; written += 16384) {
        refused = !store.write("F", chunk.constData(), std::size_t(chunk.size()));
    }
    const auto saved = store.finish("F");
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(refused) << "a write after the failed batch says so";
    EXPECT_FALSE(saved.has_value());
    EXPECT_EQ(entries(folder), QStringList{});
}

} // namespace
