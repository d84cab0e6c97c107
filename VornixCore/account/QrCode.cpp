/*
 * Turns ASCII text into a matrix of dark and light modules with libqrencode, then paints that
 * matrix into a greyscale image. Failure passes from the first step to the second as an empty
 * optional and ends as a null image.
 */
#include "VornixCore/account/QrCode.h"

#include <qrencode.h>

#include <memory>

namespace vornix::account {

namespace {
constexpr int kQuietZone = 4;
}

std::optional<QrMatrix> encodeQrCode(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    for (QChar c : text) {
        if (c.unicode() > 0x7f) {
            return std::nullopt;
        }
    }
    const QByteArray bytes = text.toLatin1();
    // The library allocates the symbol, so QRcode_free must release it on every return. Version 0
    // lets the library choose the symbol size; a null result means encoding failed.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    QrMatrix m;
    m.size = code->width;
    m.modules.resize(static_cast<size_t>(m.size) * m.size);
    for (size_t i = 0; i < m.modules.size(); ++i) {
        m.modules[i] = (code->data[i] & 1) != 0; // the lowest bit is the module's colour
    }
    return m;
}

QImage qrCodeImage(const QString& text, int scale)
{
    const auto matrix = encodeQrCode(text);
    if (!matrix || scale < 1) {
        return {};
    }
    // The zone counts on both sides: 21 modules at scale 8 give (21 + 8) * 8 = 232 pixels, and
    // module 0 covers pixels 32 to 39.
    const int side = (matrix->size + 2 * kQuietZone) * scale;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < matrix->size; ++y) {
        for (int x = 0; x < matrix->size; ++x) {
            if (!matrix->dark(x, y)) {
                continue;
            }
            for (int dy = 0; dy < scale; ++dy) {
                uchar* row = image.scanLine((y + kQuietZone) * scale + dy);
                for (int dx = 0; dx < scale; ++dx) {
                    row[(x + kQuietZone) * scale + dx] = 0;
                }
            }
        }
    }
    return image;
}

} // namespace vornix::account
