// The URI forms handed to webrtcbin for the servers the account service gives out.
#include "VornixCore/media/connection/IceServerUris.h"

#include <gtest/gtest.h>

using namespace vornix::media;

namespace {

TEST(IceServerUris, StunForms)
{
    const struct {
        const char* url;
        std::optional<std::string> expected;
    } cases[] = {
        {"stun:stun.example.org:3478", "stun://stun.example.org:3478"},
        {"STUN:Stun.Example.org", "stun://Stun.Example.org"},
        {"stun://host:19302", "stun://host:19302"},
        {"stun:host:3478?transport=udp", "stun://host:3478"},
        {"stun:", std::nullopt},
        {"stun:?transport=udp", std::nullopt},
        {"turn:host:3478", std::nullopt},
        {"http://host", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stunURI(c.url), c.expected) << c.url;
    }
}

TEST(IceServerUris, TurnFormsEscapeTheRestCredentials)
{
    const struct {
        const char* url;
        const char* user;
        const char* pass;
        std::optional<std::string> expected;
    } cases[] = {
        // A REST user name carries ':' and a base64 password '/', '+' and '='.
        {"turn:127.0.0.1:3478", "1700000000:ada", "a/b+c=", "turn://1700000000%3Aada:a%2Fb%2Bc%3D@127.0.0.1:3478"},
        {"turns:relay.example:5349?transport=tcp", "u", "p", "turns://u:p@relay.example:5349?transport=tcp"},
        {"TURN://Relay:3478", "u", "p", "turn://u:p@Relay:3478"},
        {"turn:host", "", "", "turn://:@host"},
        {"turn:h", "sp ace@x", "~-._", "turn://sp%20ace%40x:~-._@h"},
        {"turn:", "u", "p", std::nullopt},
        {"turn:?transport=udp", "u", "p", std::nullopt},
        {"stun:host", "u", "p", std::nullopt},
        {"turnx:host", "u", "p", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(turnURI(c.url, c.user, c.pass), c.expected) << c.url;
    }
}

TEST(IceServerUris, APlanKeepsTheFirstStunAndEveryTurnServer)
{
    std::vector<IceServer> servers{
        {{QStringLiteral("stun:a:1"), QStringLiteral("stun:b:2")}, std::nullopt, std::nullopt},
        {{QStringLiteral("turn:r:3478"), QStringLiteral("turns:r:5349"), QStringLiteral("ftp:x")},
         QStringLiteral("u"),
         QStringLiteral("p")},
        {{QStringLiteral("stun:c:3"), QStringLiteral("turn:s:3478")}, std::nullopt, QStringLiteral("k")},
    };
    const IceServerPlan plan = planIceServers(servers);
    EXPECT_EQ(plan.stun, "stun://a:1");
    EXPECT_EQ(plan.turns, (std::vector<std::string>{"turn://u:p@r:3478", "turns://u:p@r:5349", "turn://:k@s:3478"}));
    EXPECT_EQ(planIceServers({}), IceServerPlan{});
}

} // namespace
