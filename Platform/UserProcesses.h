#pragma once
// The processes of the user this program runs as, read from /proc: what is needed to tell which
// applications run (their program and the desktop's application unit), nothing more. A process
// that ends while it is read, or that cannot be read, is left out.
#include <QString>

#include <vector>

namespace vornix::platform {

struct UserProcess {
    QString program; // the file name of its first argument ("thunderbird" of "/usr/lib/thunderbird/thunderbird")
    QString name;    // the kernel's name for it (at most 15 characters)
    // The desktop's unit it was started in ("app-gnome-org.gnome.Calendar-4242.scope", as systemd
    // escapes it); empty when it runs in none.
    QString unit;
    bool operator==(const UserProcess&) const = default;
};

// The user's processes now; a few milliseconds for a desktop session's few hundred.
std::vector<UserProcess> userProcesses();

// The unit named by a process's /proc/PID/cgroup text: the last part of its path, for the
// unified hierarchy's line ("0::/user.slice/.../app-gnome-x-1.scope" gives "app-gnome-x-1.scope").
QString unitOfCgroup(const QByteArray& cgroupText);

} // namespace vornix::platform
