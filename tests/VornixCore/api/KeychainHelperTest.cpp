// The credential store: Secret Service mode through a fake backend at its seam (ownership marker,
// refused reads, rebuilds, legacy migration), the file mode of test and automated runs, and the
// real "no Secret Service" path.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "Platform/LibsecretBackend.h"
#include "Platform/Paths.h"
#include "Platform/ProcessInfo.h"
#include "VornixCore/api/KeychainHelper.h"
#include "VornixCore/events/VUru.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/MemorySecrets.h"

namespace vornix::test {
namespace {

using api::KeychainHelper;
using api::SecretStatus::itemNotFound;
using api::SecretStatus::success;

// An in-memory backend stands in for the secret storage, and the helper under test is driven
// through it. The fake outlives each helper built over it, so replacing the helper plays the part
// of a new launch with the same stored items. Tests steer the fake through its status fields, then
// compare three places: what the helper returns, what the fake holds and what was logged. A second
// fixture runs the helper in file mode, where one JSON file per process holds the values. Both
// fixtures remove their files before and after each test, because the paths are shared between
// tests of a run or lie in the home directory.
class FakeSecrets : public api::SecretBackend {
public:
    struct Item {
        QString value;
        std::optional<QString> marker;
    };

    // Each call is counted before anything else, refused ones included, so a test can prove that
    // the helper did not ask at all. A forced status wins over the stored items. Without withValue
    // the answer still carries the marker, so ownership can be checked without reading the secret.
    api::SecretSearch find(const QString& service, const QString& account, bool withValue) override
    {
        ++finds;
        if (findStatus != success) {
            return {findStatus, std::nullopt};
        }
        auto it = items.find({service, account});
        if (it == items.end()) {
            return {itemNotFound, std::nullopt};
        }
        return {success, api::StoredSecret{withValue ? std::optional<QString>(it->second.value) : std::nullopt,
                                           it->second.marker}};
    }
    // Queued statuses are used up from the front, one per call; once the queue is empty, adding
    // succeeds again. With {serviceUnavailable} queued, the first add fails and stores nothing,
    // and the second one stores. An existing item under the same key is replaced, not reported as
    // a duplicate.
    int add(const QString& service, const QString& account, const QString& marker, const QString& value) override
    {
        int status = success;
        if (!addStatuses.empty()) {
            status = addStatuses.front();
            addStatuses.erase(addStatuses.begin());
        }
        if (status == success) {
            items[{service, account}] = Item{value, marker};
        }
        return status;
    }
    // Changes the value and leaves the marker alone, as an update does not alter who owns the
    // item. It expects the item to exist: operator[] would otherwise create one without a marker.
    int update(const QString& service, const QString& account, const QString& value) override
    {
        if (updateStatus != success) {
            return updateStatus;
        }
        items[{service, account}].value = value;
        return success;
    }
    // The number of erased entries, 0 or 1, decides the status, so removing a missing item reports
    // itemNotFound.
    int remove(const QString& service, const QString& account) override
    {
        return items.erase({service, account}) ? success : itemNotFound;
    }

    // The one item stored under the key, whatever the service name.
    const Item* item(const QString& account) const
    {
        // The map key is the pair of service and account, so k.second is the account. The returned
        // pointer refers into the map and is valid until that item is erased; tests fetch it anew
        // after each step.
        for (const auto& [k, v] : items) {
            if (k.second == account) {
                return &v;
            }
        }
        return nullptr;
    }

    std::map<std::pair<QString, QString>, Item> items;
    int findStatus = success;
    int updateStatus = success;
    // Results for the coming add calls, in order. Unlike the two statuses above, which hold until
    // changed, each entry here serves once.
    std::vector<int> addStatuses;
    int finds = 0;
};

class KeychainMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A home of its own: tests running in parallel must not share the legacy file.
        ASSERT_TRUE(m_home.isValid());
        // The old value is kept so that TearDown can put it back; the variable belongs to the
        // whole process and would otherwise point later tests at a deleted directory.
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home.path()));
        fake = std::make_shared<FakeSecrets>();
        relaunch();
        QFile::remove(KeychainHelper::legacyFilePath());
    }
    void TearDown() override
    {
        // The file has to go while HOME still names the temporary directory. After the next line
        // the same path function would point into the real home.
        QFile::remove(KeychainHelper::legacyFilePath());
        qputenv("HOME", m_savedHome);
    }
    // A new launch over the same secret storage: nothing cached, nothing refused.
    void relaunch() { keyring.emplace(fake, false); }
    // Creates the parent directory first, since the temporary home starts out empty. The file is
    // closed, and so flushed, when f goes out of scope, which makes the content visible to the
    // helper as soon as this returns.
    void writeLegacy(const QByteArray& json)
    {
        platform::Paths::makeDirs(QFileInfo(KeychainHelper::legacyFilePath()).absolutePath());
        QFile f(KeychainHelper::legacyFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    // Puts an item straight into the fake and past the helper, which is the way to get a foreign
    // marker or none at all. The key uses the helper's own service name, so the helper will find
    // it.
    void addItem(const QString& value, std::optional<QString> marker)
    {
        fake->items[{keyring->serviceName(), QStringLiteral("apiToken")}] = {value, std::move(marker)};
    }

    std::shared_ptr<FakeSecrets> fake;
    // Optional so that it can be destroyed and built again in place; each new helper starts with
    // an empty cache and no refusal.
    std::optional<KeychainHelper> keyring;
    platform::LogCapture logs; // this test's own lines
    QTemporaryDir m_home;
    QByteArray m_savedHome;
};

TEST_F(KeychainMode, ItemsOfThisBuildAreMarkedAndCached)
{
    EXPECT_FALSE(keyring->isFileMode());
    EXPECT_EQ(KeychainHelper::currentOwnershipMarker(), QStringLiteral("v1:unsigned"));
    EXPECT_EQ(keyring->serviceName(), QStringLiteral("com.vornix.app.credentials"));
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("t1"));
    ASSERT_NE(fake->item(QStringLiteral("apiToken")), nullptr);
    EXPECT_EQ(fake->item(QStringLiteral("apiToken"))->marker, QStringLiteral("v1:unsigned"));
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("t2")); // update keeps one item
    // Still one item after two writes: the second one changed the first instead of adding beside
    // it.
    EXPECT_EQ(fake->items.size(), 1u);
    relaunch();
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("t2"));
    // The count is taken after the first read of this launch, which had to ask the storage. An
    // unchanged count after the second read proves that the cache answered.
    const int finds = fake->finds;
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("t2")); // from the cache
    EXPECT_EQ(fake->finds, finds);
}

// An update that fails for another reason than a refusal is printed, not written to the text log;
// the value stays in memory.
TEST_F(KeychainMode, AFailedUpdateIsPrintedAndKeepsTheValueInMemory)
{
    // The item carries this build's marker, so set() takes the update path; a foreign marker would
    // lead to a rebuild and never meet the forced update status.
    addItem(QStringLiteral("t1"), QStringLiteral("v1:unsigned"));
    fake->updateStatus = api::SecretStatus::backendFailure;
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("t2"));
    EXPECT_EQ(logs.lines(platform::LogOutlet::standardOutput),
              QStringList{QStringLiteral("[KeychainHelper] SecItemUpdate failed with OSStatus -26276")});
    EXPECT_TRUE(logs.lines(platform::LogOutlet::textLog).filter(QStringLiteral("SecItemUpdate")).isEmpty());
    // Storage and session now differ: the storage still holds t1 while the helper answers t2. A
    // new launch would therefore read t1 again.
    EXPECT_EQ(fake->item(QStringLiteral("apiToken"))->value, QStringLiteral("t1"));
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("t2"));
}

TEST_F(KeychainMode, AnItemOfAnotherIdentityIsReadAndRebuiltUnderOurs)
{
    addItem(QStringLiteral("foreign"), QStringLiteral("v1:TEAM42"));
    // A single read does both jobs: it returns the foreign value and stores the item again under
    // this build's marker, which the next line checks.
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("foreign"));
    EXPECT_EQ(fake->item(QStringLiteral("apiToken"))->marker, QStringLiteral("v1:unsigned"));
    EXPECT_TRUE(
        logged(logs, QStringLiteral("[Keychain] item owned by v1:TEAM42, running as v1:unsigned \u2014 rebuilding")));

    // An unmarked item written over by set() is rebuilt too.
    relaunch();
    // Replaces the entry rebuilt above with one that has no marker. The relaunch before it
    // matters, as the cached value would otherwise hide the change.
    addItem(QStringLiteral("old"), std::nullopt);
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("new"));
    EXPECT_EQ(fake->item(QStringLiteral("apiToken"))->value, QStringLiteral("new"));
    EXPECT_EQ(fake->item(QStringLiteral("apiToken"))->marker, QStringLiteral("v1:unsigned"));
    EXPECT_TRUE(logged(
        logs,
        QStringLiteral(
            "[Keychain] writing over an item owned by an unmarked build \u2014 rebuilding it under v1:unsigned")));
}

TEST_F(KeychainMode, ARefusedReadStopsFurtherReadsUntilARebuildSucceeds)
{
    addItem(QStringLiteral("secret"), QStringLiteral("v1:unsigned"));
    // From here on each lookup fails as if the user had closed the prompt. The stored item itself
    // stays untouched.
    fake->findStatus = api::SecretStatus::promptDismissed;
    EXPECT_FALSE(keyring->get(QStringLiteral("apiToken")).has_value());
    EXPECT_TRUE(keyring->keychainRefusedThisSession());
    EXPECT_TRUE(logged(
        logs,
        QStringLiteral("[Keychain] read refused (OSStatus -128) \u2014 suppressing further prompts this launch")));
    // The first refused read has been counted by now, so an equal count after the second read
    // shows that the storage was not asked again.
    const int finds = fake->finds;
    EXPECT_FALSE(keyring->get(QStringLiteral("apiToken")).has_value());
    EXPECT_EQ(fake->finds, finds); // no second prompt

    // A write while refused rebuilds the item and clears the flag.
    fake->findStatus = success;
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("fresh"));
    EXPECT_FALSE(keyring->keychainRefusedThisSession());
    EXPECT_TRUE(logged(
        logs,
        QStringLiteral("[Keychain] item rebuilt as v1:unsigned \u2014 future launches read it without a prompt")));
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("fresh"));
}

TEST_F(KeychainMode, AFailedRebuildLeavesTheValueInMemoryOnly)
{
    addItem(QStringLiteral("old"), QStringLiteral("v1:other"));
    // Two refusals are queued, so the rebuild also fails if it tries to add a second time.
    fake->addStatuses = {api::SecretStatus::lockedOrRefused, api::SecretStatus::lockedOrRefused};
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("new"));
    // A rebuild removes the old item before it adds the new one. When the add fails nothing is
    // left in storage, and the new value lives in this helper alone.
    EXPECT_EQ(fake->item(QStringLiteral("apiToken")), nullptr);
    EXPECT_TRUE(logged(logs, QStringLiteral("[Keychain] SecItemAdd failed (OSStatus -25293)")));
    EXPECT_TRUE(logged(logs, QStringLiteral("[Keychain] rebuild FAILED")));
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("new"));
}

TEST_F(KeychainMode, LegacyTokenMovesIntoTheSecretServiceAndLeavesTheFileOnlyOnceStored)
{
    writeLegacy(R"({"apiToken":"legacy","other":"keep"})");
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("legacy"));
    EXPECT_EQ(fake->item(QStringLiteral("apiToken"))->value, QStringLiteral("legacy"));
    // Only the moved key leaves the file. Other members have to survive, as the helper was not
    // asked about them.
    const auto rest = KeychainHelper::readFile(KeychainHelper::legacyFilePath());
    EXPECT_EQ(rest, (std::map<QString, QString>{{QStringLiteral("other"), QStringLiteral("keep")}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(KeychainHelper::legacyFilePath()).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the rewritten file must be
    // readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file holding only the token is deleted once the token is stored.
    relaunch();
    // With the storage emptied and the cache gone, the answer can come from the legacy file alone;
    // otherwise the token stored above would be found first.
    fake->items.clear();
    writeLegacy(R"({"apiToken":"only"})");
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("only"));
    EXPECT_FALSE(QFile::exists(KeychainHelper::legacyFilePath()));

    // When the copy fails the file keeps the token, or it would be lost.
    relaunch();
    fake->items.clear();
    fake->addStatuses = {api::SecretStatus::serviceUnavailable};
    writeLegacy(R"({"apiToken":"kept"})");
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("kept"));
    EXPECT_EQ(KeychainHelper::readFile(KeychainHelper::legacyFilePath()).at(QStringLiteral("apiToken")),
              QStringLiteral("kept"));
}

TEST_F(KeychainMode, DeleteReportsWhetherAnythingHeldTheKey)
{
    // Nothing holds the key yet, so the answer is false. After that a legacy file alone is enough
    // for true, and so is a stored item alone.
    EXPECT_FALSE(keyring->remove(QStringLiteral("apiToken")));
    writeLegacy(R"({"apiToken":"x"})");
    EXPECT_TRUE(keyring->remove(QStringLiteral("apiToken")));
    EXPECT_FALSE(QFile::exists(KeychainHelper::legacyFilePath()));
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("y"));
    EXPECT_TRUE(keyring->remove(QStringLiteral("apiToken")));
    EXPECT_FALSE(keyring->get(QStringLiteral("apiToken")).has_value());
}

// The real backend where no Secret Service is reachable (the test bus address is "disabled:").
TEST_F(KeychainMode, NoSecretServiceOnTheBusIsTheNotAvailablePath)
{
    // Swaps the fake for the real backend while keeping the second argument false, so the helper
    // still runs in secret storage mode and not in file mode.
    keyring.emplace(std::make_shared<platform::LibsecretBackend>(), false);
    EXPECT_FALSE(keyring->get(QStringLiteral("apiToken")).has_value());
    EXPECT_TRUE(keyring->keychainRefusedThisSession());
    // An unreachable service is treated like a refusal: it sets the same flag and logs the same
    // sentence, with -25291 in place of the -128 of a dismissed prompt.
    EXPECT_TRUE(logged(logs, QStringLiteral("[Keychain] read refused (OSStatus -25291)")));
    // The session still works from memory.
    keyring->set(QStringLiteral("apiToken"), QStringLiteral("memory"));
    EXPECT_EQ(keyring->get(QStringLiteral("apiToken")), QStringLiteral("memory"));
}

class FileMode : public ::testing::Test {
protected:
    // The file name holds the process id, so tests of one process share one file. Removing it here
    // keeps values of an earlier test out of this one.
    void SetUp() override { QFile::remove(keyring.fileModePath()); }
    void TearDown() override { QFile::remove(keyring.fileModePath()); }

    // Under the test runner: the secret storage is never asked.
    KeychainHelper keyring{std::make_shared<MemorySecrets>(), true};
};

TEST_F(FileMode, TheStoreIsAPrivateJsonFileNamedAfterTheTestRun)
{
    EXPECT_TRUE(keyring.isFileMode());
    const QString path = keyring.fileModePath();
    EXPECT_TRUE(path.endsWith(
        QStringLiteral("/vornix-test-credentials/credentials-pid-%1.json").arg(platform::ProcessInfo::processId())));
    EXPECT_FALSE(keyring.get(QStringLiteral("apiToken")).has_value());
    keyring.set(QStringLiteral("apiToken"), QStringLiteral("abc"));
    keyring.set(QStringLiteral("other"), QStringLiteral("def"));
    EXPECT_EQ(keyring.get(QStringLiteral("apiToken")), QStringLiteral("abc"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The directory is checked as well as the file; it needs the execute bit to be entered, hence
    // 0700 against 0600.
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(keyring.remove(QStringLiteral("apiToken")));
    // The second removal finds nothing and says so, while the other key in the same file is
    // unaffected.
    EXPECT_FALSE(keyring.remove(QStringLiteral("apiToken")));
    EXPECT_EQ(keyring.get(QStringLiteral("other")), QStringLiteral("def"));
}

TEST_F(FileMode, ACorruptFileReadsEmptyAndIsReplacedByTheNextWrite)
{
    // Three ways to be unusable: text that is not JSON, JSON whose root is not an object, and an
    // object whose member is not a text.
    for (const QByteArray& junk : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray(R"({"apiToken":5})")}) {
        const QString path = keyring.fileModePath();
        platform::Paths::makeDirs(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(junk);
        // Closing flushes the junk to disk; without it the helper could read a file that is still
        // empty.
        f.close();
        EXPECT_FALSE(keyring.get(QStringLiteral("apiToken")).has_value());
        keyring.set(QStringLiteral("new"), QStringLiteral("v"));
        // Exact equality shows that nothing of the junk is carried over, not even the number
        // member of the third case.
        EXPECT_EQ(KeychainHelper::readFile(path),
                  (std::map<QString, QString>{{QStringLiteral("new"), QStringLiteral("v")}}));
    }
}

TEST_F(FileMode, ConcurrentWritersOfDifferentKeysAllSurvive)
{
    // Each write reads the file, changes one member and replaces the file; unserialised, writers
    // overwrite each other's members.
    constexpr int writers = 8;
    // Eight writers with 25 keys each make 200 writes on top of 25 seeded keys, which the extra
    // thread removes meanwhile.
    constexpr int keysEach = 25;
    for (int i = 0; i < keysEach; ++i) {
        keyring.set(QStringLiteral("old-%1").arg(i), QStringLiteral("x"));
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([this, w] {
            for (int i = 0; i < keysEach; ++i) {
                keyring.set(QStringLiteral("k-%1-%2").arg(w).arg(i), QStringLiteral("v-%1-%2").arg(w).arg(i));
            }
        });
    }
    // Removal rewrites the file too, so it has to take turns with the writers. Each old key was
    // seeded before the threads started, so a false here would mean that a concurrent write had
    // dropped it.
    threads.emplace_back([this] {
        for (int i = 0; i < keysEach; ++i) {
            EXPECT_TRUE(keyring.remove(QStringLiteral("old-%1").arg(i)));
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    const auto members = KeychainHelper::readFile(keyring.fileModePath());
    // 8 × 25 = 200: all new keys are present and none of the 25 old ones came back through a stale
    // copy of the file.
    EXPECT_EQ(members.size(), size_t(writers * keysEach));
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < keysEach; ++i) {
            const auto it = members.find(QStringLiteral("k-%1-%2").arg(w).arg(i));
            ASSERT_NE(it, members.end()) << "lost k-" << w << "-" << i;
            EXPECT_EQ(it->second, QStringLiteral("v-%1-%2").arg(w).arg(i));
        }
    }
}

TEST(KeychainNames, SanitisingKeepsLettersMarksDigitsAndThreeSigns)
{
    // Both slashes and the space become one "_" each. The dot is kept, and the next case shows the
    // same for the hyphen and the underscore.
    EXPECT_EQ(KeychainHelper::sanitize(QStringLiteral("/tmp/run 1/config.json")),
              QStringLiteral("_tmp_run_1_config.json"));
    EXPECT_EQ(KeychainHelper::sanitize(QStringLiteral("Ünïcödé-名前_٣")), QStringLiteral("Ünïcödé-名前_٣"));
    EXPECT_EQ(KeychainHelper::sanitize(QStringLiteral("a\u0301b")), QStringLiteral("a\u0301b")); // combining mark kept
    // The emoji takes two UTF-16 units in a QString, so replacing unit by unit would give two
    // underscores.
    EXPECT_EQ(KeychainHelper::sanitize(QStringLiteral("emoji😀")), QStringLiteral("emoji_"));     // one scalar, one "_"
    EXPECT_EQ(KeychainHelper::buildCredentialsFileName(), QStringLiteral("credentials.json"));
}

} // namespace
} // namespace vornix::test
