// A peer's cursor picture: the input taken as the picture's bytes (sent as Base64) and as the text
// itself. A picture that decodes is within the size cap, and encodes and decodes again at its size.
#include "FuzzSupport.h"

#include "VornixCore/collaboration/CursorImage.h"

#include <QImage>

#include <vector>

namespace CursorImage = vornix::collaboration::CursorImage;
using vornix::fuzz::check;

namespace {

void picture(const QString& text)
{
    const auto image = CursorImage::decode(text);
    if (!image) {
        return;
    }
    check(!image->isNull() && image->width() <= CursorImage::maxSide && image->height() <= CursorImage::maxSide,
          "a decoded picture is within the cap");
    const QImage pixels = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<std::uint32_t> argb;
    argb.reserve(std::size_t(pixels.width()) * std::size_t(pixels.height()));
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(pixels.constScanLine(y));
        argb.insert(argb.end(), row, row + pixels.width());
    }
    const auto encoded = CursorImage::encode(argb, pixels.width(), pixels.height());
    if (!encoded) {
        return; // a noisy picture may not fit the text cap as PNG
    }
    const auto again = CursorImage::decode(*encoded);
    check(again.has_value() && again->size() == image->size(), "an encoded picture decodes at its size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = vornix::fuzz::bytesOf(data, size);
    picture(QString::fromLatin1(bytes.toBase64()));
    picture(QString::fromUtf8(bytes));
    return 0;
}
