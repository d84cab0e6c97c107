#pragma once
// Run by hand, a bench that starts app processes sets up what ctest gives the tests: the source
// and build folders, the offscreen platform and a private runtime folder. What the environment
// sets already is kept.
#include "Platform/ProcessInfo.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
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

// A bench's start: the environment, GoogleTest's flags, then `count` from the first argument when
// one is given. The application object is the caller's.
inline void startAppBench(int& argc, char** argv, int& count, const QByteArray& buildDir, const QByteArray& sourceDir)
{
    platform::ProcessInfo::capture(argc, argv);
    presetAppBenchEnvironment(buildDir, sourceDir);
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        count = std::max(1, std::atoi(argv[1]));
}

// Each app's output beside the figures, in build/test-output/bench/<bench>/ (a file per app, named
// after its data folder); returns that folder.
template <typename App>
QString keepAppOutputs(const QString& bench, std::initializer_list<App*> apps)
{
    const QString dir = qEnvironmentVariable("VORNIX_BINARY_DIR") + QStringLiteral("/test-output/bench/") + bench;
    QDir().mkpath(dir);
    for (App* app : apps) {
        QFile log(dir + u'/' + QFileInfo(app->root).fileName() + QStringLiteral(".log"));
        if (log.open(QIODevice::WriteOnly))
            log.write(app->output().toUtf8());
    }
    return dir;
}

} // namespace vornix::bench
