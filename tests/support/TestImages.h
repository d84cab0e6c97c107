#pragma once
// Small pictures for tests that decode, scale or store images.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <gtest/gtest.h>

namespace vornix::test {

inline QImage solidImage(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The image's bytes in `format` ("PNG", "JPEG", …), as a file or a download would hold them.
inline QByteArray encodedImage(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image));
    return bytes;
}

} // namespace vornix::test

namespace vornix::test {

// How many pixels of two drawings differ, whatever format each was grabbed in; -1 for drawings of
// different sizes.
inline int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size()) {
        return -1;
    }
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            differing += x.pixel(column, row) != y.pixel(column, row) ? 1 : 0;
        }
    }
    return differing;
}

} // namespace vornix::test
