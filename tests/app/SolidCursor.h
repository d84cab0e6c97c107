#pragma once
// A pointer look no shared picture contains: a solid magenta 16x16 square, its hotspot at the
// top-left corner, shown over a window of the test's own; and where an app's viewer draws it.
#include "support/AppPairFixture.h"

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QPoint>

#include <X11/Xlib.h>

namespace vornix::test {

class SolidCursor {
public:
    SolidCursor(const QString& display, uint32_t window) : m_dpy(XOpenDisplay(display.toLocal8Bit().constData()))
    {
        if (!m_dpy)
            return;
        static const unsigned char ones[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                               0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        const Pixmap bits =
            XCreateBitmapFromData(m_dpy, DefaultRootWindow(m_dpy), reinterpret_cast<const char*>(ones), 16, 16);
        XColor magenta{};
        magenta.red = 0xffff;
        magenta.blue = 0xffff;
        magenta.flags = DoRed | DoGreen | DoBlue;
        XColor green{};
        green.green = 0xffff;
        green.flags = DoRed | DoGreen | DoBlue;
        m_cursor = XCreatePixmapCursor(m_dpy, bits, bits, &magenta, &green, 0, 0);
        XFreePixmap(m_dpy, bits);
        XDefineCursor(m_dpy, window, m_cursor);
        XSync(m_dpy, False);
    }
    ~SolidCursor()
    {
        if (!m_dpy)
            return;
        XFreeCursor(m_dpy, m_cursor);
        XCloseDisplay(m_dpy);
    }
    SolidCursor(const SolidCursor&) = delete;
    SolidCursor& operator=(const SolidCursor&) = delete;

private:
    Display* m_dpy;
    Cursor m_cursor = 0;
};

// The top-left corner of the magenta pixels in the app's viewer picture; (-1, -1) without any.
inline QPoint magentaTopLeft(const PanelApp& app)
{
    const QJsonObject grab = app.probe(R"({"op":"grab","id":"viewerVideo"})");
    const QImage picture =
        QImage::fromData(QByteArray::fromBase64(grab.value(QStringLiteral("png")).toString().toLatin1()))
            .convertToFormat(QImage::Format_RGB32);
    QPoint corner(-1, -1);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (qRed(p) > 230 && qGreen(p) < 40 && qBlue(p) > 230) {
                if (corner.x() < 0 || x < corner.x())
                    corner.setX(x);
                if (corner.y() < 0 || y < corner.y())
                    corner.setY(y);
            }
        }
    }
    return corner;
}

} // namespace vornix::test
