#pragma once
// QR code symbols for the authenticator's set-up address: libqrencode at error-correction level M
// in 8-bit mode, drawn as sharp black modules on white with the standard four-module quiet zone.
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace vornix::account {

struct QrMatrix {
    int size = 0;              // modules per side, without the quiet zone
    std::vector<bool> modules; // row by row; true is dark
    bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * size + x]; }
};

// Nothing when the text holds a character outside ASCII, is empty, or does not fit a symbol.
std::optional<QrMatrix> encodeQrCode(const QString& text);

// The symbol with its quiet zone, `scale` pixels per module; a null image when there is none.
QImage qrCodeImage(const QString& text, int scale = 8);

} // namespace vornix::account
