#pragma once
#include <QByteArray>
#include <QString>

namespace vornix::platform {

// Writes `bytes` to a temporary file beside `path`, flushes it, and renames it over `path`,
// so readers see the old content or the new one, never a part. The file gets mode `mode`.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode = 0600);

// Reads a whole file; nullopt-like empty + false when it cannot be read.
bool readFile(const QString& path, QByteArray& out);

} // namespace vornix::platform
