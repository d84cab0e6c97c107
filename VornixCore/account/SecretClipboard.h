#pragma once
// Clipboard content that holds a secret (backup codes, the authenticator secret): plain text
// marked the way password managers mark theirs, so clipboard sync with a peer never sends it and
// clipboard managers that honour the marks do not keep it.
#include <QMimeData>
#include <QString>

#include <memory>

namespace vornix::account {

std::unique_ptr<QMimeData> concealedText(const QString& text);

// Backup codes as copied: in order, one per line, no line feed after the last.
QString joinedBackupCodes(const QStringList& codes);

} // namespace vornix::account
