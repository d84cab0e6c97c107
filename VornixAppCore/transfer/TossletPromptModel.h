#pragma once
// The texts of the incoming-offer prompt, as pure functions of the offer: who, what, how big, what
// kind, and which preview to try.
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"

#include <QString>

#include <optional>

namespace vornix::transfer {

struct TossletPromptTexts {
    QString title;                             // the sender's label
    QString subtitle;                          // "wants to send you a file" / "wants to send you 3 files"
    QString fileName;                          // the first file, shortened in the middle, "+ n more" for several
    QString sizeLine;                          // "1.5 KB · PDF document" / "3.0 MB total"
    QString extension;                         // the first file's extension in capitals, for the document icon
    double extensionPixelSize = 9;             // 9 up to 3 letters, 7.5 up to 5, else 6.5
    std::optional<std::size_t> thumbnailIndex; // the first file carrying a preview

    static TossletPromptTexts make(const TossletMessage::Request& offer, const QString& senderLabel);
};

// The name shortened to `max` characters around an ellipsis, keeping its extension; unchanged when
// it fits or when too little room would be left.
QString truncateMiddle(const QString& name, int max);
// "PNG image", "Word document", "XYZ file", "File".
QString fileKindName(const QString& mimeType, const QString& name);
// "42% · 1.5 MB/s": the whole percent (toward zero) and the speed.
QString progressStatusText(const TossletProgress& progress);

} // namespace vornix::transfer
