#pragma once
// The install of a verified update archive over the running copy: the archive holds the copy's
// folder contents (for example bin/vornix and share/…); it is unpacked beside the copy, checked to
// hold the program, swapped in, and the new program is started before this one quits.
#include "VornixCore/update/Updater.h"

#include <functional>

namespace vornix::update {

class ArchiveInstaller final : public UpdateInstaller {
public:
    // Starts `program` detached (argument list, no shell); true when it started.
    using Launch = std::function<bool(const QString& program)>;

    // `root` holds the running copy, `programPath` is the program below it (e.g. "bin/vornix").
    // `launch` defaults to a detached start; `quit` runs once the new copy started.
    ArchiveInstaller(QString root, QString programPath, Launch launch = {}, std::function<void()> quit = {});

    // The running executable's copy.
    static ArchiveInstaller forRunningCopy();

    bool canInstall() const override;
    std::optional<QString> install(const QByteArray& verifiedArchive, const UpdateItem& item) override;

private:
    QString m_root;
    QString m_programPath;
    Launch m_launch;
    std::function<void()> m_quit;
};

} // namespace vornix::update
