#include "Platform/AtomicFile.h"

#include <QFile>
#include <QSaveFile>

#include <sys/stat.h>

namespace vornix::platform {

bool writeFileAtomically(const QString& path, const QByteArray& bytes, unsigned mode)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // Set the mode on the temporary file before any byte lands in it.
    ::fchmod(file.handle(), static_cast<mode_t>(mode));
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool readFile(const QString& path, QByteArray& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.clear();
        return false;
    }
    out = file.readAll();
    return true;
}

} // namespace vornix::platform
