// Pictures from outside are read only in the format asked for and only within the limits, both as
// declared and as decoded.
#include "VornixCore/images/BoundedImageReader.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

using vornix::images::BoundedRead;
using vornix::images::ImageLimits;
using vornix::images::readBounded;

namespace {

QByteArray encoded(QSize size, const char* format)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image)) << format;
    return out;
}

// A 1 x 1 GIF (Qt writes no GIF).
QByteArray smallGif()
{
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==");
}

// A GIF whose screen is 3 x 23552 pixels with one tiny frame: found by fuzzing the cursor
// pictures, where a PNG-only reader decoded it and handed on a picture over the cap.
QByteArray fuzzedGif()
{
    const unsigned char bytes[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x00, 0x5c, 0x78, 0x04,
                                   0xed, 0x2c, 0x92, 0x9d, 0xc9, 0x00, 0x31, 0x00, 0x00, 0x00, 0x00, 0x00,
                                   0x00, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0x82};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

BoundedRead read(QByteArray bytes, const QByteArray& format, const ImageLimits& limits)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readBounded(&buffer, format, limits);
}

struct Case {
    const char* name;
    QByteArray bytes;
    QByteArray format;
    ImageLimits limits;
    BoundedRead::Refusal refusal;
};

TEST(BoundedImageReader, ReadsOnlyTheFormatAskedForWithinTheLimits)
{
    const QByteArray png = encoded({40, 20}, "png");
    const Case cases[] = {
        {"png within", png, "png", {.maxSide = 256}, BoundedRead::Refusal::None},
        {"png, any format", png, {}, {.maxSide = 256}, BoundedRead::Refusal::None},
        {"gif through the png door", smallGif(), "png", {.maxSide = 256}, BoundedRead::Refusal::NotThatFormat},
        {"fuzzed gif through the png door", fuzzedGif(), "png", {.maxSide = 256}, BoundedRead::Refusal::NotThatFormat},
        {"jpeg through the png door",
         encoded({8, 8}, "jpeg"),
         "png",
         {.maxSide = 256},
         BoundedRead::Refusal::NotThatFormat},
        {"side over", encoded({300, 4}, "png"), "png", {.maxSide = 256}, BoundedRead::Refusal::TooLarge},
        {"area over", png, "png", {.maxPixels = 799}, BoundedRead::Refusal::TooLarge},
        {"area at", png, "png", {.maxPixels = 800}, BoundedRead::Refusal::None},
        {"cut short", png.left(png.size() / 2), "png", {.maxSide = 256}, BoundedRead::Refusal::DoesNotDecode},
        {"gif, any format", smallGif(), {}, {.maxSide = 256}, BoundedRead::Refusal::None},
        {"not a picture", QByteArray("hello, world"), {}, {.maxSide = 256}, BoundedRead::Refusal::NotThatFormat},
    };
    for (const Case& c : cases) {
        const BoundedRead result = read(c.bytes, c.format, c.limits);
        EXPECT_EQ(result.refusal, c.refusal) << c.name;
        EXPECT_EQ(result.image.has_value(), c.refusal == BoundedRead::Refusal::None) << c.name;
        if (result.image && c.bytes == png) {
            EXPECT_EQ(result.image->size(), QSize(40, 20)) << c.name;
        }
    }
}

TEST(BoundedImageReader, AFuzzedGifNeverYieldsAPictureOverTheCap)
{
    // Read as any format the picture may decode, but never at a size over the limit.
    const BoundedRead result = read(fuzzedGif(), {}, {.maxSide = 256});
    if (result.image) {
        EXPECT_LE(result.image->width(), 256);
        EXPECT_LE(result.image->height(), 256);
    } else {
        EXPECT_NE(result.refusal, BoundedRead::Refusal::None);
    }
}

} // namespace
