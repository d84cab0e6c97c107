#pragma once
// A clipboard held in memory for tests of the clipboard exchange: formats with bytes, text, an
// image and a change count; userCopies() stands for the local user copying.
#include "Platform/Clipboard.h"

#include <QMap>

namespace vornix::test {

// A clipboard in memory: formats with bytes, text, an image, and a change count.
class MemoryClipboard final : public platform::Clipboard {
public:
    QStringList formats() override { return m_formats; }
    QByteArray data(const QString& format) override { return m_data.value(format); }
    std::optional<QString> text() override { return m_text; }
    std::optional<QImage> image(qint64 maxPixels) override
    {
        if (!m_image || qint64(m_image->width()) * m_image->height() > maxPixels) {
            return std::nullopt;
        }
        return m_image;
    }
    void write(const std::optional<QString>& text, const std::optional<QImage>& image) override
    {
        m_text = text;
        m_image = image;
        m_formats.clear();
        m_data.clear();
        ++writes;
        ++m_count;
    }
    int64_t changeCount() override { return m_count; }

    // The local user copies.
    void userCopies(std::optional<QString> text, std::optional<QImage> image = {}, QStringList formats = {},
                    QMap<QString, QByteArray> data = {})
    {
        m_text = std::move(text);
        m_image = std::move(image);
        m_formats = std::move(formats);
        m_data = std::move(data);
        ++m_count;
    }

    std::optional<QString> m_text;
    std::optional<QImage> m_image;
    int writes = 0;

private:
    QStringList m_formats;
    QMap<QString, QByteArray> m_data;
    int64_t m_count = 0;
};

} // namespace vornix::test
