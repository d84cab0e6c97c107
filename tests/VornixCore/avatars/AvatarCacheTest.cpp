/*
 * These tests go from plain functions to real downloads. The first group checks the rules for
 * addresses, file names, scaling and decoding without any cache. The second stores pictures in a
 * cache on a temporary folder and compares its memory, its files and its revision counter. The
 * last lets the cache fetch from loopback servers, where prefetch() starts a download and
 * downloadFinished reports its address and whether a picture was stored. The revision is the
 * shared sign of change: it rises with each stored picture and stays put on failures and on reads
 * from disk.
 */
#include "VornixCore/avatars/AvatarCache.h"
#include "VornixCore/avatars/AvatarRules.h"

#include "Platform/AtomicFile.h"
#include "VornixCore/api/ApiRequests.h"
#include "support/DevServerFixture.h"
#include "support/TestImages.h"
#include "support/TestUtil.h"
#include "tests/VornixCore/api/ScriptedHttpServer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vornix::avatars;
using namespace vornix::test;

namespace {

// Reads the file with Qt alone, so a check on the disk copy does not depend on the cache's own
// loading. An unreadable file gives a null image.
QImage fileImage(const QString& path)
{
    return QImage(path);
}

} // namespace

TEST(AvatarRules, OnlyHttpsAndLoopbackHttpAreFetched)
{
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://avatars.example/u/1.png", true},
        {"HTTPS://avatars.example/u/1.png", true},
        {"http://127.0.0.1:8080/dev/avatars/1", true},
        {"http://127.9.9.9/a", true},
        {"http://localhost:4000/a", true},
        {"http://[::1]:4000/a", true},
        {"http://avatars.example/u/1.png", false},
        {"http://127.0.0.1.attacker.example/a", false},
        {"http://10.0.0.5/a", false},
        {"ftp://avatars.example/a.png", false},
        {"file:///etc/passwd", false},
        {"data:image/png;base64,AAAA", false},
        {"https:///nohost", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isAllowedAvatarURL(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
    }
}

// The literal pins the naming scheme: 32 hex digits, so 16 bytes of the digest. If the scheme
// changed, files written by earlier runs would no longer be found.
TEST(AvatarRules, FileNameIsTheFirstHalfOfTheDigestInLowercaseHex)
{
    const QString name = avatarFileName(avatarKey(QUrl(QStringLiteral("https://avatars.example/u/1.png"))));
    EXPECT_EQ(name, QStringLiteral("e73f2f8f6012c3af58f1e856d5db591a"));
    // Letter case in the path makes another key and another file.
    EXPECT_NE(avatarFileName(avatarKey(QUrl(QStringLiteral("https://avatars.example/u/A.png")))),
              avatarFileName(avatarKey(QUrl(QStringLiteral("https://avatars.example/u/a.png")))));
}

TEST(AvatarRules, ScalingKeepsTheLongerSideWithinTheLimitAndNeverEnlarges)
{
    // For 300x100 the longer side becomes 128 and the other 100 * 128 / 300 = 42.67, rounded to
    // 43. For 256x1 the short side comes to 0.5 and must round up to 1, since a side of 0 would
    // leave no picture.
    const struct {
        QSize in;
        QSize out;
    } cases[] = {
        {{512, 512}, {128, 128}}, {{300, 100}, {128, 43}},  {{100, 300}, {43, 128}},
        {{64, 40}, {64, 40}},     {{128, 128}, {128, 128}}, {{256, 1}, {128, 1}}, // 0.5 rounds away from zero
    };
    for (const auto& c : cases) {
        EXPECT_EQ(downscaledSize(c.in, 128), c.out) << c.in.width() << "x" << c.in.height();
        // The computed size and the size of the picture really produced must agree, so both are
        // checked against the same row.
        EXPECT_EQ(downscaled(solidImage(c.in.width(), c.in.height(), Qt::red), 128).size(), c.out);
    }
}

TEST(AvatarRules, DecodingRefusesWhatIsNotAPictureOrTooLarge)
{
    EXPECT_FALSE(decodeAvatar(QByteArray()));
    EXPECT_FALSE(decodeAvatar(QByteArray("<html>Not found</html>")));
    // A truncated PNG: the header promises a picture that never comes.
    const QByteArray png = encodedImage(solidImage(40, 40, Qt::blue), "png");
    // The PNG signature and header chunk take 8 + 25 = 33 bytes, so 40 bytes still announce a
    // valid size but hold no complete pixel data.
    EXPECT_FALSE(decodeAvatar(png.left(40)));
    EXPECT_TRUE(decodeAvatar(png));
    // The cap of 4096 is inclusive and holds for each side by itself: 4097 is refused as a width
    // and as a height, however small the other side is.
    EXPECT_TRUE(decodeAvatar(encodedImage(solidImage(4096, 2, Qt::blue), "png")));
    EXPECT_FALSE(decodeAvatar(encodedImage(solidImage(4097, 2, Qt::blue), "png")));
    EXPECT_FALSE(decodeAvatar(encodedImage(solidImage(2, 4097, Qt::blue), "png")));
}

// The reason separates an empty body, bytes of no known picture format, a picture that breaks off
// and one that is too large, so a failed download can be told apart by its message.
TEST(AvatarRules, EachRefusedDownloadSaysWhatWasWrong)
{
    const QByteArray png = encodedImage(solidImage(40, 40, Qt::blue), "png");
    // The cut PNG keeps the four letters of IDAT and 8 bytes after them. Its format and size are
    // therefore readable, and the failure comes only when the pixels are decoded.
    const struct {
        const char* what;
        QByteArray bytes;
        std::string reason; // a prefix: the decoder's own words follow
    } cases[] = {
        {"no body", QByteArray(), "no bytes"},
        {"an error page", QByteArray("<html>Not found</html>"), "not a picture"},
        {"a PNG cut inside its pixels", png.left(png.indexOf("IDAT") + 12), "does not decode"},
        {"wider than the cap", encodedImage(solidImage(4097, 2, Qt::blue), "png"),
         "4097x2 pixels, over the 4096-pixel cap"},
        {"taller than the cap", encodedImage(solidImage(2, 4097, Qt::blue), "png"),
         "2x4097 pixels, over the 4096-pixel cap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto decoded = decodeAvatar(c.bytes);
        // Must stop the test here, because refusal() has a meaning only when decoding failed.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.refusal().reason.substr(0, c.reason.size()), c.reason) << decoded.refusal().reason;
    }
}

// Each test gets a new fixture and so an empty folder. Calling makeCache() twice within one test
// gives two caches on the same folder, which stands for two runs of the app.
class AvatarCacheTest : public ::testing::Test {
protected:
    // A subfolder that does not exist yet, so the cache has to create it.
    QString dir() const { return m_dir.path() + QStringLiteral("/com.vornix.avatars"); }
    std::unique_ptr<AvatarCache> makeCache() { return std::make_unique<AvatarCache>(dir(), 128); }

    QTemporaryDir m_dir;
};

// Memory and disk must hold the same scaled picture after each store, and one store must raise the
// revision by one with a single signal.
TEST_F(AvatarCacheTest, StoreKeepsTheScaledPictureInMemoryAndOnDisk)
{
    auto cache = makeCache();
    ASSERT_TRUE(QDir(dir()).exists());
    const QUrl url(QStringLiteral("https://avatars.example/u/1.png"));
    QSignalSpy revisions(cache.get(), &AvatarCache::revisionChanged);

    cache->store(solidImage(512, 512, Qt::red), url);
    EXPECT_EQ(cache->revision(), 1u);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(cache->image(url).size(), QSize(128, 128));
    const QString path = cache->filePath(url);
    // The name is the 32 hex digits alone, with no extension.
    EXPECT_EQ(QFileInfo(path).fileName().size(), 32);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // With no extension to go by, the format shows only in the first bytes. peek() looks at them
    // without moving the read position.
    EXPECT_TRUE(file.peek(8).startsWith("\x89PNG"));
    EXPECT_EQ(fileImage(path).size(), QSize(128, 128));

    // A second picture replaces both copies and raises the revision again.
    cache->store(solidImage(300, 100, Qt::green), url);
    EXPECT_EQ(cache->revision(), 2u);
    EXPECT_EQ(cache->image(url).size(), QSize(128, 43));
    EXPECT_EQ(fileImage(path).size(), QSize(128, 43));
    // PNG keeps colours exactly, so an equality check is enough to show that the new picture
    // replaced the red one.
    EXPECT_EQ(fileImage(path).pixelColor(5, 5), QColor(Qt::green));

    // Small pictures keep their size.
    const QUrl small(QStringLiteral("https://avatars.example/u/2.png"));
    cache->store(solidImage(64, 40, Qt::blue), small);
    EXPECT_EQ(cache->image(small).size(), QSize(64, 40));
}

TEST_F(AvatarCacheTest, ALaterRunFindsTheFileWithoutRaisingTheRevision)
{
    const QUrl url(QStringLiteral("https://avatars.example/u/1.png"));
    const QUrl otherCase(QStringLiteral("https://avatars.example/u/1.PNG"));
    // This cache is a temporary that is gone at the end of the statement, so from here on only the
    // file can supply the picture.
    makeCache()->store(solidImage(200, 200, Qt::red), url);

    auto cache = makeCache();
    QSignalSpy revisions(cache.get(), &AvatarCache::revisionChanged);
    const QImage found = cache->image(url);
    EXPECT_EQ(found.size(), QSize(128, 128));
    EXPECT_EQ(found.pixelColor(64, 64), QColor(Qt::red));
    // Loading from disk brings back an old picture and changes nothing for a viewer, so neither
    // the counter nor the signal moves.
    EXPECT_EQ(cache->revision(), 0u);
    EXPECT_EQ(revisions.count(), 0);
    // The path differs only in letter case, yet it is another key and must not find the first
    // picture's file.
    EXPECT_TRUE(cache->image(otherCase).isNull());
}

// The bad files are planted under the very names the cache will look up, so it does open them. The
// caller sees the same null image as for an address that was never stored.
TEST_F(AvatarCacheTest, ADamagedOrOversizedFileGivesNothing)
{
    auto cache = makeCache();
    const QUrl damaged(QStringLiteral("https://avatars.example/damaged"));
    const QUrl huge(QStringLiteral("https://avatars.example/huge"));
    ASSERT_TRUE(vornix::platform::writeFileAtomically(cache->filePath(damaged), "not a picture"));
    // 5000 pixels is over the 4096 cap, so the limit must also hold for files read back, not only
    // for downloads.
    ASSERT_TRUE(vornix::platform::writeFileAtomically(cache->filePath(huge),
                                                      encodedImage(solidImage(5000, 1, Qt::red), "png")));
    EXPECT_TRUE(cache->image(damaged).isNull());
    EXPECT_TRUE(cache->image(huge).isNull());
    EXPECT_TRUE(cache->image(QUrl(QStringLiteral("https://avatars.example/never"))).isNull());
}

TEST_F(AvatarCacheTest, AFolderThatCannotBeMadeOnlyMakesWritesFail)
{
    // A plain file where the folder's parent should be.
    const QString blocker = m_dir.path() + QStringLiteral("/blocker");
    ASSERT_TRUE(vornix::platform::writeFileAtomically(blocker, "x"));
    // No folder can be created below a plain file, so every write to this path fails.
    AvatarCache cache(blocker + QStringLiteral("/avatars"), 128);
    const QUrl url(QStringLiteral("https://avatars.example/u/1.png"));
    cache.store(solidImage(10, 10, Qt::red), url);
    // The memory copy and the revision do not depend on the write: the picture is usable for this
    // run and merely missing on disk.
    EXPECT_EQ(cache.revision(), 1u);
    EXPECT_FALSE(cache.image(url).isNull());
    EXPECT_FALSE(QFile::exists(cache.filePath(url)));
}

// Downloads against loopback servers: the development service, and a scripted one for the
// answers it does not give (error pages, huge bodies, redirects).
class AvatarDownloads : public AvatarCacheTest {
protected:
    // Waits for the download of `url` to end and returns whether it stored a picture.
    static bool waitForDownload(AvatarCache& cache, QSignalSpy& finished, const QUrl& url)
    {
        // Runs the event loop until the spy holds a row for `url`, for at most 15 seconds. Each
        // row is the address followed by the stored flag.
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto& args : finished) {
                    if (args.at(0).toUrl() == url) {
                        return true;
                    }
                }
                return false;
            },
            15000));
        for (const auto& args : finished) {
            // The first matching row wins, so a test that downloads the same address twice must
            // clear the spy in between.
            if (args.at(0).toUrl() == url) {
                // By the time the end is reported the address must be free for a new download.
                EXPECT_FALSE(cache.isInFlight(url));
                return args.at(1).toBool();
            }
        }
        // Reached only after a timeout, when the expectation above has already failed the test.
        return false;
    }
};

TEST_F(AvatarDownloads, APhotoUploadedToTheServiceIsFetchedScaledAndWritten)
{
    std::unique_ptr<vornix::devserver::DevServer> server;
    ASSERT_NO_FATAL_FAILURE(startSeededDevServer(server));
    // Sign in and upload a 512 px photo as the app does.
    QNetworkAccessManager nam;
    // Sends one request, waits for its reply and parses the body as JSON. Parsing is told not to
    // throw, so a body that is not JSON gives a discarded value.
    auto send = [&](const QByteArray& method, const QString& path, const QByteArray& body,
                    const QList<std::pair<QByteArray, QByteArray>>& headers) {
        QNetworkRequest req(QUrl(server->baseURL() + path));
        for (const auto& [k, v] : headers) {
            req.setRawHeader(k, v);
        }
        QNetworkReply* reply = nam.sendCustomRequest(req, method, body);
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, 10000));
        reply->deleteLater();
        // deleteLater() only posts the deletion to the event loop, so the reply can still be read
        // here.
        return nlohmann::json::parse(reply->readAll().toStdString(), nullptr, false);
    };
    const auto session =
        send("POST", QStringLiteral("/api/v1/session"), R"({"email":"ada@vornix.test","password":"ada-dev-password"})",
             {{"Content-Type", "application/json"}});
    const QByteArray token = QByteArray::fromStdString(session.value("token", std::string()));
    ASSERT_FALSE(token.isEmpty());
    // The same boundary goes into the body and into the Content-Type header. If they differed, the
    // service could not split the parts.
    const QString boundary = QStringLiteral("vornix-test-boundary");
    const auto uploaded = send(
        "PATCH", QStringLiteral("/api/v1/me/avatar"),
        vornix::api::multipartAvatarBody(encodedImage(solidImage(512, 256, Qt::darkCyan), "jpeg"),
                                         QStringLiteral("me.jpg"), boundary),
        {{"Authorization", "Bearer " + token}, {"Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8()}});
    const QUrl url(QString::fromStdString(uploaded.value("avatar_url", std::string())));
    ASSERT_TRUE(url.isValid()) << uploaded.dump();

    auto cache = makeCache();
    QSignalSpy finished(cache.get(), &AvatarCache::downloadFinished);
    cache->prefetch({url});
    // prefetch() must mark the address before it returns, since that mark is what holds back a
    // second download.
    EXPECT_TRUE(cache->isInFlight(url));
    EXPECT_TRUE(waitForDownload(*cache, finished, url));
    EXPECT_EQ(cache->revision(), 1u);
    // The upload is 512x256, so fitting it into 128 divides both sides by 4.
    EXPECT_EQ(cache->image(url).size(), QSize(128, 64));
    EXPECT_EQ(fileImage(cache->filePath(url)).size(), QSize(128, 64));
}

// Each case must end with a reported failure, no file, no picture and an unchanged revision. One
// cache serves all cases, so a failed download must not hinder the next.
TEST_F(AvatarDownloads, FailuresLeaveNoTraceAndEndTheDownload)
{
    ScriptedHttpServer http;
    const QByteArray png = encodedImage(solidImage(300, 300, Qt::red), "png");
    // A whole valid picture followed by as many zero bytes as the cap allows, so the body exceeds
    // the cap by exactly the length of the picture.
    const QByteArray oversized = png + QByteArray(kMaxAvatarBytes, '\0');
    const struct {
        const char* name;
        CannedReply reply;
    } cases[] = {
        {"error page", {404, "<html><body>Not found</body></html>", {{"Content-Type", "text/html"}}}},
        {"server error with a picture-less body", {500, "oops", {}}},
        {"body over the byte cap", {200, oversized, {{"Content-Type", "image/png"}}}},
        {"picture over the pixel cap", {200, encodedImage(solidImage(4100, 4, Qt::red), "png"), {}}},
        {"redirect to plain http elsewhere", {302, {}, {{"Location", "http://10.1.2.3/a.png"}}}},
        {"redirect to a file", {302, {}, {{"Location", "file:///etc/hostname"}}}},
    };
    auto cache = makeCache();
    QSignalSpy finished(cache.get(), &AvatarCache::downloadFinished);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http.enqueue(c.reply);
        // A new address for each case keeps one result from being mistaken for another in the
        // shared spy and cache.
        const QUrl url(http.baseURL() + QStringLiteral("/avatar/%1").arg(n++));
        cache->prefetch({url});
        EXPECT_FALSE(waitForDownload(*cache, finished, url));
        EXPECT_FALSE(QFile::exists(cache->filePath(url)));
        EXPECT_TRUE(cache->image(url).isNull());
    }
    EXPECT_EQ(cache->revision(), 0u);
    // One request per case also shows that a failure is not retried.
    EXPECT_EQ(http.requests.size(), std::size(cases));
}

// A refused address still ends with downloadFinished and false, so code that waits for the end is
// not left hanging.
TEST_F(AvatarDownloads, RefusedAddressesAreNeverRequested)
{
    ScriptedHttpServer http;
    auto cache = makeCache();
    QSignalSpy finished(cache.get(), &AvatarCache::downloadFinished);
    const QUrl plain(QStringLiteral("http://avatars.example/a.png"));
    const QUrl file(QStringLiteral("file:///etc/hostname"));
    cache->prefetch({plain, file});
    EXPECT_FALSE(waitForDownload(*cache, finished, plain));
    EXPECT_FALSE(waitForDownload(*cache, finished, file));
    EXPECT_EQ(cache->revision(), 0u);
    EXPECT_TRUE(http.requests.empty());
}

TEST_F(AvatarDownloads, OneDownloadPerAddressWhileItRunsAndAgainAfterwards)
{
    ScriptedHttpServer http;
    const QByteArray png = encodedImage(solidImage(300, 100, Qt::red), "png");
    // The script is used in order: two answers for the first address, then a redirect and the
    // picture at its target.
    http.enqueue(200, png);
    http.enqueue(200, png);
    http.enqueue(CannedReply{302, {}, {{"Location", (http.baseURL() + QStringLiteral("/moved")).toUtf8()}}});
    http.enqueue(200, png);
    auto cache = makeCache();
    QSignalSpy finished(cache.get(), &AvatarCache::downloadFinished);
    const QUrl url(http.baseURL() + QStringLiteral("/avatar/1"));
    // The address comes twice in one call and once more in the next, and all three must share one
    // request.
    cache->prefetch({url, url});
    cache->prefetch({url});
    EXPECT_TRUE(waitForDownload(*cache, finished, url));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(cache->revision(), 1u);
    EXPECT_EQ(cache->image(url).size(), QSize(128, 43));

    // Cached but not in flight: fetched again.
    finished.clear();
    cache->prefetch({url});
    // The old row was cleared, so this waits for the second download and cannot return on the
    // first one's result.
    EXPECT_TRUE(waitForDownload(*cache, finished, url));
    EXPECT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(cache->revision(), 2u);

    // A redirect to another loopback address is followed.
    const QUrl redirected(http.baseURL() + QStringLiteral("/avatar/2"));
    cache->prefetch({redirected});
    EXPECT_TRUE(waitForDownload(*cache, finished, redirected));
    // Two requests came from the first address. The redirect and its target add two more.
    EXPECT_EQ(http.requests.size(), 4u);
    EXPECT_EQ(http.requests.back().target, QByteArray("/moved"));
}

// Destroys a cache while its download is running. The reply must not reach the dead object, nor
// disturb a new cache on the same folder.
TEST_F(AvatarDownloads, ACacheGoneBeforeItsDownloadEndsIsLeftAlone)
{
    ScriptedHttpServer http;
    http.enqueue(200, encodedImage(solidImage(50, 50, Qt::red), "png"));
    const QUrl url(http.baseURL() + QStringLiteral("/avatar/1"));
    auto cache = makeCache();
    cache->prefetch({url});
    // The server has seen the request by now, so the cache goes away with an answer due and not
    // before the download began.
    ASSERT_TRUE(waitUntil([&] { return !http.requests.empty(); }, 10000));
    cache.reset();
    // A fresh cache on the same folder is the barrier: its own download of another address ends
    // after anything the old one could still have posted.
    http.enqueue(200, encodedImage(solidImage(50, 50, Qt::blue), "png"));
    auto next = makeCache();
    QSignalSpy finished(next.get(), &AvatarCache::downloadFinished);
    const QUrl other(http.baseURL() + QStringLiteral("/avatar/2"));
    next->prefetch({other});
    EXPECT_TRUE(waitForDownload(*next, finished, other));
    // Exactly 1: the new cache counts its own download and nothing from the old one.
    EXPECT_EQ(next->revision(), 1u);
}
