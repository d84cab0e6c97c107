#include "Platform/ProcessInfo.h"

#include <mutex>
#include <unistd.h>

extern char** environ;

namespace vornix::platform {

namespace {
struct Captured {
    std::mutex lock;
    bool done = false;
    QStringList args;
    std::map<std::string, std::string> env;
};

Captured& captured()
{
    static Captured c;
    return c;
}

std::map<std::string, std::string> readEnviron()
{
    std::map<std::string, std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}
} // namespace

void ProcessInfo::capture(int argc, char** argv)
{
    auto& c = captured();
    std::lock_guard guard(c.lock);
    if (c.done) {
        return;
    }
    c.done = true;
    for (int i = 0; i < argc; ++i) {
        c.args << QString::fromLocal8Bit(argv[i]);
    }
    c.env = readEnviron();
}

QStringList ProcessInfo::arguments()
{
    auto& c = captured();
    std::lock_guard guard(c.lock);
    return c.args;
}

std::map<std::string, std::string> ProcessInfo::environment()
{
    auto& c = captured();
    std::lock_guard guard(c.lock);
    return c.done ? c.env : readEnviron();
}

qint64 ProcessInfo::processId()
{
    return static_cast<qint64>(::getpid());
}

} // namespace vornix::platform
