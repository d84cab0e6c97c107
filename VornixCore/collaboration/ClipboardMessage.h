#pragma once
// The messages of the "clipboard" channel: content (text and a PNG image in Base64), a request
// for the other side's clipboard, and the acknowledgement of content that carried an id. One JSON
// text per envelope in the keyed form {"content":{"_0":{...}}}, {"request":{}},
// {"applied":{"_0":{"id":...}}}; a bare message object is read as content too.
#include "VornixCore/json/Decoded.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace vornix::collaboration {

struct ClipboardMessage {
    // The most content one message carries: text bytes plus Base64 characters.
    static constexpr int64_t maxPayloadBytes = 5'242'880;

    std::optional<QString> text;
    std::optional<QString> imageBase64; // PNG bytes, standard padded Base64 without line breaks
    std::optional<QString> id;          // chosen by the sender; this side never sets one

    // UTF-8 bytes of the text plus the characters of the image; the id is not counted.
    int64_t estimatedSize() const;
    bool isEmpty() const;
    bool operator==(const ClipboardMessage&) const = default;
};

struct ClipboardApplied {
    QString id;
    bool operator==(const ClipboardApplied&) const = default;
};

// A peer's content id as a log line carries it: at most 64 characters, control characters as '?'.
QString clipboardIdForLog(const QString& id);

struct ClipboardRequest {
    bool operator==(const ClipboardRequest&) const = default;
};

struct ClipboardEnvelope {
    // The largest envelope read: a full payload and room for the JSON around it. Larger frames are
    // refused before they are parsed.
    static constexpr int64_t maxEnvelopeBytes = ClipboardMessage::maxPayloadBytes + 65'536;

    using Value = std::variant<ClipboardMessage, ClipboardRequest, ClipboardApplied>;
    Value value;

    template <class T>
    requires std::is_constructible_v<Value, T> ClipboardEnvelope(T v) // NOLINT: implicit by design, like an enum case
        : value(std::move(v))
    {
    }

    // Compact JSON of the keyed form.
    QByteArray toJSON() const;
    // The envelope, else a bare message object read as content, else refused.
    static json::Decoded<ClipboardEnvelope> fromJSON(const QByteArray& data);

    bool operator==(const ClipboardEnvelope&) const = default;
};

} // namespace vornix::collaboration
