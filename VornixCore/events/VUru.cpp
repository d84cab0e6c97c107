/*
 * Hands text to the log pipeline, resolving and creating the log folder once, on first use of the
 * path, and giving the pipeline its file before the first line is written.
 */
#include "VornixCore/events/VUru.h"

#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "VornixCore/events/TestModeConfig.h"

#include <mutex>

namespace vornix {

namespace {
const QString& location()
{
    // Never destroyed: lines are still written while the process exits.
    static const QString* const path = new QString([] {
        const auto& cfg = events::TestModeConfig::shared();
        const QString folder = cfg.dataDir() ? *cfg.dataDir() : platform::Paths::logsDir() + QStringLiteral("/Vornix");
        platform::Paths::makeDirs(folder, 0700);
        return folder + QStringLiteral("/vuru.log");
    }());
    return *path;
}

// Threads that arrive during the first call wait in call_once, so none logs before the file is
// set.
void ensureFile()
{
    static std::once_flag once;
    std::call_once(once, [] { platform::Log::setTextLogFile(location()); });
}
} // namespace

QString VUru::redact(const QString& message)
{
    return platform::Log::redact(message);
}

QString VUru::filePath()
{
    return location();
}

void VUru::log(const QString& message)
{
    ensureFile();
    platform::Log::text(message);
}

} // namespace vornix
