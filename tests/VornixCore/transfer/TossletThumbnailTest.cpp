// Previews of offered images: size rules, supported types, and refusals.
#include "VornixCore/transfer/TossletThumbnail.h"

#include "support/QtPrinters.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vornix::transfer;

namespace {

// Builds a single-colour picture and encodes it entirely in memory: the buffer writes through to
// bytes, which is returned as the content of an image file.
QByteArray encoded(int w, int h, const char* format)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return bytes;
}

// Undoes the preview's encoding to measure the picture inside. An absent preview gives a default
// QSize, which is invalid and so equals none of the sizes expected here.
QSize previewSize(const std::optional<QString>& base64)
{
    if (!base64) {
        return {};
    }
    // By default Qt skips characters that are not Base64; this flag makes the decoding fail on
    // them instead.
    const auto jpeg = QByteArray::fromBase64Encoding(base64->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_TRUE(jpeg);
    QImage image;
    EXPECT_TRUE(image.loadFromData(*jpeg, "JPEG"));
    return image.size();
}

TEST(TossletThumbnail, PreviewsShrinkToTheLongerSideAndNeverGrow)
{
    // The longer side is brought down to 120 and the other scaled by the same factor. For
    // 4000x3000 the height is 3000 * 120 / 4000 = 90; for 50x301 the width is 50 * 120 / 301 =
    // 19.9, rounded to 20. Pictures already within 120 keep their size.
    const struct {
        int w, h;
        const char* format;
        const char* mime;
        QSize expected;
    } cases[] = {
        {4000, 3000, "JPEG", "image/jpeg", {120, 90}}, {300, 200, "PNG", "image/png", {120, 80}},
        {100, 50, "PNG", "image/png", {100, 50}},      {1, 1, "PNG", "image/png", {1, 1}},
        {50, 301, "PNG", "image/png", {20, 120}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto preview = TossletThumbnail::generate(encoded(c.w, c.h, c.format), c.mime);
        // Stops this test on an absent preview, since the next line dereferences it.
        ASSERT_TRUE(preview.has_value());
        EXPECT_LE(preview->size(), TossletTransferEngine::maxThumbnailBase64Length);
        EXPECT_EQ(previewSize(preview), c.expected);
    }
}

TEST(TossletThumbnail, OtherTypesBadBytesAndSidesThatRoundToZeroGiveNothing)
{
    // The short side would be 1 * 120 / 2000 = 0.06, which rounds to zero, so there is no preview.
    EXPECT_FALSE(TossletThumbnail::generate(encoded(2000, 1, "PNG"), "image/png").has_value());
    EXPECT_FALSE(TossletThumbnail::generate(encoded(40, 40, "PNG"), "application/pdf").has_value());
    // The type is matched with regard to case, so valid JPEG bytes are refused under an upper-case
    // name.
    EXPECT_FALSE(TossletThumbnail::generate(encoded(40, 40, "JPEG"), "IMAGE/JPEG").has_value());
    EXPECT_FALSE(TossletThumbnail::generate("\x89PNG not really", "image/png").has_value());
    EXPECT_FALSE(TossletThumbnail::generate(QByteArray(), "image/jpeg").has_value());
    EXPECT_EQ(TossletThumbnail::thumbnailSize(2000, 1), std::nullopt);
    EXPECT_EQ(TossletThumbnail::thumbnailSize(0, 10), std::nullopt);
    // 120 / 241 is 0.498, just under a half, so the short side rounds to zero.
    EXPECT_EQ(TossletThumbnail::thumbnailSize(241, 1), std::nullopt);
    EXPECT_EQ(TossletThumbnail::thumbnailSize(240, 2), std::optional(QSize(120, 1))); // halves round away from zero
}

TEST(TossletThumbnail, FilesOnDiskUseTheirFirstImage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("shot.png");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(encoded(600, 300, "PNG"));
    // Closing flushes the buffered bytes, so that the preview code, which opens the file by its
    // path, sees all of it.
    f.close();
    EXPECT_EQ(previewSize(TossletThumbnail::generateFromFile(path, "image/png")), QSize(120, 60));
    EXPECT_FALSE(TossletThumbnail::generateFromFile(dir.filePath("missing.png"), "image/png").has_value());
    const auto maker = TossletThumbnail::maker();
    EXPECT_TRUE(maker.fromFile(path, "image/png").has_value());
}

} // namespace
