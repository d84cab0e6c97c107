#pragma once
// Replacing the running copy of the application with a new one: where the copy lives, whether its
// user may replace it, unpacking a (verified) archive beside it and swapping the folders. Programs
// run with argument lists, never through a shell.
#include <QString>

#include <optional>

namespace vornix::platform {

// The folder that holds the running copy: the executable's folder, or its parent when that folder
// is "bin".
QString installRootOf(const QString& executablePath);

// Whether the user may replace the copy in `root`: the folder and its parent are writable by this
// process, and it is not a system location (/usr, /bin, /lib, /sbin, /etc) that a package manager
// owns.
bool isUserReplaceable(const QString& root);

// Unpacks the gzip'd tar `archivePath` into the new folder `destination` with `tar`, refusing
// members that leave it (absolute names and ".." are refused by tar itself) and keeping no owners.
std::optional<QString> unpackTarGz(const QString& archivePath, const QString& destination);

// Puts `staged` in the place of `root`: the old copy moves aside, the new one in, the old one is
// deleted. When the second move fails the old copy is moved back.
std::optional<QString> replaceFolder(const QString& root, const QString& staged);

} // namespace vornix::platform
