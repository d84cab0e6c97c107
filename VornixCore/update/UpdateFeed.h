#pragma once
// The update feed: a signed document listing the published builds, and the pure rules that pick
// the one to offer. The feed's bytes carry an Ed25519 signature over its payload, checked against
// the public key compiled into the app before a single item is read; each item carries the
// signature of its archive, checked before the archive is unpacked. Only newer versions with an
// https archive are offered.
//
// Document: {"payload": base64(JSON), "signature": base64(64 bytes)}; the payload is
// {"items": [{"version": "1.2.0", "url": "https://…", "length": bytes, "signature": base64(64 bytes)}]}.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "VornixCore/json/Decoded.h"

#include <optional>
#include <vector>

namespace vornix::update {

// The numbers of a dotted version ("1.2.10"); nothing when a part is not a number.
std::optional<std::vector<int>> parseVersion(const QString& version);
// Negative, zero or positive as `a` is older, the same or newer than `b` (missing parts count as 0);
// nothing when either cannot be read.
std::optional<int> compareVersions(const QString& a, const QString& b);

// Ed25519 (libsodium): whether `signature` (64 bytes) signs `message` under `publicKey` (32 bytes).
bool verifySignature(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);

struct UpdateItem {
    QString version;      // the display version
    QUrl url;             // the archive
    qint64 length = 0;    // its size in bytes
    QByteArray signature; // Ed25519 over the archive's bytes
    bool operator==(const UpdateItem&) const = default;
};

// Limits on what a feed may hold; a larger feed or archive is refused.
inline constexpr qint64 kMaximumFeedBytes = 1 << 20;
inline constexpr qint64 kMaximumArchiveBytes = qint64(1) << 30;
inline constexpr int kMaximumFeedItems = 256;

// Checks the document's signature, then reads its items. Items that cannot be read are refused
// with the whole feed: a signed feed that does not parse is a publishing fault, not something to
// work around. A refusal's reason is safe to log.
json::Decoded<std::vector<UpdateItem>> readSignedFeed(const QByteArray& document, const QByteArray& publicKey);

struct UpdateChoice {
    std::optional<UpdateItem> item; // the newest acceptable update, if any
    QStringList refusals;           // one line per item left out for safety
};

// The newest item newer than `currentVersion` whose archive is fetched over https. Items at or
// below the current version are not updates; an http (or any other scheme) archive is refused
// with a line; so is an item with a length out of range or a signature of the wrong size.
UpdateChoice chooseUpdate(const std::vector<UpdateItem>& items, const QString& currentVersion);

} // namespace vornix::update
