/*
 * Checks how the text of a frame becomes a SignalingEvent and how a channel message is refused by
 * its origin. A frame goes through parse, which gives an empty optional when it can make nothing
 * of it; a message from the wrong sender still gives an event, of kind refused. The first two
 * tests cover frame shapes and the data events carry. The third sends its types from both origins
 * and holds the rows against ServiceOrigin::table and the SignalingMessage types, so the three
 * lists must change together. The last covers RefusalLines, which decides whether a refusal earns
 * a log line.
 */
#include "VornixCore/signaling/SignalingMessageParser.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vornix::signaling;
using K = SignalingEvent::Kind;

TEST(SignalingMessageParser, FrameTable)
{
    struct Case {
        const char* frame;
        std::optional<SignalingEvent> expected;
    };
    const auto ev = [](K k) { return std::optional<SignalingEvent>(SignalingEvent::make(k)); };
    // A string type at the top level settles the frame: "hello" gives nothing although a pong is
    // nested inside, while the non-string 7 is passed over and the nested pong is read. Type names
    // are case-sensitive. A disconnect reason that is missing or not a string becomes "unknown".
    // One bad presence entry, such as the 3 after {"id":"a"}, costs the whole list. The offer has
    // no sdp_type or candidates and still passes, because the parser hands messages on without
    // decoding their payload.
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
    // One const parser serves all the rows, so no result may depend on the frames parsed before
    // it.
    const SignalingMessageParser parser;
    for (const auto& c : cases) {
        EXPECT_EQ(parser.parse(QByteArray(c.frame)), c.expected) << c.frame;
    }
}

TEST(SignalingMessageParser, RelayedMessageAndPresenceEntries)
{
    const SignalingMessageParser parser;
    // Passes a QString where the table passes a QByteArray, so both argument types are exercised.
    const auto relayed =
        parser.parse(QStringLiteral(R"({"identifier":"x","message":{"type":"offer","from":"u1","sdp":"v=0"}})"));
    ASSERT_TRUE(relayed);
    // Looks at the message itself, because comparing two events would not notice a changed sdp or
    // a lost "from".
    EXPECT_EQ(relayed->message, nlohmann::json::parse(R"({"type":"offer","from":"u1","sdp":"v=0"})"));

    // Entry values of mixed JSON types all end up as text: 42 becomes "42", 1.5 stays "1.5", 3.0
    // loses its fraction and becomes "3", and true becomes "true".
    const auto presence = parser.parse(QByteArray(
        R"({"message":{"type":"presence","users":[{"id":42,"name":"Ann","call_session_id":""},{"id":"b","score":1.5,"whole":3.0,"on":true,"gone":null}]}})"));
    ASSERT_TRUE(presence);
    ASSERT_EQ(presence->kind, K::presence);
    ASSERT_EQ(presence->users.size(), 2);
    // Compares the whole entry, so an empty call_session_id must be kept as a member with empty
    // text rather than left out.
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

// Every channel message type this client knows, once from the service itself (no "from") and once
// relayed from a user (with the service's "from" stamp): the service's types are taken only from
// the service, the peer-to-peer types only from a relay, and anything else is refused.
TEST(ServiceOrigin, EveryTypeIsTakenOnlyFromItsOwnSender)
{
    struct Case {
        const char* type;
        const char* members; // what makes the message well formed
        K direct;
        K relayed;
    };
    // A refusal is an event in its own right, unlike the empty optional that the frame table
    // expects for malformed messages.
    const K refused = K::refused;
    // The members keep the frames well formed, so that the sender or the type is what decides the
    // outcome. "welcome" and "disconnect" mean something only as top-level frame types and are
    // refused as channel messages. An empty type is refused too, whereas a message with no type
    // gives no event at all.
    const Case cases[] = {
        {"presence", R"("users":[{"id":"7","name":"Made Up"}])", K::presence, refused},
        {"contacts-updated", "", K::contactsUpdated, refused},
        {"pong", "", K::pong, refused},
        {"room-peer-joined", R"("newPeerId":"7")", K::signalingMessage, refused},
        {"room-knock", R"("joinRequestId":"k","name":"Eve")", K::signalingMessage, refused},
        {"room-knock-resolved", R"("joinRequestId":"k","status":"admitted")", K::signalingMessage, refused},
        {"error", R"("message":"User is offline")", K::signalingMessage, refused},
        {"offer", R"("sdp":"v=0","sdp_type":"offer","candidates":[])", refused, K::signalingMessage},
        {"answer", R"("sdp":"v=0","sdp_type":"answer","candidates":[])", refused, K::signalingMessage},
        {"ice-candidate", R"("sdp":"candidate:1","sdpMLineIndex":0)", refused, K::signalingMessage},
        {"call-invite", R"("from_name":"Ben","sessionId":"S")", refused, K::signalingMessage},
        {"call-accept", R"("sessionId":"S")", refused, K::signalingMessage},
        {"call-end", R"("sessionId":"S")", refused, K::signalingMessage},
        {"call-reject", R"("message":"Busy")", refused, K::signalingMessage},
        {"call-add", R"("from_name":"Ben","roomId":"R","sessionId":"S")", refused, K::signalingMessage},
        {"call-cancel", R"("sessionId":"S")", refused, K::signalingMessage},
        // not in the table: refused either way
        {"disconnect", R"("reason":"bye")", refused, refused},
        {"welcome", "", refused, refused},
        {"Presence", R"("users":[])", refused, refused},
        {"request-renegotiation", "", refused, refused},
        {"", "", refused, refused},
    };
    const SignalingMessageParser parser;
    std::set<std::string> covered;
    for (const auto& c : cases) {
        // The comma is added only when members follow. For "pong" a lone comma before the closing
        // brace would make the frame invalid JSON, and it would yield no event.
        const QString members = *c.members ? QStringLiteral(",") + QLatin1String(c.members) : QString();
        // Both values go into one arg call, which fills the placeholders in a single pass; a
        // percent sign in the inserted members is then not taken for a placeholder.
        const QString direct =
            QStringLiteral(R"({"identifier":"x","message":{"type":"%1"%2}})").arg(QLatin1String(c.type), members);
        const QString relayed = QStringLiteral(R"({"identifier":"x","message":{"type":"%1","from":"2"%2}})")
                                    .arg(QLatin1String(c.type), members);
        const auto fromService = parser.parse(direct);
        const auto fromUser = parser.parse(relayed);
        ASSERT_TRUE(fromService && fromUser) << c.type;
        EXPECT_EQ(fromService->kind, c.direct) << c.type << " from the service";
        EXPECT_EQ(fromUser->kind, c.relayed) << c.type << " relayed";
        covered.insert(c.type);
    }
    // The table and the cases above agree: no type is left unjudged.
    for (const auto& entry : ServiceOrigin::table) {
        // Fails when a type is added to the table without a row above. Rows for types outside the
        // table do no harm here.
        EXPECT_TRUE(covered.count(std::string(entry.type))) << entry.type;
    }
    // Every type the message decoder knows is in the table.
    for (int t = 0; t <= static_cast<int>(SignalingMessage::Type::error); ++t) {
        const auto type = SignalingMessage::typeString(static_cast<SignalingMessage::Type>(t)).toStdString();
        EXPECT_TRUE(ServiceOrigin::senderOf(type).has_value()) << type;
    }

    // The refusal names the sender and the type, cut short; a stamp of any kind counts as a relay.
    const auto nullStamp = parser.parse(QByteArray(R"({"message":{"type":"presence","from":null,"users":[]}})"));
    ASSERT_TRUE(nullStamp);
    EXPECT_EQ(nullStamp->kind, refused);
    // The 500-character sender must not be repeated whole: the first 24 characters of the reason
    // hold "error relayed from " and five of its x's, and the full text stays under 200.
    const auto longStamp = parser.parse(
        QStringLiteral(R"({"message":{"type":"error","from":"%1","message":"x"}})").arg(QString(500, u'x')));
    ASSERT_TRUE(longStamp);
    EXPECT_EQ(longStamp->reason.left(24), QStringLiteral("error relayed from xxxxx"));
    EXPECT_LT(longStamp->reason.size(), 200);
}

TEST(ServiceOrigin, ALineForEachSenderAndTypeOnly)
{
    RefusalLines lines;
    // Takes the sender first, while Refusal is filled with the type first.
    const auto refusal = [](const char* sender, const char* type) {
        return ServiceOrigin::Refusal{QLatin1String(type), QLatin1String(sender), {}};
    };
    // The key is the pair: "2" with "presence" earns one line, and changing either the type or the
    // sender earns another.
    EXPECT_TRUE(lines.deservesLine(refusal("2", "presence")));
    EXPECT_FALSE(lines.deservesLine(refusal("2", "presence")));
    EXPECT_TRUE(lines.deservesLine(refusal("2", "pong")));
    EXPECT_TRUE(lines.deservesLine(refusal("3", "presence")));
    // Made-up senders past the bound: one more line, then silence.
    for (std::size_t i = 0; i < RefusalLines::maxPairs; ++i) {
        // Three pairs are already known, so maxPairs new ones are certain to pass the bound. The
        // results are ignored because the test does not fix which call earns the extra line. The
        // temporary string lives until the end of the statement, so its c_str() stays valid during
        // the call.
        lines.deservesLine(refusal("x", std::to_string(i).c_str()));
    }
    EXPECT_FALSE(lines.deservesLine(refusal("y", "a")));
    EXPECT_FALSE(lines.deservesLine(refusal("y", "b")));
    // A lower bound, because refusals from the loop may have been counted besides the two just
    // above.
    EXPECT_GE(lines.unlogged(), 2u);
}
