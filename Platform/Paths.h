#pragma once
// Per-user folders. The names the rest of the system uses ("Library/Logs", "Application Support",
// "Caches", "Downloads") map onto the XDG folders here.
#include <QString>

namespace vornix::platform {

struct Paths {
    static QString homeDir();
    // "Library/Logs": $XDG_STATE_HOME, default ~/.local/state (Qt 6.4 has no state location).
    static QString logsDir();
    // "Application Support": the generic data folder, default ~/.local/share.
    static QString applicationSupportDir();
    // "Caches": the generic cache folder, default ~/.cache.
    static QString cachesDir();
    static QString downloadsDir();
    static QString tempDir();
    // Where the app's sockets and locks go: $XDG_RUNTIME_DIR when it is set (an absolute path),
    // else a folder of the user's own, "<caches>/vornix-runtime" (created 0700): never a folder
    // in /tmp that other users can see.
    static QString runtimeDir();
    // Creates the folder and its missing parents; folders created here get mode `mode`.
    static bool makeDirs(const QString& path, unsigned mode = 0700);
};

} // namespace vornix::platform
