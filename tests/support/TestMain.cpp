// Test entry: a QCoreApplication (or QApplication when VORNIX_TEST_GUI is set) so queued calls,
// timers and the main-queue hop work exactly as in the application.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <memory>
#include <sys/stat.h>

#include "Platform/ProcessInfo.h"

int main(int argc, char** argv)
{
    vornix::platform::ProcessInfo::capture(argc, argv);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        QDir().mkpath(QString::fromLocal8Bit(runtime));
        ::chmod(runtime, 0700);
    }
    if (const char* home = std::getenv("HOME")) {
        QDir().mkpath(QString::fromLocal8Bit(home));
    }
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> app;
    if (std::getenv("VORNIX_TEST_GUI") != nullptr) {
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
