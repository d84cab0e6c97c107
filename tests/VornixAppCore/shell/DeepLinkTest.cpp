// Links of the app's URL scheme: which are actions, which are dropped, and what a log may say.
#include "VornixAppCore/shell/DeepLink.h"

#include <gtest/gtest.h>

using vornix::shell::DeepLink;
using vornix::shell::deepLinkLogForm;
using vornix::shell::parseDeepLink;

namespace {

struct Case {
    const char* link;
    std::optional<DeepLink::Kind> kind;
    const char* value;
};

std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.link;
}

class DeepLinkParsing : public ::testing::TestWithParam<Case> {};

TEST_P(DeepLinkParsing, TakesOnlyWellFormedLinksOfTheAppsOwnScheme)
{
    const Case& c = GetParam();
    const auto parsed = parseDeepLink(QString::fromUtf8(c.link));
    ASSERT_EQ(parsed.has_value(), c.kind.has_value());
    if (parsed) {
        EXPECT_EQ(parsed->kind, *c.kind);
        EXPECT_EQ(parsed->value, QString::fromUtf8(c.value));
    }
}

using K = DeepLink::Kind;
INSTANTIATE_TEST_SUITE_P(
    Table, DeepLinkParsing,
    ::testing::Values(
        Case{"vornix://auth?token=abc_DEF-123", K::auth, "abc_DEF-123"},
        Case{"vornix://invite?token=inv0", K::invite, "inv0"},
        Case{"vornix://meeting?slug=abcd1234", K::meeting, "abcd1234"},
        // the first "token" item decides, even when a later one has a value
        Case{"vornix://auth?token&token=abc", std::nullopt, ""},
        Case{"vornix://auth?x=1&token=first&token=second", K::auth, "first"},
        Case{"vornix://invite?token=%61bc", K::invite, "abc"},
        // letter case of scheme and host counts
        Case{"Vornix://auth?token=abc", std::nullopt, ""}, Case{"vornix://Auth?token=abc", std::nullopt, ""},
        Case{"other://auth?token=abc", std::nullopt, ""}, Case{"vornix:auth?token=abc", std::nullopt, ""},
        Case{"vornix://?token=abc", std::nullopt, ""}, Case{"vornix://settings?token=abc", std::nullopt, ""},
        Case{"vornix://auth", std::nullopt, ""}, Case{"vornix://auth?token=", std::nullopt, ""},
        // a token goes into a request path: nothing that could change the path or the query
        Case{"vornix://invite?token=..%2F..%2Fadmin", std::nullopt, ""},
        Case{"vornix://invite?token=a%2Fb", std::nullopt, ""}, Case{"vornix://invite?token=a%3Fb", std::nullopt, ""},
        Case{"vornix://invite?token=a%20b", std::nullopt, ""}, Case{"vornix://invite?token=%C3%A9", std::nullopt, ""},
        // meeting codes: exactly 8 of [0-9a-z]
        Case{"vornix://meeting?slug=abcd123", std::nullopt, ""},
        Case{"vornix://meeting?slug=ABCD1234", std::nullopt, ""},
        Case{"vornix://meeting?slug=abcd12345", std::nullopt, ""}, Case{"vornix://meeting", std::nullopt, ""}));

TEST(DeepLinkParsingLimits, TokensAndLinksHaveACeiling)
{
    const QString longest = QString(256, u'a');
    EXPECT_TRUE(parseDeepLink(QStringLiteral("vornix://invite?token=") + longest));
    EXPECT_FALSE(parseDeepLink(QStringLiteral("vornix://invite?token=") + longest + u'a'));
    const QString padded =
        QStringLiteral("vornix://auth?token=abc&pad=") + QString(vornix::shell::maxDeepLinkLength, u'x');
    EXPECT_FALSE(parseDeepLink(padded)) << "an over-long link is refused whole";
}

TEST(DeepLinkLogForm, SaysSchemeAndHostNeverTheQuery)
{
    EXPECT_EQ(deepLinkLogForm(QStringLiteral("vornix://auth?token=secret")), QStringLiteral("vornix://auth"));
    EXPECT_EQ(deepLinkLogForm(QStringLiteral("vornix://meeting/x?slug=abcd1234#f")),
              QStringLiteral("vornix://meeting"));
    EXPECT_EQ(deepLinkLogForm(QStringLiteral("vornix://user:secret@host?token=t")), QStringLiteral("vornix://?"));
    EXPECT_EQ(deepLinkLogForm(QStringLiteral("token=secret")), QStringLiteral("(not a link)"));
    EXPECT_EQ(deepLinkLogForm(QStringLiteral("secret stuff:with colon")), QStringLiteral("(not a link)"));
}

} // namespace

TEST(DeepLinkSignIn, EveryLinkOfTheAuthHostGoesToTheSignInTokenOrNot)
{
    using vornix::shell::isSignInLink;
    for (const char* link : {"vornix://auth?token=abc", "vornix://auth?error=cancelled", "vornix://auth",
                             "vornix://auth/?token=a", "vornix://auth#x"})
        EXPECT_TRUE(isSignInLink(QString::fromLatin1(link))) << link;
    for (const char* link : {"vornix://authx?token=abc", "vornix://Auth?token=abc", "Vornix://auth?token=abc",
                             "vornix://invite?token=abc", "other://auth?token=abc", "vornix:auth?token=abc"})
        EXPECT_FALSE(isSignInLink(QString::fromLatin1(link))) << link;
    EXPECT_FALSE(isSignInLink(QStringLiteral("vornix://auth?pad=") + QString(vornix::shell::maxDeepLinkLength, u'x')));
}
