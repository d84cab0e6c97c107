#pragma once
// Time-based one-time codes (RFC 6238, SHA-1, 6 digits, 30 s) and relay credentials in the
// time-limited form TURN servers accept with a shared secret ("<expiry>:<user>", HMAC-SHA1).
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace vornix::devserver {

QString base32Encode(const QByteArray& bytes);
std::optional<QByteArray> base32Decode(const QString& text);

// The code for the 30-second step that holds `at`.
QString totpCode(const QByteArray& key, const QDateTime& at);
// Accepts the codes of the current step and one step either side.
bool verifyTotp(const QString& base32Secret, const QString& code, const QDateTime& at);
// The 30-second step whose code `code` is (current step or one either side); nothing otherwise.
std::optional<qint64> totpStep(const QString& base32Secret, const QString& code, const QDateTime& at);

struct RelayCredentials {
    QString username;
    QString credential;
};
RelayCredentials relayCredentials(const QByteArray& secret, const QString& user, qint64 ttlSeconds,
                                  const QDateTime& now);

} // namespace vornix::devserver
