// The updater against a feed served by the test over loopback HTTPS (its own certificate), signed
// with a key the test makes: which feeds are believed, which builds are offered, that nothing is
// downloaded or unpacked before the signatures hold, and a real install over a copy in a scratch
// folder.
#include "VornixCore/update/Updater.h"
#include "VornixCore/update/ArchiveInstaller.h"
#include "VornixCore/update/HttpsUpdateTransport.h"

#include "Platform/SelfInstall.h"
#include "support/LocalHttpsServer.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/TestUtil.h"
#include "support/UpdateSigning.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace vornix;
using namespace vornix::update;

namespace {

// The real transport, with every address it was asked for written down.
class RecordingTransport final : public UpdateTransport {
public:
    QStringList fetched;
    void fetch(const QUrl& url, qint64 maximumBytes, Done done) override
    {
        // The address is written down before the request is passed on, so a fetch that fails or is
        // refused still shows in the list. An address missing from it was therefore not asked for
        // at all.
        fetched << url.toString();
        m_real.fetch(url, maximumBytes, std::move(done));
    }

private:
    HttpsUpdateTransport m_real;
};

// Turns the updater's callbacks into one ordered list of short texts, such as "found 2.0.0" and
// then "download 2.0.0", so a test can compare a whole session in one go and notice a missing,
// extra or misplaced step.
class RecordingDelegate final : public UpdaterDelegate {
public:
    QStringList events;
    // Empty until an install is offered, so tests also use it as the sign that the offer has
    // arrived.
    std::function<void()> installNow;
    void updaterDidFindValidUpdate(const UpdateItem& item) override
    {
        events << QStringLiteral("found ") + item.version;
    }
    void updaterDidNotFindUpdate() override { events << QStringLiteral("none"); }
    void updaterWillDownloadUpdate(const UpdateItem& item) override
    {
        events << QStringLiteral("download ") + item.version;
    }
    void updaterWillInstallUpdate(const UpdateItem& item) override
    {
        events << QStringLiteral("install ") + item.version;
    }
    void updaterDidAbort(const QString& error) override { events << QStringLiteral("abort ") + error; }
    bool updaterWillInstallUpdateOnQuit(const UpdateItem& item, std::function<void()> block) override
    {
        events << QStringLiteral("offer ") + item.version;
        // The block is kept and not run, which leaves the install pending and the session open
        // until the test calls it.
        installNow = std::move(block);
        return true;
    }
    bool settled() const
    {
        return !events.isEmpty()
               && (events.last() == QLatin1String("none") || events.last().startsWith("abort")
                   || events.last().startsWith("offer") || events.last().startsWith("found"));
    }
};

// A copy of the app: bin/vornix printing its version.
void writeCopy(const QString& root, const QString& version)
{
    // Creates the root along with bin; opening the file below would fail in a missing folder.
    QDir().mkpath(root + QStringLiteral("/bin"));
    QFile program(root + QStringLiteral("/bin/vornix"));
    program.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // A shell script is enough of a program for both kinds of check: its text contains the
    // version, and running it prints the version.
    program.write("#!/bin/sh\necho " + version.toUtf8() + "\n");
    program.close();
    // The execute bit has to be set before the copy is packed, because tar records the mode and
    // the installed program is later run directly.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Packs a fresh copy of the given version and returns the archive's bytes. They are read into
// memory because the temporary folder is deleted on return.
QByteArray makeArchive(const QString& version)
{
    QTemporaryDir dir;
    writeCopy(dir.filePath(QStringLiteral("copy")), version);
    QProcess tar;
    // With -C and "." the members are named from inside the copy, as ./bin/vornix, with no leading
    // "copy" folder, so they match the layout of an install root.
    tar.start(QStringLiteral("tar"), {QStringLiteral("-czf"), dir.filePath(QStringLiteral("a.tar.gz")),
                                      QStringLiteral("-C"), dir.filePath(QStringLiteral("copy")), QStringLiteral(".")});
    tar.waitForFinished(30'000);
    QFile f(dir.filePath(QStringLiteral("a.tar.gz")));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Builds one feed entry by plain substitution. Nothing is escaped, so version and url must not
// contain quotes or backslashes.
QByteArray itemJson(const QString& version, const QString& url, qint64 length, const QByteArray& signature)
{
    // Each later arg call fills the lowest marker still left, so the order matters: version and
    // url take %1 and %2 together, then the length lands in %3 and the base64 signature in %4.
    return QStringLiteral(R"({"version":"%1","url":"%2","length":%3,"signature":"%4"})")
        .arg(version, url)
        .arg(length)
        .arg(QString::fromLatin1(signature.toBase64()))
        .toUtf8();
}

// Gives the bare, unsigned payload: items a and b become {"items":[a,b]}. Callers pass it through
// makeSignedFeed to get a document the updater can believe.
QByteArray feedPayload(const QList<QByteArray>& items)
{
    return "{\"items\":[" + items.join(',') + "]}";
}

} // namespace

TEST(UpdateFeedTest, VersionsCompareByNumber)
{
    struct Case {
        const char* a;
        const char* b;
        // The sign of a compared with b, or nullopt when either text is not a readable version and
        // so has no order.
        std::optional<int> order;
    };
    // Parts compare as numbers, so 1.2.10 comes after 1.2.9 although plain text order would say
    // the reverse, and a missing part counts as zero, which makes 1.2 equal to 1.2.0. An empty
    // part, a letter or a minus sign makes the version unreadable.
    const std::vector<Case> cases{
        {"1.2.10", "1.2.9", 1},         {"1.2", "1.2.0", 0},     {"0.9", "1.0", -1},          {"2", "10", -1},
        {"1.2.a", "1.2", std::nullopt}, {"", "1", std::nullopt}, {"1..2", "1", std::nullopt}, {"-1", "1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order) << c.a << " vs " << c.b;
}

TEST(UpdateFeedTest, OnlyAFeedSignedWithOurKeyIsRead)
{
    const SigningKeys ours = makeSigningKeys();
    const SigningKeys theirs = makeSigningKeys();
    ASSERT_EQ(ours.publicKey.size(), 32);
    // Not a real signature of anything. Reading a feed checks only the feed's own signature and
    // hands the archive's on unchanged, as the expectations on the good feed show.
    const QByteArray archiveSignature(64, 'x');
    const QByteArray payload = feedPayload(
        {itemJson(QStringLiteral("2.0"), QStringLiteral("https://example.invalid/a"), 10, archiveSignature)});

    const auto good = readSignedFeed(makeSignedFeed(payload, ours.secretKey), ours.publicKey);
    ASSERT_TRUE(good) << good.refusal().reason;
    ASSERT_EQ(good->size(), 1u);
    EXPECT_EQ((*good)[0].version, QStringLiteral("2.0"));
    EXPECT_EQ((*good)[0].signature, archiveSignature);

    QByteArray tampered = makeSignedFeed(payload, ours.secretKey);
    // Changes one base64 character: the payload starts with {"item, encoded as eyJpdGVt, which
    // becomes eyJpdGVA. The text is still valid base64 of the same length, so the refusal has to
    // come from the signature check.
    tampered.replace(QByteArray(payload.toBase64()).left(8), QByteArray(payload.toBase64()).left(7) + 'A');
    struct Case {
        const char* label;
        QByteArray document;
        QString error;
    };
    // The expected reasons also pin the order of the checks. The oversized document is all blanks,
    // yet is refused for its size and not as unsigned, so size comes first. The signed junk
    // carries a valid signature, so it gets as far as the parser, which names the field it could
    // not read.
    const std::vector<Case> cases{
        {"another key", makeSignedFeed(payload, theirs.secretKey), QStringLiteral("feed signature is not valid")},
        {"payload changed", tampered, QStringLiteral("feed signature is not valid")},
        {"not signed", payload, QStringLiteral("feed is not a signed document")},
        {"not JSON", QByteArrayLiteral("<rss/>"), QStringLiteral("feed is not a signed document")},
        {"bad base64", QByteArrayLiteral(R"({"payload":"@@","signature":"@@"})"),
         QStringLiteral("feed is not a signed document")},
        {"signed junk", makeSignedFeed("{\"items\":[{\"version\":3}]}", ours.secretKey),
         QStringLiteral("feed payload unreadable at items[0].version")},
        {"too large", QByteArray(kMaximumFeedBytes + 1, ' '), QStringLiteral("feed too large")},
    };
    for (const Case& c : cases) {
        const auto reading = readSignedFeed(c.document, ours.publicKey);
        // This has to be an ASSERT, because the next line reads the refusal, which exists only
        // when the reading failed.
        ASSERT_FALSE(reading) << c.label; // a refused feed yields no items
        EXPECT_EQ(QString::fromStdString(reading.refusal().reason), c.error) << c.label;
    }
}

TEST(UpdateFeedTest, TheNewestHttpsBuildIsChosenAndNothingOlder)
{
    const QByteArray sig(64, 's');
    // An empty signature argument means the standard 64-byte one, so a case that wants a bad
    // signature must pass some bytes. Their content does not matter here, since choosing an item
    // has no archive to check them against.
    const auto item = [&](const char* version, const char* url, qint64 length = 10, QByteArray signature = {}) {
        return UpdateItem{QString::fromLatin1(version), QUrl(QString::fromLatin1(url)), length,
                          signature.isEmpty() ? sig : signature};
    };
    struct Case {
        const char* label;
        std::vector<UpdateItem> items;
        std::optional<QString> chosen;
        // How many items were turned down as unacceptable. An item that is merely not newer than
        // the running version is passed over without being counted, hence 0 for the same version
        // and for a downgrade.
        int refusals;
    };
    // One bad item does not spoil the rest: with 2.0 on http and 1.5 on https, the first is
    // refused and counted, and 1.5 is still chosen over the running 1.0.
    const std::vector<Case> cases{
        {"newest of several",
         {item("1.1", "https://h/a"), item("1.3", "https://h/c"), item("1.2", "https://h/b")},
         QStringLiteral("1.3"),
         0},
        {"same version", {item("1.0", "https://h/a")}, std::nullopt, 0},
        {"downgrade", {item("0.9", "https://h/a")}, std::nullopt, 0},
        {"http archive", {item("2.0", "http://h/a")}, std::nullopt, 1},
        {"http newest, https older", {item("2.0", "http://h/a"), item("1.5", "https://h/b")}, QStringLiteral("1.5"), 1},
        {"file archive", {item("2.0", "file:///tmp/a")}, std::nullopt, 1},
        {"no length", {item("2.0", "https://h/a", 0)}, std::nullopt, 1},
        {"short signature", {item("2.0", "https://h/a", 10, QByteArray(10, 's'))}, std::nullopt, 1},
        {"unreadable version", {item("2.0-beta", "https://h/a")}, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        const UpdateChoice choice = chooseUpdate(c.items, QStringLiteral("1.0"));
        EXPECT_EQ(choice.item ? std::optional(choice.item->version) : std::nullopt, c.chosen) << c.label;
        EXPECT_EQ(choice.refusals.size(), c.refusals) << c.label << ": " << choice.refusals.join("; ").toStdString();
    }
}

TEST(UpdaterTest, FeedsFromTheLocalHttpsServer)
{
    test::LocalHttpsServer server;
    ASSERT_TRUE(server.isReady());
    const SigningKeys keys = makeSigningKeys();
    const SigningKeys other = makeSigningKeys();
    // One archive and one good signature serve all the cases; they differ only in what the feed
    // says about them.
    const QByteArray archive = makeArchive(QStringLiteral("2.0.0"));
    const QByteArray goodSig = signDetached(archive, keys.secretKey);
    server.serve(QStringLiteral("a.tar.gz"), archive);

    struct Case {
        const char* label;
        QByteArray feed;
        // The complete expected sequence of delegate calls; where it stops shows which check ended
        // the session.
        QStringList events;
        QStringList fetched; // names after the feed
        QString line;
    };
    const QString archiveURL = server.url(QStringLiteral("a.tar.gz"));
    // The same archive under an http address, so the scheme is the only thing wrong with that
    // item.
    const QString httpURL = server.url(QStringLiteral("a.tar.gz"), QStringLiteral("http"));
    const auto signedFeed = [&](const QList<QByteArray>& items, const QByteArray& secret) {
        return makeSignedFeed(feedPayload(items), secret);
    };
    // A feed signed with the wrong key stops before anything is found, while an archive signed
    // with the wrong key is found and downloaded first, because its signature can be checked only
    // once its bytes are there. The case with a length one byte short lists two events; its third
    // is checked separately in the loop.
    const std::vector<Case> cases{
        {"good",
         signedFeed({itemJson("2.0.0", archiveURL, archive.size(), goodSig)}, keys.secretKey),
         {"found 2.0.0", "download 2.0.0", "offer 2.0.0"},
         {archiveURL},
         QStringLiteral("[Updater] archive of 2.0.0 verified")},
        {"feed signed by another key",
         signedFeed({itemJson("2.0.0", archiveURL, archive.size(), goodSig)}, other.secretKey),
         {"abort feed signature is not valid"},
         {},
         QStringLiteral("[Updater] feed refused: feed signature is not valid")},
        {"archive signed by another key",
         signedFeed({itemJson("2.0.0", archiveURL, archive.size(), signDetached(archive, other.secretKey))},
                    keys.secretKey),
         {"found 2.0.0", "download 2.0.0", "abort archive signature is not valid"},
         {archiveURL},
         QStringLiteral("[Updater] archive refused: signature is not valid")},
        {"archive longer than listed",
         signedFeed({itemJson("2.0.0", archiveURL, archive.size() - 1, goodSig)}, keys.secretKey),
         {"found 2.0.0", "download 2.0.0"},
         {archiveURL},
         QStringLiteral("[Updater] archive not fetched: refused")},
        {"downgrade",
         signedFeed({itemJson("0.0.9", archiveURL, archive.size(), goodSig)}, keys.secretKey),
         {"none"},
         {},
         QStringLiteral("[Updater] up to date at 0.1.0")},
        {"http archive",
         signedFeed({itemJson("2.0.0", httpURL, archive.size(), goodSig)}, keys.secretKey),
         {"none"},
         {},
         QStringLiteral("[Updater] version 2.0.0 refused: archive not on https")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the feed of the previous case under the same name, so the updater's address
        // stays the same throughout.
        server.serve(QStringLiteral("feed.json"), c.feed);
        // Each case gets its own folder and a fresh 0.1.0 copy, so no case can see what another
        // one left behind.
        QTemporaryDir scratch;
        const QString root = scratch.filePath(QStringLiteral("Vornix"));
        writeCopy(root, QStringLiteral("0.1.0"));
        int quits = 0;
        // The two callbacks stand in for starting the new program and quitting the old one: the
        // first reports success without launching anything, the second only counts.
        ArchiveInstaller installer(
            root, QStringLiteral("bin/vornix"), [](const QString&) { return true; }, [&] { ++quits; });
        RecordingTransport transport;
        RecordingDelegate delegate;
        Updater updater({QUrl(server.url(QStringLiteral("feed.json"))), keys.publicKey, QStringLiteral("0.1.0")},
                        transport, installer);
        updater.setDelegate(&delegate);
        platform::LogCapture capture;

        updater.checkForUpdates();
        EXPECT_TRUE(updater.sessionInProgress());
        // There are two ways to be finished: a session that fails or finds nothing closes itself,
        // while a good one stays open with its install pending. Waiting for the close alone would
        // time out in the good case.
        ASSERT_TRUE(test::waitUntil([&] { return !updater.sessionInProgress() || delegate.installNow; }));
        QStringList expected;
        for (const QString& e : c.events)
            expected << e;
        // The text of this abort goes on after "larger than", so only its start is compared. It is
        // then removed, leaving the two events the case lists.
        if (QString::fromLatin1(c.label) == QLatin1String("archive longer than listed")) {
            ASSERT_EQ(delegate.events.size(), 3);
            EXPECT_TRUE(delegate.events[2].startsWith(QLatin1String("abort refused: larger than")));
            delegate.events.removeLast();
        }
        EXPECT_EQ(delegate.events, expected);
        // The whole list is compared, feed first. Where the case lists no address, this shows that
        // the archive was not even requested.
        EXPECT_EQ(transport.fetched, QStringList{server.url(QStringLiteral("feed.json"))} + c.fetched);
        EXPECT_TRUE(test::logged(capture, c.line));
        EXPECT_EQ(quits, 0);
        QFile program(root + QStringLiteral("/bin/vornix"));
        ASSERT_TRUE(program.open(QIODevice::ReadOnly));
        EXPECT_TRUE(program.readAll().contains("0.1.0")) << "nothing is unpacked before the install runs";
    }
}

TEST(UpdaterTest, TheOfferedBlockInstallsTheVerifiedCopyOnceAndStartsIt)
{
    test::LocalHttpsServer server;
    ASSERT_TRUE(server.isReady());
    const SigningKeys keys = makeSigningKeys();
    const QByteArray archive = makeArchive(QStringLiteral("2.0.0"));
    server.serve(QStringLiteral("a.tar.gz"), archive);
    server.serve(QStringLiteral("feed.json"),
                 makeSignedFeed(feedPayload({itemJson("2.0.0", server.url(QStringLiteral("a.tar.gz")), archive.size(),
                                                      signDetached(archive, keys.secretKey))}),
                                keys.secretKey));
    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("Vornix"));
    writeCopy(root, QStringLiteral("0.1.0"));
    QStringList launched;
    int quits = 0;
    // The launcher records the path and reports success, so the test can see which program would
    // be started without a second process appearing.
    ArchiveInstaller installer(
        root, QStringLiteral("bin/vornix"),
        [&](const QString& program) {
            launched << program;
            return true;
        },
        [&] { ++quits; });
    RecordingTransport transport;
    RecordingDelegate delegate;
    Updater updater({QUrl(server.url(QStringLiteral("feed.json"))), keys.publicKey, QStringLiteral("0.1.0")}, transport,
                    installer);
    updater.setDelegate(&delegate);

    updater.checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return static_cast<bool>(delegate.installNow); }));
    EXPECT_TRUE(updater.sessionInProgress()) << "an offered install keeps the session";
    // A copy the test owns, so the same callable can be run twice in a row.
    auto block = delegate.installNow;
    block();
    block(); // a second run does nothing
    EXPECT_EQ(delegate.events.last(), QStringLiteral("install 2.0.0"));
    EXPECT_EQ(delegate.events.count(QStringLiteral("install 2.0.0")), 1);
    // A single entry shows that the second run launched nothing, and the path is that of the
    // original install, now holding the new version.
    EXPECT_EQ(launched, QStringList{root + QStringLiteral("/bin/vornix")});
    EXPECT_EQ(quits, 1);
    QProcess run;
    // The launcher above started nothing, so the installed program is run here: this shows that
    // the new content is in place and that it is still executable.
    run.start(root + QStringLiteral("/bin/vornix"), {});
    ASSERT_TRUE(run.waitForFinished(10'000));
    EXPECT_EQ(run.readAllStandardOutput().trimmed(), QByteArray("2.0.0"));
    // Lists the folder that holds the install root, where siblings of the root would show. Hidden
    // entries are included so that a leftover with a dot name cannot slip through.
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("Vornix")})
        << "no archive, staging folder or old copy is left behind";
    EXPECT_FALSE(updater.sessionInProgress());
}

TEST(UpdaterTest, ACopyItsUserCannotReplaceIsOnlyToldOfTheUpdate)
{
    test::LocalHttpsServer server;
    ASSERT_TRUE(server.isReady());
    const SigningKeys keys = makeSigningKeys();
    // The feed is properly signed and its item well formed, but no archive is served and the
    // signature is filler. The session must end before either would matter.
    server.serve(QStringLiteral("feed.json"),
                 makeSignedFeed(
                     feedPayload({itemJson("2.0.0", server.url(QStringLiteral("a.tar.gz")), 10, QByteArray(64, 's'))}),
                     keys.secretKey));
    ArchiveInstaller installer(
        QStringLiteral("/usr/share"), QStringLiteral("bin/vornix"), [](const QString&) { return true; }, [] {});
    EXPECT_FALSE(installer.canInstall());
    RecordingTransport transport;
    RecordingDelegate delegate;
    Updater updater({QUrl(server.url(QStringLiteral("feed.json"))), keys.publicKey, QStringLiteral("0.1.0")}, transport,
                    installer);
    updater.setDelegate(&delegate);
    platform::LogCapture capture;
    updater.checkForUpdates();
    // Here the session closes by itself, unlike after an offered install, because no block is left
    // waiting to be run.
    ASSERT_TRUE(test::waitUntil([&] { return !updater.sessionInProgress(); }));
    EXPECT_EQ(delegate.events, QStringList{QStringLiteral("found 2.0.0")});
    EXPECT_EQ(transport.fetched.size(), 1) << "no archive is fetched";
    EXPECT_TRUE(test::logged(capture, QStringLiteral("update it through its package manager")));

    // Shares the transport and delegate with the first updater, so events and addresses add up:
    // the count staying at 1 means this one requested nothing. The abort is reported within the
    // call, so no wait is needed.
    Updater plain({QUrl(QStringLiteral("http://127.0.0.1/feed.json")), keys.publicKey, QStringLiteral("0.1.0")},
                  transport, installer);
    plain.setDelegate(&delegate);
    plain.checkForUpdateInformation();
    EXPECT_EQ(delegate.events.last(), QStringLiteral("abort no update feed"));
    EXPECT_EQ(transport.fetched.size(), 1) << "an http feed is never fetched";
}

TEST(SelfInstallTest, SystemLocationsAreNeverReplaced)
{
    QTemporaryDir scratch;
    // A folder the test has just created is replaceable, whereas a path that does not exist is
    // not, even inside that same folder.
    EXPECT_TRUE(platform::isUserReplaceable(scratch.path()));
    EXPECT_FALSE(platform::isUserReplaceable(QStringLiteral("/usr/share")));
    EXPECT_FALSE(platform::isUserReplaceable(QStringLiteral("/")));
    EXPECT_FALSE(platform::isUserReplaceable(scratch.filePath(QStringLiteral("missing"))));
    // The root is the folder above bin when the program sits in one, and otherwise the program's
    // own folder, so both layouts give /opt/vornix.
    EXPECT_EQ(platform::installRootOf(QStringLiteral("/opt/vornix/bin/vornix")), QStringLiteral("/opt/vornix"));
    EXPECT_EQ(platform::installRootOf(QStringLiteral("/opt/vornix/vornix")), QStringLiteral("/opt/vornix"));
}
