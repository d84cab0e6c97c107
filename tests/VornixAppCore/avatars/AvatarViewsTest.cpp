/*
 * Checks how a person is pictured, from the letter on a coloured ground to a downloaded picture.
 * An id is hashed to one of the palette's styles, and letterAvatarPixmap paints the name's initial
 * in that style; AvatarView shows this until its AvatarCache has a picture for the person's
 * address. The photo tests work on images in memory, cropping them to square JPEGs and reading the
 * result back. The view tests share a fixture with a cache in a temporary directory, and the
 * download test adds a scripted HTTP server. Painted and compressed colours are compared with a
 * tolerance.
 */
#include "VornixAppCore/avatars/AvatarImageProcessing.h"
#include "VornixAppCore/avatars/AvatarStyle.h"
#include "VornixAppCore/avatars/AvatarView.h"
#include "VornixAppCore/avatars/LetterAvatar.h"

#include "VornixCore/avatars/AvatarCache.h"
#include "support/TestImages.h"
#include "support/TestUtil.h"
#include "tests/VornixCore/api/ScriptedHttpServer.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vornix::avatars;
using namespace vornix::test;

namespace {

// Compares each colour channel by itself and ignores alpha. The limit is inclusive: with 12, a red
// of 100 matches 112 but not 113. Callers widen it for JPEG losses and for the soft edges of
// letters.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

TEST(AvatarStyle, TheHashOfTheUtf8BytesPicksTheSameStyleEverywhere)
{
    // The expected values fit a hash that starts at 5381, takes h * 33 + byte for each byte, and
    // is reduced modulo 4. For "a" that is 5381 * 33 + 97 = 177670, remainder 2.
    const struct {
        QString key;
        // The é row tells bytes from UTF-16 units: 5866513 leaves remainder 1, while hashing the
        // single unit 233 would give 177806, remainder 2, and so another colour.
        std::size_t index;
    } cases[] = {
        {QString(), 1},
        {QStringLiteral("a"), 2},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("0"), 1},
        {QStringLiteral("1"), 2},
        {QString::fromUtf8("\xC3\xA9"), 1}, // é, bytes 195 169: h = 5866513
        {QString(777, u'z'), 3},            // wraps many times
    };
    for (const auto& c : cases) {
        // Only the first 8 characters go into the failure message, because one key is 777 long.
        EXPECT_EQ(AvatarStyle::indexForId(c.key), c.index) << c.key.left(8).toStdString();
    }
    // Pins the actual colour of index 3, so reordering the palette fails here even though the
    // indices still match.
    EXPECT_EQ(AvatarStyle::forId(QStringLiteral("abc")).initial, QColor::fromRgbF(0.14f, 0.36f, 0.56f));
    for (const AvatarStyle& style : AvatarStyle::palette()) {
        EXPECT_EQ(style.gradientLight.alpha(), 255);
        EXPECT_EQ(style.initial.alpha(), 255);
    }
}

TEST(LetterAvatar, TheInitialIsOneWholeCharacterUpperCased)
{
    // What counts is the character a reader sees, not a code unit: a base letter keeps its
    // combining accent, and the two regional indicators that form a flag, four UTF-16 units, stay
    // together. Leading blanks are skipped, and a name of blanks alone gives the same empty result
    // as no name.
    const struct {
        QString name;
        QString letter;
    } cases[] = {
        {QStringLiteral("ada"), QStringLiteral("A")},
        {QString::fromUtf8("\xC3\xA9va"), QString::fromUtf8("\xC3\x89")},   // é precomposed
        {QString::fromUtf8("e\xCC\x81va"), QString::fromUtf8("E\xCC\x81")}, // e + combining acute
        {QString::fromUtf8("\xC3\x9F"), QStringLiteral("SS")},              // ß upper-cases to two letters
        {QString::fromUtf8("\xF0\x9F\x87\xB8\xF0\x9F\x87\xAAx"), QString::fromUtf8("\xF0\x9F\x87\xB8\xF0\x9F\x87\xAA")},
        {QStringLiteral("  bob"), QStringLiteral("B")},
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(initialLetter(c.name), c.letter) << c.name.toStdString();
    }
}

TEST(LetterAvatar, DrawsTheStyleGradientInACircleWithTheLetterOnTop)
{
    const QString id = QStringLiteral("abc"); // blue
    // An empty name draws no letter, which leaves the middle pixel free to show the gradient.
    const QImage bare = letterAvatarPixmap(QString(), id, 40).toImage();
    const QImage lettered = letterAvatarPixmap(QStringLiteral("W"), id, 40).toImage();
    ASSERT_EQ(bare.size(), QSize(40, 40));
    EXPECT_EQ(bare.pixelColor(0, 0).alpha(), 0); // outside the circle
    EXPECT_TRUE(near(bare.pixelColor(20, 20), QColor::fromRgbF(0.665f, 0.86f, 0.975f)));
    // The letter is drawn in the style's letter colour somewhere near the middle.
    bool letterSeen = false;
    // Which pixels the glyph covers depends on the font, so the middle 20 x 20 is searched and one
    // match is enough.
    for (int y = 10; y < 30 && !letterSeen; ++y) {
        for (int x = 10; x < 30 && !letterSeen; ++x) {
            letterSeen = near(lettered.pixelColor(x, y), AvatarStyle::forId(id).initial, 30);
        }
    }
    EXPECT_TRUE(letterSeen);
    const QImage rounded = letterAvatarPixmap(QString(), id, 40, {6.0, 0.4}).toImage();
    EXPECT_EQ(rounded.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(rounded.pixelColor(3, 20).alpha(), 255); // a rounded square reaches its sides
}

TEST(AvatarImageProcessing, SquareJpegCropsTheMiddleAndNeverEnlarges)
{
    // A 4000 x 3000 photo: red and blue bands outside the middle 3000 x 3000 square.
    QImage wide = solidImage(4000, 3000, Qt::green);
    {
        // The inner block ends the painter before the image is read, so all its drawing is done by
        // then.
        QPainter p(&wide);
        p.fillRect(0, 0, 500, 3000, Qt::red);
        p.fillRect(3500, 0, 500, 3000, Qt::blue);
    }
    // The middle square spans x from 500 to 3500 and shrinks by 3000 / 512, about 5.86. Output
    // column 2 therefore comes from about x = 512 and column 509 from about 3483, both just inside
    // the green, so a crop shifted by a few dozen pixels would show red or blue.
    const auto bytes = squareJPEG(wide, 512, false, 0.85);
    ASSERT_TRUE(bytes);
    const QImage out = QImage::fromData(*bytes, "JPEG");
    EXPECT_EQ(out.size(), QSize(512, 512));
    EXPECT_TRUE(near(out.pixelColor(2, 256), QColor(Qt::green), 40));
    EXPECT_TRUE(near(out.pixelColor(509, 256), QColor(Qt::green), 40));

    // The shorter side, 300, is already below 512, so the square keeps 300.
    const auto small = squareJPEG(solidImage(300, 400, Qt::gray), 512, false, 0.85);
    ASSERT_TRUE(small);
    EXPECT_EQ(QImage::fromData(*small, "JPEG").size(), QSize(300, 300));

    // A null image or a side of zero gives no bytes, so the result has to be tested before it is
    // dereferenced.
    EXPECT_FALSE(squareJPEG(QImage(), 512, false, 0.85));
    EXPECT_FALSE(squareJPEG(solidImage(10, 10, Qt::red), 0, false, 0.85));
}

TEST(AvatarImageProcessing, MirroringSwapsLeftAndRight)
{
    QImage photo = solidImage(200, 200, Qt::red);
    QPainter(&photo).fillRect(100, 0, 100, 200, Qt::blue);
    // At half size the colours meet at x = 50. Columns 10 and 90 lie well away from the blur that
    // scaling and compression leave there.
    const QImage plain = QImage::fromData(*squareJPEG(photo, 100, false, 0.9), "JPEG");
    const QImage mirrored = QImage::fromData(*squareJPEG(photo, 100, true, 0.9), "JPEG");
    EXPECT_TRUE(near(plain.pixelColor(10, 50), QColor(Qt::red), 40));
    EXPECT_TRUE(near(plain.pixelColor(90, 50), QColor(Qt::blue), 40));
    EXPECT_TRUE(near(mirrored.pixelColor(10, 50), QColor(Qt::blue), 40));
    EXPECT_TRUE(near(mirrored.pixelColor(90, 50), QColor(Qt::red), 40));
}

TEST(AvatarImageProcessing, ThePreparedPhotoCarriesNothingOfTheOriginalFile)
{
    // A JPEG with an EXIF block (orientation "rotate 90", a location note) and a comment.
    const QByteArray jpeg = encodedImage(solidImage(400, 200, Qt::darkYellow), "jpeg");
    ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
    // The lengths are passed explicitly here and below because the data contains zero bytes, at
    // which a plain C string would end.
    QByteArray exif("Exif\0\0MM\0*\0\0\0\x08", 14);
    exif += QByteArray("\0\x01", 2);                              // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01\0\x06\0\0", 12); // orientation = 6
    exif += QByteArray("\0\0\0\0", 4);                            // no next IFD
    exif += "GPSLatitude 59.3293N GPSLongitude 18.0686E";
    // A segment's length is big-endian and counts its own two bytes but not the marker. The 26
    // bytes of the comment text give 28, written as 00 1C.
    auto segment = [](char marker, const QByteArray& payload) {
        const int length = int(payload.size()) + 2;
        return QByteArray("\xFF", 1) + marker + char(length >> 8) + char(length & 0xFF) + payload;
    };
    // The first two bytes mark the start of the image and have to stay in front, so the new
    // segments go right behind them.
    const QByteArray tagged =
        jpeg.left(2) + segment('\xE1', exif) + segment('\xFE', "taken at home, Storgatan 1") + jpeg.mid(2);

    const auto photo = loadPhoto(tagged);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), QSize(200, 400)); // turned upright by its tag
    const auto prepared = squareJPEG(*photo, 512, false, 0.85);
    ASSERT_TRUE(prepared);
    // The raw bytes are searched, because decoding the picture would not reveal text left beside
    // it.
    EXPECT_FALSE(prepared->contains("Exif"));
    EXPECT_FALSE(prepared->contains("GPSLatitude"));
    EXPECT_FALSE(prepared->contains("Storgatan"));
    EXPECT_EQ(QImage::fromData(*prepared, "JPEG").size(), QSize(200, 200));

    EXPECT_FALSE(loadPhoto(QByteArray("not a photo")));
    EXPECT_FALSE(loadPhoto(encodedImage(solidImage(300, 20, Qt::red), "png"), 200));
}

class AvatarViewTest : public ::testing::Test {
protected:
    // Declared before the cache that keeps its files in it, so the directory is removed only after
    // the cache is gone.
    QTemporaryDir m_dir;
    AvatarCache m_cache{m_dir.path() + QStringLiteral("/avatars"), 128};
};

TEST_F(AvatarViewTest, ACachedPictureShowsAtOnceWithoutADownload)
{
    const QUrl url(QStringLiteral("https://avatars.example/u/7.png"));
    {
        // A separate cache on the same directory, destroyed before the view exists. m_cache was
        // never given the picture, so it can only find it on disk.
        AvatarCache earlier(m_dir.path() + QStringLiteral("/avatars"), 128);
        earlier.store(solidImage(256, 256, Qt::magenta), url);
    }
    AvatarView view(m_cache, 40);
    view.setPerson({url, QStringLiteral("Ben"), QStringLiteral("2"), std::nullopt});
    // No events are processed since setPerson, so the picture has to be in place when that call
    // returns.
    EXPECT_TRUE(view.showsPicture());
    EXPECT_FALSE(m_cache.isInFlight(url));
    EXPECT_TRUE(near(view.pixmap().toImage().pixelColor(20, 20), QColor(Qt::magenta)));
}

TEST_F(AvatarViewTest, WithoutAnAddressTheLetterShowsAndNothingIsFetched)
{
    AvatarView view(m_cache, 40);
    QSignalSpy finished(&m_cache, &AvatarCache::downloadFinished);
    view.setPerson({std::nullopt, QStringLiteral("ada"), QStringLiteral("1"), std::nullopt});
    EXPECT_FALSE(view.showsPicture());
    // The name "ada" has to give the same pixels as "A" with the same id, which also fixes the
    // colours.
    EXPECT_EQ(view.pixmap().toImage(), letterAvatarPixmap(QStringLiteral("A"), QStringLiteral("1"), 40).toImage());
    EXPECT_TRUE(finished.isEmpty());
}

// Adds only a suite name, by which the tests that need a server can be selected or left out.
class AvatarViewDownloads : public AvatarViewTest {};

TEST_F(AvatarViewDownloads, TheLetterIsReplacedWhenThePictureLandsAndStaysWhenItFails)
{
    ScriptedHttpServer http;
    // The replies carry no address, so which picture gets which one rests on the order of the
    // requests: the good address is asked for first, then the bad one.
    http.enqueue(200, encodedImage(solidImage(64, 64, Qt::cyan), "png"));
    http.enqueue(404, "<html>gone</html>");
    const QUrl good(http.baseURL() + QStringLiteral("/a/1"));
    const QUrl bad(http.baseURL() + QStringLiteral("/a/2"));
    QSignalSpy finished(&m_cache, &AvatarCache::downloadFinished);

    AvatarView first(m_cache, 40);
    AvatarView second(m_cache, 40);
    AvatarView broken(m_cache, 40);
    first.setPerson({good, QStringLiteral("Cy"), QStringLiteral("3"), std::nullopt});
    second.setPerson({good, QStringLiteral("Cy"), QStringLiteral("3"), std::nullopt});
    broken.setPerson({bad, QStringLiteral("Dee"), QStringLiteral("4"), std::nullopt});
    EXPECT_FALSE(first.showsPicture());
    EXPECT_FALSE(broken.showsPicture());
    // Three views, but two finishes: first and second wait for the same address.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 15000));
    EXPECT_TRUE(first.showsPicture());
    EXPECT_TRUE(second.showsPicture());
    EXPECT_TRUE(near(first.pixmap().toImage().pixelColor(20, 20), QColor(Qt::cyan)));
    EXPECT_FALSE(broken.showsPicture());
    // Two views of one absent picture share its download, and the picture landing does not fetch
    // the failed one again.
    EXPECT_EQ(http.requests.size(), 2u);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_FALSE(m_cache.isInFlight(bad));
}
