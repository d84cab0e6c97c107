// The user's processes read from /proc.
#include "Platform/UserProcesses.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

using namespace vornix::platform;

// On a cgroup v2 system the process has a line that starts with 0::, and the unit is whatever
// follows the last slash there, without the newline.
TEST(UserProcesses, TheUnitIsTheLastPartOfTheUnifiedHierarchysPath)
{
    EXPECT_EQ(unitOfCgroup("0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
                           "app-gnome-org.gnome.Calendar-4242.scope\n"),
              QStringLiteral("app-gnome-org.gnome.Calendar-4242.scope"));
    // Older hierarchies may be listed first, so the 0:: line is found by its prefix and not by its
    // position.
    EXPECT_EQ(unitOfCgroup("12:pids:/x\n0::/init.scope\n"), QStringLiteral("init.scope"));
    EXPECT_EQ(unitOfCgroup("0::/\n"), QString());
    EXPECT_EQ(unitOfCgroup("5:cpu:/only-v1\n"), QString()) << "no unified line: no unit";
    EXPECT_EQ(unitOfCgroup(""), QString());
}

TEST(UserProcesses, ThisProcessIsAmongThem)
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const auto all = userProcesses();
    // Only the bare file name is compared, so program must come without a directory.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const UserProcess& p) { return p.program == self; }))
        << self.toStdString();
}
