#include "VornixCore/signaling/SignalingMessageParser.h"

#include <gtest/gtest.h>

using namespace vornix::signaling;
using K = SignalingEvent::Kind;

TEST(SignalingMessageParser, FrameTable)
{
    struct Case {
        const char* frame;
        std::optional<SignalingEvent> expected;
    };
    const auto ev = [](K k) { return std::optional<SignalingEvent>(SignalingEvent::make(k)); };
    const Case cases[] = {
        {R"({"type":"welcome"})", ev(K::shouldSubscribe)},
        {R"({"type":"confirm_subscription","identifier":"{\"channel\":\"SignalingChannel\"}"})", ev(K::connected)},
        {R"({"type":"reject_subscription"})", ev(K::rejected)},
        {R"({"type":"ping","message":1700000000})", ev(K::ping)},
        {R"({"type":"ping","message":"odd"})", ev(K::ping)},
        {R"({"type":"disconnect","reason":"unauthorized","reconnect":false})",
         SignalingEvent::disconnectedWith(QStringLiteral("unauthorized"))},
        {R"({"type":"disconnect"})", SignalingEvent::disconnectedWith(QStringLiteral("unknown"))},
        {R"({"type":"disconnect","reason":5})", SignalingEvent::disconnectedWith(QStringLiteral("unknown"))},
        {R"({"type":"Welcome"})", std::nullopt},
        {R"({"type":"hello","message":{"type":"pong"}})", std::nullopt},
        {R"({"type":7,"message":{"type":"pong"}})", ev(K::pong)},
        {R"({"identifier":"x","message":{"type":"contacts-updated"}})", ev(K::contactsUpdated)},
        {R"({"identifier":"x","message":{"type":"offer","from":"u1","sdp":"..."}})",
         SignalingEvent::signalingMessageOf({})},
        {R"({"identifier":"x","message":{"type":"presence","users":[]}})", SignalingEvent::presenceOf({})},
        {R"({"identifier":"x","message":{"type":"presence"}})", std::nullopt},
        {R"({"identifier":"x","message":{"type":"presence","users":[{"id":"a"},3]}})", std::nullopt},
        {R"({"identifier":"x","message":{"type":"presence","users":{"id":"a"}}})", std::nullopt},
        {R"({"message":{}})", std::nullopt},
        {R"({"message":{"users":[]}})", std::nullopt},
        {R"({"message":{"type":3}})", std::nullopt},
        {R"({"message":"text"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"([])", std::nullopt},
        {R"(3)", std::nullopt},
        {R"(not json)", std::nullopt},
        {"", std::nullopt},
        {"{\"type\":\"welcome\"", std::nullopt},
    };
    const SignalingMessageParser parser;
    for (const auto& c : cases) {
        EXPECT_EQ(parser.parse(QByteArray(c.frame)), c.expected) << c.frame;
    }
}

TEST(SignalingMessageParser, RelayedMessageAndPresenceEntries)
{
    const SignalingMessageParser parser;
    const auto relayed =
        parser.parse(QStringLiteral(R"({"identifier":"x","message":{"type":"offer","from":"u1","sdp":"v=0"}})"));
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->message, nlohmann::json::parse(R"({"type":"offer","from":"u1","sdp":"v=0"})"));

    const auto presence = parser.parse(QByteArray(
        R"({"message":{"type":"presence","users":[{"id":42,"name":"Ann","call_session_id":""},{"id":"b","score":1.5,"whole":3.0,"on":true,"gone":null}]}})"));
    ASSERT_TRUE(presence);
    ASSERT_EQ(presence->kind, K::presence);
    ASSERT_EQ(presence->users.size(), 2);
    EXPECT_EQ(presence->users[0], (PresenceUser{{QStringLiteral("id"), QStringLiteral("42")},
                                                {QStringLiteral("name"), QStringLiteral("Ann")},
                                                {QStringLiteral("call_session_id"), QString()}}));
    EXPECT_EQ(presence->users[1].value(QStringLiteral("score")), QStringLiteral("1.5"));
    EXPECT_EQ(presence->users[1].value(QStringLiteral("whole")), QStringLiteral("3"));
    EXPECT_EQ(presence->users[1].value(QStringLiteral("on")), QStringLiteral("true"));

    // Presence lists compare entry by entry; relayed messages never compare their contents.
    EXPECT_NE(SignalingEvent::presenceOf({{{QStringLiteral("id"), QStringLiteral("a")}}}),
              SignalingEvent::presenceOf({}));
    EXPECT_EQ(SignalingEvent::signalingMessageOf(nlohmann::json{{"type", "a"}}),
              SignalingEvent::signalingMessageOf({}));
}

TEST(SignalingRoute, Predicates)
{
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    EXPECT_TRUE(SignalingRoute::isRoomPeer(a, true, false, a));
    EXPECT_TRUE(SignalingRoute::isRoomPeer(a, false, true, std::nullopt));
    EXPECT_FALSE(SignalingRoute::isRoomPeer(a, false, false, std::nullopt));
    EXPECT_FALSE(SignalingRoute::isRoomPeer(a, false, false, a));
    EXPECT_TRUE(SignalingRoute::isRoomPeer(b, false, false, a));

    EXPECT_TRUE(SignalingRoute::isCallStartOffer(a, false, std::nullopt));
    EXPECT_FALSE(SignalingRoute::isCallStartOffer(a, true, std::nullopt));
    EXPECT_TRUE(SignalingRoute::isCallStartOffer(a, true, a));
    EXPECT_FALSE(SignalingRoute::isCallStartOffer(b, false, a));
}
