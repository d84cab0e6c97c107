/*
 * Keeps one copy of the command line and environment for the whole process, taken by the first
 * capture() and handed out by value under a lock. Later changes to the environment do not show in
 * it. The process's age comes from the kernel and needs no capture.
 */
#include "Platform/ProcessInfo.h"

#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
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
        // Split at the first '=' only, so "A=b=c" gives A the value "b=c"; emplace keeps the first
        // of a repeated name.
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
    // Before capture() the live environment is read at each call, whereas arguments() is then
    // empty.
    return c.done ? c.env : readEnviron();
}

qint64 ProcessInfo::processId()
{
    return static_cast<qint64>(::getpid());
}

} // namespace vornix::platform

namespace vornix::platform {

double ProcessInfo::millisecondsSinceStart()
{
    // /proc/self/stat field 22: the start time in clock ticks since boot; CLOCK_BOOTTIME is the
    // same clock, so the difference holds across suspends.
    static const double startMs = [] {
        std::ifstream stat("/proc/self/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')'); // the command name may hold spaces
        if (close == std::string::npos) {
            return -1.0;
        }
        // Skipping ") " puts field 3 first, so the loop ends with field 22 in `field`.
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 22 && fields >> field; ++i) {
        }
        const long ticks = ::sysconf(_SC_CLK_TCK);
        // At 100 ticks a second, 12345 becomes 123450 ms; at 200000 ms since boot the age is 76550
        // ms.
        return ticks > 0 ? std::stod(field) * 1000.0 / double(ticks) : -1.0;
    }();
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const double nowMs = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    // An unknown start (-1) gives 0 rather than the time since boot.
    return startMs < 0 ? 0.0 : nowMs - startMs;
}

} // namespace vornix::platform
