/*
 * Converts bytes to and from base32 text and derives two HMAC-SHA1 values from shared secrets:
 * one-time codes and relay credentials. Checking a code runs from totpStep() through
 * base32Decode() to totpCode(), and verifyTotp() only drops the step number. Nothing is stored
 * here, so refusing a code used before is left to the caller.
 */
#include "tools/devserver/lib/DevCrypto.h"

#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace vornix::devserver {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

QString base32Encode(const QByteArray& bytes)
{
    QString out;
    quint32 buffer = 0;
    int bits = 0;
    for (char c : bytes) {
        buffer = (buffer << 8) | static_cast<quint8>(c);
        bits += 8;
        while (bits >= 5) {
            // Takes the oldest five waiting bits. Byte 0x66 gives 01100 = 12, 'M', and leaves 110.
            out += QLatin1Char(kAlphabet[(buffer >> (bits - 5)) & 0x1f]);
            bits -= 5;
        }
    }
    if (bits > 0) {
        // Fills the last group with zero bits: 110 becomes 11000 = 24, 'Y', so 0x66 encodes to
        // "MY" without '=' padding.
        out += QLatin1Char(kAlphabet[(buffer << (5 - bits)) & 0x1f]);
    }
    return out;
}

std::optional<QByteArray> base32Decode(const QString& text)
{
    QByteArray out;
    quint32 buffer = 0;
    int bits = 0;
    for (QChar ch : text) {
        if (ch == u'=' || ch == u' ') {
            continue;
        }
        const char c = static_cast<char>(ch.toUpper().toLatin1());
        // The length 32 keeps the terminating zero of kAlphabet out of the search.
        const char* pos = std::char_traits<char>::find(kAlphabet, 32, c);
        if (pos == nullptr || c == 0) {
            return std::nullopt;
        }
        buffer = (buffer << 5) | static_cast<quint32>(pos - kAlphabet);
        bits += 5;
        if (bits >= 8) {
            out += static_cast<char>((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    // Fewer than eight leftover bits are dropped, so "MY" gives back the single byte 0x66.
    return out;
}

QString totpCode(const QByteArray& key, const QDateTime& at)
{
    const quint64 step = static_cast<quint64>(at.toSecsSinceEpoch()) / 30;
    QByteArray counter(8, 0);
    qToBigEndian(step, counter.data());
    const QByteArray mac = QMessageAuthenticationCode::hash(counter, key, QCryptographicHash::Sha1);
    // The offset is 0 to 15, so the last byte read is at most 18 of the 20 in a SHA-1 MAC.
    const int offset = mac[mac.size() - 1] & 0x0f;
    const quint32 binary = ((static_cast<quint8>(mac[offset]) & 0x7f) << 24)
                           | (static_cast<quint8>(mac[offset + 1]) << 16) | (static_cast<quint8>(mac[offset + 2]) << 8)
                           | static_cast<quint8>(mac[offset + 3]);
    return QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0'));
}

bool verifyTotp(const QString& base32Secret, const QString& code, const QDateTime& at)
{
    return totpStep(base32Secret, code, at).has_value();
}

std::optional<qint64> totpStep(const QString& base32Secret, const QString& code, const QDateTime& at)
{
    const auto key = base32Decode(base32Secret);
    if (!key || key->isEmpty() || code.size() != 6) {
        return std::nullopt;
    }
    // At second 95 this tries steps 3, 2 and 4, the current one first.
    for (int delta : {0, -30, 30}) {
        const QDateTime t = at.addSecs(delta);
        if (totpCode(*key, t) == code) {
            return t.toSecsSinceEpoch() / 30;
        }
    }
    return std::nullopt;
}

RelayCredentials relayCredentials(const QByteArray& secret, const QString& user, qint64 ttlSeconds,
                                  const QDateTime& now)
{
    RelayCredentials c;
    // The MAC covers this whole text, expiry included. With now = 1000, a ttl of 600 and user "7"
    // it is "1600:7".
    c.username = QStringLiteral("%1:%2").arg(now.toSecsSinceEpoch() + ttlSeconds).arg(user);
    c.credential = QString::fromLatin1(
        QMessageAuthenticationCode::hash(c.username.toUtf8(), secret, QCryptographicHash::Sha1).toBase64());
    return c;
}

} // namespace vornix::devserver
