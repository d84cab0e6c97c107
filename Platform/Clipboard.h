#pragma once
// The desktop's clipboard as the clipboard exchange sees it: the formats offered now, their bytes,
// a plain-text and image reading, one write of text and an image, and a change count that moves
// whenever the clipboard stops showing what this process last wrote. The Qt clipboard is the real
// one (it needs a GUI application); tests of the exchange's logic may hand in another.
// Main thread only.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace vornix::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;

    virtual QStringList formats() = 0;
    virtual QByteArray data(const QString& format) = 0;
    // Nothing when no text is offered.
    virtual std::optional<QString> text() = 0;
    // Nothing when no image is offered or it is larger than `maxPixels` (width x height); the
    // size is checked before the pixels are decoded where the format allows.
    virtual std::optional<QImage> image(qint64 maxPixels) = 0;
    // Replaces the clipboard with the text (when given, also empty) and the image (when given).
    virtual void write(const std::optional<QString>& text, const std::optional<QImage>& image) = 0;
    // Moves whenever the content changes, except through write(), which answers the new count.
    virtual int64_t changeCount() = 0;
};

// The Qt clipboard; nothing when no GUI application runs.
std::unique_ptr<Clipboard> systemClipboard();

} // namespace vornix::platform
