// Received files on disk: planted links are never followed, a folder that refuses files fails
// at once, and the download marks land where the file system takes extended attributes.
#include "VornixCore/transfer/ReceivedFileStore.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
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

TEST(ReceivedFileStore, PlantedLinksAtThePartOrFinalNameAreNeverFollowed)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    ReceivedFileStore store(folder);
    const QString victim = dir.filePath("victim.txt");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("precious");
    v.close();
    ASSERT_EQ(::symlink(native(victim).constData(), native(folder + "/.a.txt.vornix-part").constData()), 0);
    ASSERT_EQ(::symlink(native(victim).constData(), native(folder + "/a.txt").constData()), 0);

    ASSERT_TRUE(store.begin("T", "a.txt"));
    ASSERT_TRUE(store.write("T", "new bytes", 9));
    const auto saved = store.finish("T");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder + "/a (1).txt");
    QFile check(victim);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "precious");
    EXPECT_EQ(entries(folder), (QStringList{".a.txt.vornix-part", "a (1).txt", "a.txt"}));
}

TEST(ReceivedFileStore, AFolderThatRefusesFilesFailsAtOnce)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    QTemporaryDir dir;
    const QString folder = dir.filePath("Downloads");
    ReceivedFileStore store(folder);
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
    ReceivedFileStore store(folder);
    ASSERT_TRUE(store.begin("A", "gone.bin"));
    ASSERT_TRUE(store.write("A", "partial", 7));
    store.abort("A");
    EXPECT_EQ(entries(folder), QStringList{});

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

} // namespace
