#pragma once
// Run by hand, a bench that starts app processes sets up what ctest gives the tests: the source
// and build folders, the offscreen platform and a private runtime folder. What the environment
// sets already is kept.
#include <QByteArray>
#include <QDir>
#include <QtGlobal>

#include <sys/stat.h>

namespace vornix::bench {

inline void presetAppBenchEnvironment(const QByteArray& buildDir, const QByteArray& sourceDir)
{
    const auto preset = [](const char* name, const QByteArray& value) {
        if (qEnvironmentVariableIsEmpty(name))
            qputenv(name, value);
    };
    preset("VORNIX_BINARY_DIR", buildDir);
    preset("VORNIX_SOURCE_DIR", sourceDir);
    preset("QT_QPA_PLATFORM", "offscreen");
    preset("XDG_RUNTIME_DIR", buildDir + "/bench-runtime");
    QDir().mkpath(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    ::chmod(qgetenv("XDG_RUNTIME_DIR").constData(), 0700);
}

} // namespace vornix::bench
