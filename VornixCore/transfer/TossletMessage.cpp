/*
 * Converts transfer control messages to and from JSON, packs and reads the binary header of file
 * chunks, and formats byte counts for display. Incoming bytes pass a size and depth limit, then
 * readMessage checks the type, the id and the fields that type needs, and a failure comes back as
 * a refusal. This layer checks form only: negative sizes or odd indexes pass and are left to the
 * code that uses the message.
 */
#include "VornixCore/transfer/TossletMessage.h"

#include "VornixCore/json/JsonCoding.h"
#include "VornixCore/stats/Saturating.h"

#include <QtEndian>

#include <array>
#include <limits>

namespace vornix::transfer {

using json::Json;

namespace {

// The position of each name is its MessageType value, used in both directions: typeFromWire casts
// the index to the enum and wireName indexes with the enum. Reordering either one alone would send
// messages under the wrong type.
constexpr std::array<const char*, 6> kWireNames = {"tosslet:request",  "tosslet:accept",   "tosslet:decline",
                                                   "tosslet:progress", "tosslet:complete", "tosslet:cancel"};

std::optional<TossletMessage::MessageType> typeFromWire(const std::string& text)
{
    for (std::size_t i = 0; i < kWireNames.size(); ++i) {
        if (text == kWireNames[i]) {
            return TossletMessage::MessageType(i);
        }
    }
    return std::nullopt;
}

Json fileObject(const TossletFileInfo& f)
{
    Json o = Json::object();
    o["name"] = f.name;
    o["size"] = f.size;
    o["mimeType"] = f.mimeType;
    // The key is left out when there is no thumbnail, which readFile accepts as well as an
    // explicit null.
    if (f.thumbnail) {
        o["thumbnail"] = *f.thumbnail;
    }
    return o;
}

// The path, such as that of element 2 in "files", is given to the reader so an error can name the
// entry it came from.
TossletFileInfo readFile(const Json& value, const std::string& path)
{
    const json::ObjectReader r(value, path);
    TossletFileInfo f;
    f.name = r.required<QString>("name");
    f.size = r.required<std::int64_t>("size");
    f.mimeType = r.required<QString>("mimeType");
    f.thumbnail = r.optional<QString>("thumbnail"); // null counts as missing
    return f;
}

// Throws json::CodingError for a malformed message.
TossletMessage readMessage(const Json& document)
{
    const json::ObjectReader r(document, std::string());
    const auto type = typeFromWire(r.required<std::string>("type"));
    if (!type) {
        throw json::CodingError(json::CodingError::Kind::dataCorrupted, "type", "unknown message type");
    }
    QString id = r.required<QString>("id");
    switch (*type) {
    case TossletMessage::MessageType::request: {
        TossletMessage::Request req;
        req.id = std::move(id);
        req.senderName = r.required<QString>("senderName");
        const Json& files = r.require("files");
        if (!files.is_array()) {
            throw json::CodingError(json::CodingError::Kind::typeMismatch, "files", "expected an array");
        }
        // The count comes from the peer, but fromJSON has already capped the size of the whole
        // message, which bounds this reservation too. An empty array is accepted and gives an
        // offer without files.
        req.files.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            req.files.push_back(readFile(files[i], json::elementPath("files", i)));
        }
        return TossletMessage::request(std::move(req));
    }
    case TossletMessage::MessageType::accept: return TossletMessage::accept(std::move(id));
    case TossletMessage::MessageType::decline: return TossletMessage::decline(std::move(id));
    case TossletMessage::MessageType::cancel: return TossletMessage::cancel(std::move(id));
    case TossletMessage::MessageType::progress:
        return TossletMessage::progress({std::move(id), r.required<std::int64_t>("fileIndex"),
                                         r.required<std::int64_t>("bytesSent"),
                                         r.required<std::int64_t>("bytesTotal")});
    case TossletMessage::MessageType::complete:
        return TossletMessage::complete({std::move(id), r.required<std::int64_t>("fileIndex")});
    }
    throw json::CodingError(json::CodingError::Kind::dataCorrupted, "type", "unknown message type");
}

} // namespace

std::int64_t TossletMessage::Request::totalSize() const
{
    // Sizes are the peer's until the offer is checked: negative ones too may run past the range.
    std::int64_t total = 0;
    for (const auto& f : files) {
        // Two sizes of 2^62 add up to 2^63, one more than a signed 64-bit value can hold; a plain
        // addition would be undefined behaviour there.
        stats::saturating::accumulate(total, f.size);
    }
    return total;
}

const QString& TossletMessage::transferId() const
{
    // The lambda's explicit return type matters: without it the id would be returned as a copy,
    // and this function would hand out a reference to a temporary. The reference is valid only as
    // long as the message is.
    return std::visit([](const auto& p) -> const QString& { return p.id; }, payload);
}

const char* TossletMessage::wireName(MessageType type)
{
    return kWireNames[std::size_t(type)];
}

// Accept, decline and cancel carry just the type and id, so they match none of the branches below.
// An exception while writing the text gives nothing instead of reaching the caller.
std::optional<QByteArray> TossletMessage::toJSON() const
{
    Json o = Json::object();
    o["type"] = wireName(type);
    o["id"] = transferId();
    if (const auto* req = std::get_if<Request>(&payload)) {
        o["senderName"] = req->senderName;
        Json files = Json::array();
        for (const auto& f : req->files) {
            files.push_back(fileObject(f));
        }
        o["files"] = std::move(files);
    } else if (const auto* p = std::get_if<Progress>(&payload)) {
        o["fileIndex"] = p->fileIndex;
        o["bytesSent"] = p->bytesSent;
        o["bytesTotal"] = p->bytesTotal;
    } else if (const auto* c = std::get_if<FileComplete>(&payload)) {
        o["fileIndex"] = c->fileIndex;
    }
    try {
        return json::compactBytes(o);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

json::Decoded<TossletMessage> TossletMessage::fromJSON(const QByteArray& bytes)
{
    // The limits apply while parsing, before any field is read, so an oversized or deeply nested
    // message is refused early.
    auto document = json::parse(bytes, json::Limits{kMaxControlMessageBytes, kMaxControlMessageDepth});
    if (!document) {
        return document.refusal();
    }
    try {
        return json::decoding([&] { return readMessage(*document); });
    } catch (const std::exception& e) {
        // nlohmann's own errors (a value read as another kind deep inside a member).
        return json::refused(std::string(), e.what());
    }
}

QByteArray TossletChunkHeader::toData() const
{
    // The buffer may start uninitialized because the two writes cover it: the hash in bytes 0 to
    // 3, the sequence in 4 to 7. Hash 0x01020304 with sequence 1 becomes 01 02 03 04 00 00 00 01.
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    qToBigEndian(transferIdHash, out.data());
    qToBigEndian(chunkSequence, out.data() + 4);
    return out;
}

json::Decoded<TossletChunkHeader> TossletChunkHeader::fromData(const QByteArray& data)
{
    // Both reads below rely on this check. Data longer than the header is fine; the bytes after it
    // are not looked at here.
    if (data.size() < qsizetype(size)) {
        return json::refused("", QStringLiteral("chunk of %1 bytes, shorter than its %2-byte header")
                                     .arg(data.size())
                                     .arg(size)
                                     .toStdString());
    }
    return TossletChunkHeader(qFromBigEndian<std::uint32_t>(data.constData()),
                              qFromBigEndian<std::uint32_t>(data.constData() + 4));
}

std::uint32_t TossletChunkHeader::fnv1a(const QByteArray& bytes)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended where char is signed, which
        // would alter the upper bits and give platforms different hashes. The multiplication wraps
        // at 32 bits by design, and empty input returns the start value.
        hash ^= std::uint8_t(c);
        hash *= 16777619u;
    }
    return hash;
}

std::uint32_t TossletChunkHeader::fnv1a(const QString& text)
{
    return fnv1a(text.toUtf8());
}

QString humanReadableSize(std::int64_t bytes)
{
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    static const char* const units[] = {"KB", "MB", "GB"};
    double value = double(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1536 bytes give "1.5 KB"; 1048576 become 1024.0, are divided once more and give "1.0 MB".
    // The unit check stops at GB, so larger values just grow: 2^40 bytes read "1024.0 GB".
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    return QString::number(value, 'f', 1) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace vornix::transfer
