/*
 * Lists this user's processes by walking the numbered folders of /proc and taking three short
 * texts from each: cmdline, comm and cgroup, the last cut to a unit name by unitOfCgroup().
 * Processes can end at any moment, so a failed read gives empty text and a failed stat skips the
 * entry.
 */
#include "Platform/UserProcesses.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vornix::platform {

namespace {

// A small /proc file whole (they never hold more than a page or two here); empty when unreadable.
QByteArray readSmall(const QByteArray& path, qint64 limit)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(limit);
}

} // namespace

QString unitOfCgroup(const QByteArray& cgroupText)
{
    for (const QByteArray& line : cgroupText.split('\n')) {
        if (!line.startsWith("0::"))
            continue;
        const QByteArray path = line.mid(3).trimmed();
        // The root group, "0::/", has nothing after its slash and so gives an empty unit.
        const int slash = path.lastIndexOf('/');
        return QString::fromUtf8(slash < 0 ? path : path.mid(slash + 1));
    }
    return {};
}

std::vector<UserProcess> userProcesses()
{
    std::vector<UserProcess> out;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return out;
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(proc)) {
        const char* name = entry->d_name;
        // Process folders start with a digit from 1 to 9, unlike "self", "sys" or the dot entries.
        if (name[0] < '1' || name[0] > '9')
            continue;
        const QByteArray dir = QByteArray("/proc/") + name;
        struct stat info {};
        // Another user's process is not on this user's screen.
        if (::stat(dir.constData(), &info) != 0 || info.st_uid != me)
            continue;
        UserProcess process;
        const QByteArray arguments = readSmall(dir + "/cmdline", 4096);
        // Arguments end in NUL bytes: "/usr/bin/foo\0-x\0" is cut to "/usr/bin/foo", then to
        // "foo". Without a slash, lastIndexOf gives -1 and the text is kept from 0.
        const QByteArray first =
            arguments.left(arguments.indexOf('\0') < 0 ? arguments.size() : arguments.indexOf('\0'));
        process.program = QString::fromLocal8Bit(first.mid(first.lastIndexOf('/') + 1));
        process.name = QString::fromLocal8Bit(readSmall(dir + "/comm", 64).trimmed());
        process.unit = unitOfCgroup(readSmall(dir + "/cgroup", 4096));
        if (process.program.isEmpty() && process.name.isEmpty())
            continue; // gone meanwhile, or a kernel thread
        out.push_back(std::move(process));
    }
    ::closedir(proc);
    return out;
}

} // namespace vornix::platform
