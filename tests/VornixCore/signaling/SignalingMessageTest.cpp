/*
 * Checks the translation between SignalingMessage and its JSON wire form in both directions. Text
 * goes through fromJSON, which gives either a message or a refusal with a reason; as<Payload>()
 * then reaches the typed fields, and toWireDict turns a message back into JSON. The tests first
 * pin what is accepted and how each failure is worded, then the values read, the members left out
 * on writing, and a full round trip for the 13 types. The last test derives a peer identity from
 * the members stamped on a payload.
 */
#include "VornixCore/signaling/SignalingMessage.h"

#include <gtest/gtest.h>

using namespace vornix::signaling;
using nlohmann::json;

namespace {
// The decoded message, with the refusal's reason in `error` when refused.
vornix::json::Decoded<SignalingMessage> decode(const char* text, QString* error = nullptr)
{
    // The caller's error text is written only on a refusal and keeps its earlier content on
    // success.
    auto decoded = SignalingMessage::fromJSON(QByteArray(text));
    if (!decoded && error) {
        *error = QString::fromStdString(decoded.refusal().reason);
    }
    return decoded;
}
} // namespace

// Frames a peer may send, with whether they decode and, for failures, the start of the reason.
TEST(SignalingMessageWire, DecodeTable)
{
    struct Case {
        const char* frame;
        bool decodes;
        // Compared as a prefix, so "missing" is enough where the member's name does not matter.
        // Rows that decode leave it out.
        const char* errorStart = "";
    };
    // A required member set to null counts as missing, as "candidates" shows, while an optional
    // one may be null, as "from" in call-cancel shows. Types are not converted: neither 1 nor
    // "true" is a Bool, and "0" is not a number. sdpMLineIndex must fit 32 signed bits:
    // -2147483648 is the lowest value and passes, 2147483648 is one above the highest and fails. A
    // knock needs "guest" to be present, and false is good enough.
    const Case cases[] = {
        // offers and answers
        {R"({"type":"offer","sdp":"v=0","sdp_type":"offer","candidates":[]})", true},
        {R"({"type":"offer","sdp":"v=0","sdp_type":"offer"})", false, "missing required member \"candidates\""},
        {R"({"type":"offer","sdp":"v=0","sdp_type":"offer","candidates":null})", false, "missing"},
        {R"({"type":"offer","sdp":"v=0","sdp_type":"offer","candidates":[],"from_guest":1})", false, "a Bool expected"},
        {R"({"type":"offer","sdp":"v=0","sdp_type":"offer","candidates":[],"from_guest":"true"})", false,
         "a Bool expected"},
        {R"({"type":"answer","sdp":"v=0","sdp_type":"answer","candidates":[{"sdp":"c","sdpMLineIndex":1.5}]})", false,
         "a 32-bit integer"},
        {R"({"type":"answer","sdp":"v=0","sdp_type":"answer","candidates":[{"sdp":"c","sdpMLineIndex":2147483648}]})",
         false, "number out of range"},
        {R"({"type":"answer","sdp":"v=0","sdp_type":"answer","candidates":[{"sdp":"c","sdpMLineIndex":true}]})", false,
         "a number expected"},
        {R"({"type":"answer","sdp":"v=0","sdp_type":"answer","candidates":[{"sdp":"c","sdpMLineIndex":-2147483648,"sdpMid":"0"}]})",
         true},
        {R"({"type":"answer","sdp":"v=0","sdp_type":"answer","candidates":[3]})", false, "an object expected"},
        {R"({"type":"offer","sdp":42,"sdp_type":"offer","candidates":[]})", false, "a string expected"},
        // trickled candidates
        {R"({"type":"ice-candidate","sdp":"candidate:1","sdpMLineIndex":0})", true},
        {R"({"type":"ice-candidate","sdp":"candidate:1","sdpMLineIndex":"0"})", false, "a number expected"},
        {R"({"type":"ice-candidate","sdp":"candidate:1"})", false, "missing"},
        // call control
        {R"({"type":"call-invite","from":"u1","from_name":"Ann","sessionId":"S"})", true},
        {R"({"type":"call-invite","from":"u1","sessionId":"S"})", false, "missing"},
        {R"({"type":"call-accept","sessionId":"S"})", true},
        {R"({"type":"call-end"})", true},
        {R"({"type":"call-reject","message":"busy"})", true},
        {R"({"type":"call-add","from_name":"A","roomId":"r","sessionId":"s"})", true},
        {R"({"type":"call-add","from_name":"A","roomId":"r","sessionId":"s","participants":[{"id":"u","name":5}]})",
         false, "a string expected"},
        {R"({"type":"call-cancel"})", true},
        {R"({"type":"call-cancel","from":null,"sessionId":"s"})", true},
        // rooms and knocks
        {R"({"type":"room-peer-joined","newPeerId":"p"})", true},
        {R"({"type":"room-knock","joinRequestId":"j","name":"N"})", false, "missing required member \"guest\""},
        {R"({"type":"room-knock","joinRequestId":"j","name":"N","guest":false})", true},
        {R"({"type":"room-knock-resolved","joinRequestId":"j","status":"admitted"})", true},
        {R"({"type":"error"})", true},
        {R"({"type":"error","message":null,"context":"room_ready"})", true},
        // the envelope itself
        {R"({"type":"Offer","sdp":"v=0"})", false, "Unknown signaling type: Offer"},
        {R"({"type":"hello"})", false, "Unknown signaling type: hello"},
        {R"({"type":7})", false, "a string expected"},
        {R"({"sdp":"v=0"})", false, "missing required member \"type\""},
        {R"([1,2])", false, "a JSON object expected"},
        {R"({"type":"call-end",)", false, "the text is not valid JSON"},
    };
    for (const auto& c : cases) {
        QString error;
        const auto msg = decode(c.frame, &error);
        EXPECT_EQ(msg.has_value(), c.decodes) << c.frame << " error=" << error.toStdString();
        if (!c.decodes) {
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.errorStart)))
                << c.frame << " error=" << error.toStdString();
        }
    }
    QString unknown;
    (void)decode(R"({"type":"Offer"})", &unknown);
    // The error text itself tells an unknown type from a known type with bad members, so rewording
    // the "Unknown signaling type" reason has to keep this test for it working.
    EXPECT_TRUE(SignalingMessage::isUnknownTypeError(unknown));
    QString other;
    (void)decode(R"({"type":"offer"})", &other);
    EXPECT_FALSE(SignalingMessage::isUnknownTypeError(other));
}

TEST(SignalingMessageWire, DecodedFieldsAndLenientReads)
{
    // The members "action" and "identifier" do not belong to the payload and do not stop the
    // decoding. The index 1.0 is read as 1 because it has no fraction, whereas the table above
    // refuses 1.5.
    const auto offer = decode(R"({"type":"offer","from":"u1","target":"u2","sdp":"v=0","sdp_type":"offer",
        "candidates":[{"sdp":"c1","sdpMLineIndex":0},{"sdp":"c2","sdpMLineIndex":1.0,"sdpMid":"1"}],
        "from_name":"Ann","action":"relay","identifier":"x"})");
    ASSERT_TRUE(offer);
    ASSERT_EQ(offer->type(), SignalingMessage::Type::offer);
    // as gives a pointer to the payload, so it is checked before its fields are read.
    const auto* p = offer->as<OfferPayload>();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->from, QStringLiteral("u1"));
    ASSERT_EQ(p->candidates.size(), 2u);
    EXPECT_EQ(p->candidates[1], (ICECandidateItem{QStringLiteral("c2"), 1, QStringLiteral("1")}));
    // A missing sdpMid stays distinct from an empty one.
    EXPECT_EQ(p->candidates[0].sdpMid, std::nullopt);

    const auto cancel = decode(R"({"type":"call-cancel","sessionId":"S"})");
    ASSERT_TRUE(cancel);
    // This payload's "from" is plain text rather than an optional, so a missing sender is read as
    // empty text.
    EXPECT_EQ(*cancel->as<CallCancelPayload>(), (CallCancelPayload{QString(), QStringLiteral("S")}));

    const auto error = decode(R"({"type":"error","context":"knock","code":"full"})");
    ASSERT_TRUE(error);
    // A service error without a message is still accepted, and its text is then empty.
    EXPECT_EQ(error->as<ErrorPayload>()->message, QString());
    EXPECT_EQ(error->as<ErrorPayload>()->context, QStringLiteral("knock"));

    // No participant list is not the same as an empty one: here the member is absent and gives
    // nullopt, while the round trip below sends an empty vector and expects it back.
    const auto add = decode(R"({"type":"call-add","from_name":"A","roomId":"r","sessionId":"s"})");
    EXPECT_EQ(add->as<CallAddPayload>()->participants, std::nullopt);
}

TEST(SignalingMessageWire, EncodeLeavesOptionalMembersOut)
{
    OfferPayload offer{QStringLiteral("u2"),    std::nullopt, QStringLiteral("v=0"),
                       QStringLiteral("offer"), {},           QStringLiteral("Ann")};
    // Compares the whole object, so an unset optional written as null would fail just as an extra
    // member would. The empty candidates list is still written, because the decoder refuses an
    // offer without it.
    EXPECT_EQ(
        SignalingMessage(offer).toWireDict(),
        json::parse(
            R"({"type":"offer","target":"u2","sdp":"v=0","sdp_type":"offer","candidates":[],"from_name":"Ann"})"));
    offer.from_guest = true;
    const json withGuest = SignalingMessage(offer).toWireDict();
    ASSERT_TRUE(withGuest.contains("from_guest"));
    // The JSON type matters here: the decoder takes only a real Bool for from_guest, so writing 1
    // or "true" would make the peer refuse the offer.
    EXPECT_TRUE(withGuest["from_guest"].is_boolean());

    EXPECT_EQ(
        SignalingMessage(ICECandidatePayload{QStringLiteral("u2"), std::nullopt, QStringLiteral("candidate:1"), 0})
            .toWireDict(),
        json::parse(R"({"type":"ice-candidate","target":"u2","sdp":"candidate:1","sdpMLineIndex":0})"));
    // With nothing filled in, "from" is still written as empty text because it is not optional in
    // this payload, while the unset sessionId is left out. The error's message below follows the
    // same rule.
    EXPECT_EQ(SignalingMessage(CallCancelPayload{}).toWireDict(), json::parse(R"({"type":"call-cancel","from":""})"));
    EXPECT_EQ(SignalingMessage(ErrorPayload{}).toWireDict(), json::parse(R"({"type":"error","message":""})"));
    const CallAddPayload add{QStringLiteral("u3"),
                             std::nullopt,
                             QStringLiteral("A"),
                             QStringLiteral("r"),
                             QStringLiteral("s"),
                             std::vector<Participant>{{{QStringLiteral("id"), QStringLiteral("u2")},
                                                       {QStringLiteral("name"), QStringLiteral("Bo")}}}};
    // Each participant becomes a JSON object with its own keys, not a list of pairs.
    EXPECT_EQ(SignalingMessage(add).toWireDict()["participants"], json::parse(R"([{"id":"u2","name":"Bo"}])"));
    // Text survives as UTF-8, whatever it holds.
    const json invite = SignalingMessage(CallInvitePayload{QStringLiteral("u"), std::nullopt,
                                                           QStringLiteral("Zoë \"Z\" ✓"), QStringLiteral("S")})
                            .toWireDict();
    // The quotes are held unescaped in the JSON value; escaping happens only when it is dumped to
    // text.
    EXPECT_EQ(invite["from_name"].get<std::string>(), "Zoë \"Z\" ✓");
}

// Every case goes out and comes back unchanged.
TEST(SignalingMessageWire, RoundTripEveryType)
{
    // The order must follow SignalingMessage::Type, because the loop compares each position with
    // the enum value. Several values sit on an edge: a line break in the sdp, an index of -1, a
    // from_guest of false that must not turn into absent, and an empty participant list.
    const std::vector<SignalingMessage> all = {
        OfferPayload{QStringLiteral("t"),
                     QStringLiteral("f"),
                     QStringLiteral("v=0\r\n"),
                     QStringLiteral("offer"),
                     {{QStringLiteral("c"), 2, QStringLiteral("m")}},
                     QStringLiteral("N"),
                     false,
                     QStringLiteral("web")},
        AnswerPayload{std::nullopt, QStringLiteral("f"), QStringLiteral("v=0"), QStringLiteral("answer"), {}},
        ICECandidatePayload{QStringLiteral("t"), QStringLiteral("f"), QStringLiteral("c"), -1, QStringLiteral("0")},
        CallInvitePayload{QStringLiteral("t"), std::nullopt, QStringLiteral("Ann"), QStringLiteral("S")},
        CallAcceptPayload{QStringLiteral("t"), std::nullopt, QStringLiteral("S")},
        CallEndPayload{QStringLiteral("t"), std::nullopt, QStringLiteral("S")},
        CallRejectPayload{QStringLiteral("t"), std::nullopt, QStringLiteral("busy"), QStringLiteral("B"), std::nullopt},
        CallAddPayload{QStringLiteral("t"), std::nullopt, QStringLiteral("A"), QStringLiteral("r"), QStringLiteral("s"),
                       std::vector<Participant>{}},
        CallCancelPayload{QStringLiteral("f"), QStringLiteral("S")},
        RoomPeerJoinedPayload{QStringLiteral("f"), QStringLiteral("p"), QStringLiteral("S"), QStringLiteral("P"), true,
                              QStringLiteral("web")},
        RoomKnockPayload{QStringLiteral("j"), QStringLiteral("N"), QStringLiteral("https://a/b.png"), true,
                         QStringLiteral("web"), QStringLiteral("S")},
        RoomKnockResolvedPayload{QStringLiteral("j"), QStringLiteral("denied"), QStringLiteral("Host")},
        ErrorPayload{QStringLiteral("f"), QStringLiteral("nope"), QStringLiteral("room_ready"), QStringLiteral("t"),
                     QStringLiteral("c"), QStringLiteral("j")},
    };
    // Together with the position check in the loop, this pins the types to the values 0 to 12. A
    // new type needs a case here and a new count.
    ASSERT_EQ(all.size(), 13u);
    for (size_t i = 0; i < all.size(); ++i) {
        const SignalingMessage& m = all[i];
        EXPECT_EQ(static_cast<size_t>(m.type()), i);
        const json wire = m.toWireDict();
        EXPECT_EQ(wire["type"].get<std::string>(), m.typeString().toStdString());
        // Goes through dumped text rather than handing the JSON value over, so escaping and
        // parsing are part of the trip.
        const auto back = SignalingMessage::fromJSON(QByteArray::fromStdString(wire.dump()));
        // The refusal is read only when the assertion fails, which is the only time there is one.
        ASSERT_TRUE(back) << m.typeString().toStdString() << ": " << back.refusal().reason;
        EXPECT_EQ(*back, m) << m.typeString().toStdString();
        EXPECT_EQ(SignalingMessage::typeFromString(m.typeString()), m.type());
    }
}

TEST(SignalingMessageWire, StampedIdentity)
{
    OfferPayload offer;
    EXPECT_EQ(offer.stampedIdentity(), std::nullopt);
    // A blank name is enough for an identity to exist, yet it is not passed on as a name. The
    // members that are not stamped fall back to a non-guest on the mac client.
    offer.from_name = QStringLiteral("   ");
    const auto identity = offer.stampedIdentity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->name, std::nullopt);
    EXPECT_FALSE(identity->isGuest);
    EXPECT_EQ(identity->client, vornix::callflow::PeerClientKind::mac);

    RoomPeerJoinedPayload joined;
    joined.newPeerClient = QStringLiteral("web");
    joined.newPeerGuest = true;
    // No name is needed: the guest flag and the client alone give an identity, whose name stays
    // nullopt.
    EXPECT_EQ(joined.stampedIdentity(),
              (vornix::callflow::PeerIdentity{std::nullopt, true, vornix::callflow::PeerClientKind::web}));
}
