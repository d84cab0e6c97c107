/*
 * Turns the bytes of a feed into a list of items, then into at most one item to offer. Reading
 * stops at the first fault, so the caller gets either the whole list or one refusal, while
 * choosing goes item by item and a bad item costs only a line in the refusals. Some limits wait
 * for that second step: an item with a negative length or an http address can be read, and is
 * dropped when the choice is made.
 */
#include "VornixCore/update/UpdateFeed.h"

#include "VornixCore/json/JsonCoding.h"

#include <sodium.h>

#include <mutex>

namespace vornix::update {

namespace {

// sodium_init() gives 0 on a first start, 1 when the library already runs and -1 on failure, so
// both non-negative results count as ready. A failure is kept and not retried: every later
// signature check in this process then answers false.
bool sodiumReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

std::optional<QByteArray> strictBase64(const QString& text)
{
    // Without the abort flag Qt skips characters outside the alphabet and returns whatever is
    // left. Empty text still decodes, to an empty array, so the size checks further on are what
    // turn down an empty signature.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::Base64Encoding
                                                                             | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace

std::optional<std::vector<int>> parseVersion(const QString& version)
{
    if (version.isEmpty() || version.size() > 64)
        return std::nullopt;
    std::vector<int> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        // Nine digits keep a part within int: 999999999 fits, while ten digits may not. An empty
        // part, as in "1..2" or "1.2.", is refused here too.
        if (part.isEmpty() || part.size() > 9)
            return std::nullopt;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        parts.push_back(part.toInt());
    }
    return parts;
}

std::optional<int> compareVersions(const QString& a, const QString& b)
{
    const auto left = parseVersion(a);
    const auto right = parseVersion(b);
    if (!left || !right)
        return std::nullopt;
    const size_t n = std::max(left->size(), right->size());
    // The first differing part decides, compared as numbers: "1.2.10" against "1.2.9" gives 1
    // because 10 > 9, where comparing text would give the opposite. "1.2" against "1.2.0" runs to
    // the end and gives 0.
    for (size_t i = 0; i < n; ++i) {
        const int l = i < left->size() ? (*left)[i] : 0;
        const int r = i < right->size() ? (*right)[i] : 0;
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

bool verifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    // libsodium is given no length for the signature or the key and reads a fixed 64 and 32 bytes,
    // so a shorter array must be turned away before the call or it would be read past its end.
    if (!sodiumReady() || signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData()))
           == 0;
}

json::Decoded<std::vector<UpdateItem>> readSignedFeed(const QByteArray& document, const QByteArray& publicKey)
{
    if (document.size() > kMaximumFeedBytes) {
        return json::refused("", "feed too large");
    }
    const auto envelope = json::parse(document);
    if (!envelope || !envelope->is_object()) {
        return json::refused("", "feed is not a signed document");
    }
    std::optional<QByteArray> payload;
    std::optional<QByteArray> signature;
    try {
        const json::ObjectReader reader(*envelope, {});
        // The signature covers the decoded payload bytes, not their base64 text. The same array is
        // verified and then parsed, so what is read is exactly what was signed.
        payload = strictBase64(reader.required<QString>("payload"));
        signature = strictBase64(reader.required<QString>("signature"));
    } catch (const json::CodingError&) {
        return json::refused("", "feed is not a signed document");
    }
    if (!payload || !signature) {
        return json::refused("", "feed is not a signed document");
    }
    // Nothing of the payload is looked at before its signature holds.
    if (!verifySignature(*payload, *signature, publicKey)) {
        return json::refused("", "feed signature is not valid");
    }
    const auto content = json::parse(*payload);
    if (!content) {
        return json::refused("", "feed payload is not JSON");
    }
    std::vector<UpdateItem> read;
    try {
        const json::ObjectReader reader(*content, {});
        const json::Json& items = reader.require("items");
        if (!items.is_array())
            throw json::CodingError(json::CodingError::Kind::typeMismatch, "items", "not an array");
        if (items.size() > size_t(kMaximumFeedItems))
            throw json::CodingError(json::CodingError::Kind::dataCorrupted, "items", "too many items");
        for (size_t i = 0; i < items.size(); ++i) {
            const json::ObjectReader item(items[i], json::elementPath("items", i));
            UpdateItem parsed;
            parsed.version = item.required<QString>("version");
            parsed.url = QUrl(item.required<QString>("url"), QUrl::StrictMode);
            parsed.length = item.required<int64_t>("length");
            const auto itemSignature = strictBase64(item.required<QString>("signature"));
            // One bad item throws out of the loop and the items read before it are discarded. The
            // signature only has to decode here; its size is checked in chooseUpdate().
            if (!itemSignature || !parsed.url.isValid())
                throw json::CodingError(json::CodingError::Kind::dataCorrupted, item.path(), "unreadable item");
            parsed.signature = *itemSignature;
            read.push_back(std::move(parsed));
        }
    } catch (const json::CodingError& error) {
        return json::refused(error.path(), "feed payload unreadable at " + error.path());
    }
    return read;
}

UpdateChoice chooseUpdate(const std::vector<UpdateItem>& items, const QString& currentVersion)
{
    UpdateChoice choice;
    for (const UpdateItem& item : items) {
        // An unreadable currentVersion also ends here, for each item, so nothing is offered and
        // every item leaves a line. The version is cut to 64 characters in that line because an
        // unreadable one may have any length.
        const auto order = compareVersions(item.version, currentVersion);
        if (!order) {
            choice.refusals << QStringLiteral("version %1 unreadable").arg(item.version.left(64));
            continue;
        }
        // This comes before the other checks, so an old item with an http archive is passed over
        // without a line.
        if (*order <= 0)
            continue; // not newer: never a downgrade
        if (item.url.scheme() != QLatin1String("https") || item.url.host().isEmpty()) {
            choice.refusals << QStringLiteral("version %1 refused: archive not on https").arg(item.version);
            continue;
        }
        if (item.length <= 0 || item.length > kMaximumArchiveBytes) {
            choice.refusals << QStringLiteral("version %1 refused: archive length out of range").arg(item.version);
            continue;
        }
        if (item.signature.size() != crypto_sign_BYTES) {
            choice.refusals << QStringLiteral("version %1 refused: archive signature malformed").arg(item.version);
            continue;
        }
        // Feed order does not matter: from 1.2.0, the items 1.3.0, 1.4.0 and 1.3.5 yield 1.4.0. Of
        // two equal versions the first listed stays. Both versions were compared successfully
        // above, so the fallback 0 is not reached.
        if (!choice.item || compareVersions(item.version, choice.item->version).value_or(0) > 0)
            choice.item = item;
    }
    return choice;
}

} // namespace vornix::update
