// The clipboard through QClipboard. X11 keeps no change count, so one is kept here: it moves on
// every change the clipboard reports, except the ones that show this process's own last write.
#include "Platform/Clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QObject>
#include <QPointer>

namespace vornix::platform {

namespace {

// Wraps the application's clipboard and numbers its changes. write() counts its own change once,
// by hand, and the signal handler skips signals that show that same write, so the count moves by
// one per write. changeCount() also checks who holds the clipboard now, which catches a
// replacement whose signal has not arrived yet.
class QtClipboard final : public Clipboard {
public:
    explicit QtClipboard(QClipboard* clipboard) : m_clipboard(clipboard)
    {
        m_connection = QObject::connect(clipboard, &QClipboard::dataChanged, [this] {
            if (!showsOwnWrite()) {
                ++m_count;
            }
        });
    }
    // The lambda holds `this`, and the clipboard can outlive this object, so the connection must
    // go first.
    ~QtClipboard() override { QObject::disconnect(m_connection); }
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    QStringList formats() override
    {
        const QMimeData* mime = current();
        return mime != nullptr ? mime->formats() : QStringList{};
    }

    QByteArray data(const QString& format) override
    {
        const QMimeData* mime = current();
        return mime != nullptr ? mime->data(format) : QByteArray{};
    }

    std::optional<QString> text() override
    {
        const QMimeData* mime = current();
        if (mime == nullptr || !mime->hasText()) {
            return std::nullopt;
        }
        return mime->text();
    }

    std::optional<QImage> image(qint64 maxPixels) override
    {
        const QMimeData* mime = current();
        if (mime == nullptr) {
            return std::nullopt;
        }
        // Encoded formats are sized before decoding; an image offered only as pixels is taken as is.
        for (const QString& format : mime->formats()) {
            if (!format.startsWith(QLatin1String("image/"))) {
                continue;
            }
            QByteArray bytes = mime->data(format);
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            const QSize size = reader.size();
            if (!size.isValid()) {
                continue;
            }
            // The size comes from the image's header, before any pixels are decoded. Widening to
            // 64 bits matters: 50000 x 50000 is 2.5 billion, more than an int holds. One oversized
            // format ends the search; the other formats are not tried.
            if (qint64(size.width()) * size.height() > maxPixels) {
                return std::nullopt;
            }
            QImage decoded = reader.read();
            if (!decoded.isNull()) {
                return decoded;
            }
        }
        // Also reached when encoded formats were offered but none could be sized and decoded.
        if (mime->hasImage()) {
            const QImage image = qvariant_cast<QImage>(mime->imageData());
            if (!image.isNull() && qint64(image.width()) * image.height() <= maxPixels) {
                return image;
            }
        }
        return std::nullopt;
    }

    void write(const std::optional<QString>& text, const std::optional<QImage>& image) override
    {
        auto* mime = new QMimeData;
        if (text) {
            mime->setText(*text);
        }
        if (image) {
            mime->setImageData(*image);
        }
        // Ownership passes only with setMimeData(), so without a clipboard the data is deleted
        // here and the count stays as it was.
        if (m_clipboard.isNull()) {
            delete mime;
            return;
        }
        // dataChanged can fire inside setMimeData(), before m_written holds the new pointer; the
        // flag marks such a signal as our own.
        m_writing = true;
        m_clipboard->setMimeData(mime); // takes ownership
        m_writing = false;
        m_written = mime;
        ++m_count;
        m_countAtWrite = m_count;
    }

    int64_t changeCount() override
    {
        if (m_written != nullptr && !showsOwnWrite()) {
            // Replaced by someone else before the change was reported.
            m_written = nullptr;
            // With a write at count 5, a reported replacement has already made it 6 and nothing is
            // added; if it is still 5, the change is counted here. Clearing m_written first keeps
            // later calls from counting it again.
            if (m_count == m_countAtWrite) {
                ++m_count;
            }
        }
        return m_count;
    }

private:
    const QMimeData* current() const { return m_clipboard.isNull() ? nullptr : m_clipboard->mimeData(); }

    bool showsOwnWrite() const
    {
        // The pointer alone is not enough: ownsClipboard() must also confirm that this process
        // still holds the clipboard.
        return m_writing
               || (m_written != nullptr && !m_clipboard.isNull() && m_clipboard->ownsClipboard()
                   && m_clipboard->mimeData() == m_written);
    }

    QPointer<QClipboard> m_clipboard;
    QMetaObject::Connection m_connection;
    const QMimeData* m_written = nullptr; // identity only: the clipboard owns it
    bool m_writing = false;
    int64_t m_count = 0;
    // -1 matches no real count, since m_count starts at 0 and only rises.
    int64_t m_countAtWrite = -1;
};

} // namespace

// Null without a GUI application, so callers must check. Each call makes a separate object whose
// count starts at 0.
std::unique_ptr<Clipboard> systemClipboard()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr || QGuiApplication::clipboard() == nullptr) {
        return nullptr;
    }
    return std::make_unique<QtClipboard>(QGuiApplication::clipboard());
}

} // namespace vornix::platform
