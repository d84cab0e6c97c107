/*
 * Turns an offer or a progress report into the words shown to the user, without keeping any state.
 * The prompt's texts are put together in one pass, with helpers that shorten names and name the
 * kind of a file. An offer without files is accepted too and gets a placeholder name with no size
 * or extension.
 */
#include "VornixAppCore/transfer/TossletPromptModel.h"

#include "VornixCore/transfer/FileNames.h"

#include <QHash>

namespace vornix::transfer {

QString truncateMiddle(const QString& name, int max)
{
    if (name.size() <= max) {
        return name;
    }
    const QString ext = pathExtension(name);
    const QString base = deletingPathExtension(name);
    // Room is kept for the ellipsis and, with an extension, for its dot. For max 28 and "pdf" that
    // leaves 28 - 3 - 2 = 23: 15 from the start and 8 from the end, and 15 + 1 + 8 + 4 is 28
    // again.
    const int available = max - int(ext.size()) - (ext.isEmpty() ? 1 : 2);
    // A long extension can leave too little: with max 20 and 14 letters only 4 remain, and the
    // name comes back whole, longer than max.
    if (available < 5) {
        return name;
    }
    const int head = (2 * available) / 3;
    const int tail = available - head;
    return base.left(head) + QChar(0x2026) + base.right(tail) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
}

// The MIME type wins over the name: "a.docx" sent as application/pdf is a "PDF document". It must
// match exactly, while the extension is compared in lower case. A type outside the table falls
// through to the extension.
QString fileKindName(const QString& mimeType, const QString& name)
{
    static const QHash<QString, QString> byMime = {
        {"image/jpeg", "JPEG image"},
        {"image/png", "PNG image"},
        {"image/gif", "GIF image"},
        {"image/webp", "WebP image"},
        {"image/heic", "HEIC image"},
        {"image/tiff", "TIFF image"},
        {"image/svg+xml", "SVG image"},
        {"application/pdf", "PDF document"},
        {"text/plain", "Text file"},
        {"text/html", "HTML file"},
        {"text/csv", "CSV file"},
        {"application/json", "JSON file"},
        {"application/zip", "ZIP archive"},
        {"video/mp4", "MP4 video"},
        {"video/quicktime", "QuickTime video"},
        {"audio/mpeg", "MP3 audio"},
    };
    static const QHash<QString, QString> byExtension = {
        {"doc", "Word document"},
        {"docx", "Word document"},
        {"xls", "Excel spreadsheet"},
        {"xlsx", "Excel spreadsheet"},
        {"ppt", "PowerPoint"},
        {"pptx", "PowerPoint"},
        {"pages", "Pages document"},
        {"numbers", "Numbers spreadsheet"},
        {"keynote", "Keynote presentation"},
        {"sketch", "Sketch file"},
        {"fig", "Figma file"},
        {"swift", "Swift file"},
        {"js", "Script file"},
        {"ts", "Script file"},
        {"py", "Python file"},
        {"dmg", "Disk image"},
        {"pkg", "Package"},
    };
    if (const auto it = byMime.constFind(mimeType); it != byMime.constEnd()) {
        return *it;
    }
    const QString ext = pathExtension(name).toLower();
    if (const auto it = byExtension.constFind(ext); it != byExtension.constEnd()) {
        return *it;
    }
    return ext.isEmpty() ? QStringLiteral("File") : ext.toUpper() + QStringLiteral(" file");
}

QString progressStatusText(const TossletProgress& progress)
{
    // The cast cuts the fraction off, so 99.9 shows as 99 and 100 appears only once it is reached.
    return QString::number(static_cast<long long>(progress.overallPercent())) + QStringLiteral("% \u00b7 ")
           + progress.speedFormatted();
}

TossletPromptTexts TossletPromptTexts::make(const TossletMessage::Request& offer, const QString& senderLabel)
{
    TossletPromptTexts t;
    t.title = senderLabel;
    // Anything but exactly one file takes the plural, so an empty offer reads "0 files".
    t.subtitle = offer.files.size() == 1 ? QStringLiteral("wants to send you a file")
                                         : QStringLiteral("wants to send you %1 files").arg(offer.files.size());
    if (offer.files.empty()) {
        t.fileName = QStringLiteral("Unknown file");
    } else if (offer.files.size() == 1) {
        const auto& f = offer.files.front();
        t.fileName = truncateMiddle(f.name, 28);
        t.sizeLine = humanReadableSize(f.size) + QStringLiteral(" \u00b7 ") + fileKindName(f.mimeType, f.name);
    } else {
        // The first name gets 20 characters here, not 28, to leave room for the suffix. arg()
        // works on the suffix alone, so a percent sign in the name is left as it is.
        t.fileName =
            truncateMiddle(offer.files.front().name, 20) + QStringLiteral(" + %1 more").arg(offer.files.size() - 1);
        t.sizeLine = humanReadableSize(offer.totalSize()) + QStringLiteral(" total");
    }
    t.extension = offer.files.empty() ? QString() : pathExtension(offer.files.front().name).toUpper();
    // "PDF" gets 9, "PAGES" 7.5 and "KEYNOTE" 6.5.
    t.extensionPixelSize = t.extension.size() <= 3 ? 9.0 : t.extension.size() <= 5 ? 7.5 : 6.5;
    // Only the presence of a preview counts here; whether it decodes is found out by the view.
    for (std::size_t i = 0; i < offer.files.size(); ++i) {
        if (offer.files[i].thumbnail) {
            t.thumbnailIndex = i;
            break;
        }
    }
    return t;
}

} // namespace vornix::transfer
