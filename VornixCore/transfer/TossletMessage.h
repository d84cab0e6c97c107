#pragma once
// What crosses the "tosslet" data channel: six flat JSON control messages sent as text, and file
// chunks sent as binary messages behind an 8-byte header (FNV-1a 32 of the transfer id, then the
// chunk's sequence within its file, both big-endian). A message's binary flag alone tells the two
// kinds apart.
//
// Reading is strict and bounded: a text message over kMaxControlMessageBytes is refused before it
// is parsed, and anything that is not a well-formed message is refused (never an exception,
// never a log line).
#include "VornixCore/json/Decoded.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vornix::transfer {

// Largest control message read from the peer. An offer of 256 files with full-size thumbnails would
// pass it, but the sender trims thumbnails to the channel's message size long before that.
inline constexpr std::size_t kMaxControlMessageBytes = 1024 * 1024;
// Nesting of a well-formed message is 3 (object, "files" array, file object).
inline constexpr int kMaxControlMessageDepth = 8;

struct TossletFileInfo {
    QString name;
    std::int64_t size = 0;
    QString mimeType;
    std::optional<QString> thumbnail; // base64 JPEG; absent for files that are not images
    friend bool operator==(const TossletFileInfo&, const TossletFileInfo&) = default;
};

struct TossletMessage {
    enum class MessageType { request, accept, decline, progress, complete, cancel };

    struct Request {
        QString id;
        QString senderName;
        std::vector<TossletFileInfo> files;
        // Sum of the offered sizes (0 without files). Within the offer limits at most 256 GiB;
        // a hostile sum (of huge or negative sizes) saturates instead of overflowing.
        std::int64_t totalSize() const;
        friend bool operator==(const Request&, const Request&) = default;
    };
    struct Response {
        QString id;
        friend bool operator==(const Response&, const Response&) = default;
    };
    struct Progress {
        QString id;
        std::int64_t fileIndex = 0;
        std::int64_t bytesSent = 0;
        std::int64_t bytesTotal = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct FileComplete {
        QString id;
        std::int64_t fileIndex = 0;
        friend bool operator==(const FileComplete&, const FileComplete&) = default;
    };
    struct Cancel {
        QString id;
        friend bool operator==(const Cancel&, const Cancel&) = default;
    };

    using Payload = std::variant<Request, Response, Progress, FileComplete, Cancel>;

    MessageType type = MessageType::cancel;
    Payload payload = Cancel{};

    static TossletMessage request(Request r) { return {MessageType::request, std::move(r)}; }
    static TossletMessage accept(QString id) { return {MessageType::accept, Response{std::move(id)}}; }
    static TossletMessage decline(QString id) { return {MessageType::decline, Response{std::move(id)}}; }
    static TossletMessage progress(Progress p) { return {MessageType::progress, std::move(p)}; }
    static TossletMessage complete(FileComplete c) { return {MessageType::complete, std::move(c)}; }
    static TossletMessage cancel(QString id) { return {MessageType::cancel, Cancel{std::move(id)}}; }

    // The transfer id, whichever the case.
    const QString& transferId() const;
    // The wire name of the case ("tosslet:request" ...).
    static const char* wireName(MessageType type);

    // Compact JSON in UTF-8; nothing when encoding fails.
    std::optional<QByteArray> toJSON() const;
    // The message, or the refusal of anything that is not a well-formed message.
    static json::Decoded<TossletMessage> fromJSON(const QByteArray& bytes);

    friend bool operator==(const TossletMessage&, const TossletMessage&) = default;
};

struct TossletChunkHeader {
    static constexpr std::size_t size = 8;

    std::uint32_t transferIdHash = 0;
    std::uint32_t chunkSequence = 0;

    TossletChunkHeader() = default;
    TossletChunkHeader(std::uint32_t hash, std::uint32_t sequence) : transferIdHash(hash), chunkSequence(sequence) {}
    TossletChunkHeader(const QString& transferId, std::uint32_t sequence)
        : transferIdHash(fnv1a(transferId))
        , chunkSequence(sequence)
    {
    }

    QByteArray toData() const;
    // The header at the start of a binary message; refused for fewer than 8 bytes.
    static json::Decoded<TossletChunkHeader> fromData(const QByteArray& data);
    // FNV-1a 32 of the text's UTF-8 bytes.
    static std::uint32_t fnv1a(const QString& text);
    static std::uint32_t fnv1a(const QByteArray& bytes);

    friend bool operator==(const TossletChunkHeader&, const TossletChunkHeader&) = default;
};

// "1023 B", "1.5 KB", "1024.0 KB", "1.0 MB", "5120.0 GB": binary units, one decimal from KB on.
QString humanReadableSize(std::int64_t bytes);

} // namespace vornix::transfer
