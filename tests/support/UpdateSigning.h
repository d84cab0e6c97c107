#pragma once
// The publishing side of the signed update feed, for tests and fuzzing: a fresh key pair, a detached
// signature, and the signed document for a payload (what the release tooling makes). Header-only,
// so the fuzz targets take it without the test support library.
#include "VornixCore/json/JsonCoding.h"

#include <QByteArray>

#include <sodium.h>

namespace vornix::update {

struct SigningKeys {
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes
};

inline SigningKeys makeSigningKeys()
{
    SigningKeys keys;
    if (sodium_init() < 0)
        return keys;
    keys.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    keys.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(keys.publicKey.data()),
                        reinterpret_cast<unsigned char*>(keys.secretKey.data()));
    return keys;
}

inline QByteArray signDetached(const QByteArray& message, const QByteArray& secretKey)
{
    if (sodium_init() < 0 || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

inline QByteArray makeSignedFeed(const QByteArray& payload, const QByteArray& secretKey)
{
    const QByteArray signature = signDetached(payload, secretKey);
    if (signature.isEmpty())
        return {};
    json::Json envelope;
    envelope["payload"] = payload.toBase64().toStdString();
    envelope["signature"] = signature.toBase64().toStdString();
    return json::compactBytes(envelope);
}

} // namespace vornix::update
