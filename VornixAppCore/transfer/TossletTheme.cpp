/*
 * Supplies fonts in whole pixel sizes and tinted symbol pixmaps for the transfer views. A symbol
 * starts as SVG text, is drawn into a transparent image, and then has its pixels rewritten so that
 * darkness becomes opacity in the wanted colour. Nothing is cached here, so each call of symbol()
 * renders anew.
 */
#include "VornixAppCore/transfer/TossletTheme.h"

#include <QFontDatabase>
#include <QPainter>
#include <QSvgRenderer>

namespace vornix::transfer::theme {

namespace {

// The project's own symbols on a 24-unit grid, drawn in black and tinted at paint time.
const char* svgOf(Symbol which)
{
    switch (which) {
    case Symbol::dropDocument:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 2h8l5 5v13a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z" fill="#000"/><path d="M12 9v7m-3-3 3 3 3-3" stroke="#fff" stroke-width="1.8" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
    case Symbol::close:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 6l12 12M18 6L6 18" stroke="#000" stroke-width="2.2" stroke-linecap="round"/></svg>)";
    case Symbol::closeCircle:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#000"/><path d="M8.5 8.5l7 7m0-7l-7 7" stroke="#fff" stroke-width="2" stroke-linecap="round"/></svg>)";
    case Symbol::document:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M6 2h8l5 5v13a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z" fill="#000"/></svg>)";
    case Symbol::folder:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M2 6a2 2 0 0 1 2-2h5l2 2h9a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2z" fill="#000"/></svg>)";
    case Symbol::arrowDownCircle:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#000"/><path d="M12 7v9m-4-4 4 4 4-4" stroke="#fff" stroke-width="2" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
    case Symbol::arrowUpCircle:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#000"/><path d="M12 17V8m-4 4 4-4 4 4" stroke="#fff" stroke-width="2" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
    case Symbol::checkCircle:
        return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="10" fill="#000"/><path d="M7.5 12.5l3 3 6-6.5" stroke="#fff" stroke-width="2.2" fill="none" stroke-linecap="round" stroke-linejoin="round"/></svg>)";
    }
    return "";
}

} // namespace

QFont font(double pixels, QFont::Weight weight)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Qt takes whole pixels, so adding 0.5 before the cast rounds a positive size to the nearest:
    // 12.5 gives 13 and 12.4 gives 12.
    f.setPixelSize(int(pixels + 0.5));
    f.setWeight(weight);
    return f;
}

QFont monospacedDigits(double pixels)
{
    // Equal digit widths keep a changing number, such as a countdown, from shifting as it is
    // redrawn.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(int(pixels + 0.5));
    return f;
}

QPixmap symbol(Symbol which, int size, const QColor& color)
{
    // This format stores colour and alpha unmultiplied, matching the separate values that qRgba
    // writes below. A fresh image is uninitialised, so it must be cleared before drawing.
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixels are edited directly. render() scales
        // the 24-unit grid to the whole image.
        QSvgRenderer renderer(QByteArray(svgOf(which)));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p);
    }
    // Black is the shape, white details are cut out of it; the shape takes the tint.
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const QRgb px = line[x];
            // Opaque black gives 1, opaque white or an empty pixel gives 0, and a black edge pixel
            // with alpha 128 gives about 0.5, which keeps edges smooth. At full coverage a tint
            // with alpha 128 stays at 128.
            const double coverage = qAlpha(px) / 255.0 * (1.0 - qGray(px) / 255.0);
            line[x] = qRgba(color.red(), color.green(), color.blue(), int(coverage * color.alpha() + 0.5));
        }
    }
    return QPixmap::fromImage(image);
}

} // namespace vornix::transfer::theme
