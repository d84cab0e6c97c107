// Only a bare, well-formed desktop id from xdg-mime's answer is ever started.
#include <gtest/gtest.h>

#include "Platform/MailLauncher.h"
#include "support/QtPrinters.h"

namespace vornix::test {
namespace {

using namespace platform::MailLauncher;

TEST(MailLauncher, TakesOnlyABareDesktopId)
{
    // The trailing newline is stripped before the id is compared.
    EXPECT_EQ(desktopIdFromAnswer("thunderbird.desktop\n"), QStringLiteral("thunderbird.desktop"));
    // When the answer has several lines, only the first counts.
    EXPECT_EQ(desktopIdFromAnswer("org.gnome.Evolution.desktop\nsecond.desktop\n"),
              QStringLiteral("org.gnome.Evolution.desktop"));
    // These break the form by having no id at all, no .desktop ending, a path, text after the
    // ending, a leading dash that a command could take for an option, an inner space, or a colon
    // and an at sign.
    const char* refused[] = {
        "",
        "\n",
        "thunderbird",
        "../../bin/sh.desktop",
        "/usr/share/applications/mail.desktop",
        "mail.desktop; rm -rf ~",
        "-x.desktop",
        "mail .desktop",
        "mailto:x@y.desktop",
    };
    for (const char* answer : refused)
        EXPECT_EQ(desktopIdFromAnswer(answer), std::nullopt) << answer;
}

} // namespace
} // namespace vornix::test
