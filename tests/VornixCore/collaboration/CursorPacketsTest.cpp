// Pointer packets, cursor messages and the viewer's screen size: exact bytes and text, every
// refusal, and the near-integer scale rule.
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/ViewerScreenInfo.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace vornix::collaboration;

namespace {

QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}
QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

TEST(CursorPackets, HostAndViewerPacketsHaveTheirExactLittleEndianLayout)
{
    // seq 0x0102, t 1.5, x 0.25, y 0.75
    const CursorPositionPacket host{0x0102, 1.5, 0.25f, 0.75f};
    // The fields follow each other without padding: tag 1 byte, seq 2, t 8, x 4 and y 4, 19 in
    // all. The low byte comes first, so seq 0x0102 is written 02 01.
    EXPECT_EQ(host.encode(), hex("c0"
                                 "0201"
                                 "000000000000f83f"
                                 "0000803e"
                                 "0000403f"));
    const ViewerCursorPacket viewer{0x0102, 1.5, 0.25f, 0.75f, ViewerCursorPacket::flagDrawing};
    // The viewer's packet has the same fields under its own tag, plus one byte of flags at the
    // end, which makes 20.
    EXPECT_EQ(viewer.encode(), hex("c1"
                                   "0201"
                                   "000000000000f83f"
                                   "0000803e"
                                   "0000403f"
                                   "01"));
    EXPECT_EQ(CursorPositionPacket::decode(host.encode()), host);
    EXPECT_EQ(ViewerCursorPacket::decode(viewer.encode()), viewer);
    EXPECT_TRUE(LatencyFrame::isBinary(host.encode()));
    EXPECT_TRUE(LatencyFrame::isBinary(viewer.encode()));
}

TEST(CursorPackets, LengthsAndTagsDecideWhatDecodesAndWhatIsBinary)
{
    const QByteArray host = CursorPositionPacket{7, 2.0, 0.5f, 0.5f}.encode();
    // A host packet with its tag swapped stands in for a viewer packet that lacks the flags byte.
    const QByteArray viewer19 = host.left(19).replace(0, 1, "\xC1");
    // The decoders need at least 19 bytes and ignore what follows the fields they know. isBinary
    // is stricter and wants the exact length for the tag, 19 for C0 and 20 for C1. That is why the
    // 20-byte C0 and both C1 cases decode, yet do not count as binary.
    const struct {
        const char* what;
        QByteArray data;
        bool host;
        bool viewer;
        bool binary;
    } cases[] = {
        {"19 bytes tagged C0", host, true, false, true},
        {"18 bytes tagged C0", host.left(18), false, false, false},
        {"20 bytes tagged C0", host + "x", true, false, false},
        {"19 bytes tagged C1", viewer19, false, true, false},
        {"21 bytes tagged C1",
         viewer19
             + "\x03"
               "z",
         false, true, false},
        {"empty", QByteArray(), false, false, false},
        {"JSON text", bytes(R"({"type":"cursor_update"})"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CursorPositionPacket::decode(c.data).has_value(), c.host);
        EXPECT_EQ(ViewerCursorPacket::decode(c.data).has_value(), c.viewer);
        EXPECT_EQ(LatencyFrame::isBinary(c.data), c.binary);
    }
    // A packet without the flags byte reads as having no flags set.
    EXPECT_EQ(ViewerCursorPacket::decode(viewer19)->flags, 0);
    // Of the two added bytes the first is taken as the flags and the "z" is ignored.
    EXPECT_EQ(ViewerCursorPacket::decode(viewer19
                                         + "\x03"
                                           "z")
                  ->flags,
              3);
}

TEST(CursorPackets, EachMalformedPacketIsRefusedForWhatIsWrongWithIt)
{
    const QByteArray host = CursorPositionPacket{7, 2.0, 0.5f, 0.5f}.encode();
    const QByteArray viewer = ViewerCursorPacket{7, 2.0, 0.5f, 0.5f, 1}.encode();
    using vornix::json::Refused;
    // The checks run in a fixed order: empty, then tag, then length. The host packet cut to 18
    // bytes is therefore too short for its own decoder but wrongly tagged for the other. The first
    // part of a refusal names the field at fault and stays empty when the packet as a whole is
    // wrong.
    const struct {
        const char* what;
        QByteArray data;
        Refused asHost;
        Refused asViewer;
    } cases[] = {
        {"empty", QByteArray(), {"", "empty packet"}, {"", "empty packet"}},
        {"a host packet cut to 18 bytes",
         host.left(18),
         {"", "18 bytes, fewer than 19"},
         {"tag", "tagged 0xc0, not 0xc1"}},
        {"a viewer packet cut to 1 byte",
         viewer.left(1),
         {"tag", "tagged 0xc1, not 0xc0"},
         {"", "1 bytes, fewer than 19"}},
        {"JSON text",
         bytes(R"({"type":"cursor_update"})"),
         {"tag", "tagged 0x7b, not 0xc0"},
         {"tag", "tagged 0x7b, not 0xc1"}},
        {"an unknown tag", QByteArray(19, '\xC2'), {"tag", "tagged 0xc2, not 0xc0"}, {"tag", "tagged 0xc2, not 0xc1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto asHost = CursorPositionPacket::decode(c.data);
        // Must stop the test on failure, as the next line asks for a refusal that a decoded packet
        // does not have.
        ASSERT_FALSE(asHost);
        EXPECT_EQ(asHost.refusal(), c.asHost);
        const auto asViewer = ViewerCursorPacket::decode(c.data);
        ASSERT_FALSE(asViewer);
        EXPECT_EQ(asViewer.refusal(), c.asViewer);
    }
}

TEST(CursorPackets, FieldsSurviveBitForBitAndOnlyBitZeroMeansDrawing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const ViewerCursorPacket odd{65535, nan, -0.0f, std::numeric_limits<float>::infinity(), 0x02};
    const auto back = ViewerCursorPacket::decode(odd.encode());
    ASSERT_TRUE(back); // values are not checked by the decoder
    EXPECT_EQ(back->seq, 65535);
    // NaN never equals itself, so the bytes are compared instead.
    EXPECT_EQ(std::memcmp(&back->t, &odd.t, sizeof(double)), 0);
    // -0.0 equals 0.0, so only the sign bit shows whether it survived.
    EXPECT_TRUE(std::signbit(back->x));
    EXPECT_TRUE(std::isinf(back->y));
    // 0x02 has bit zero clear, so this is not drawing; 0x03 in the next line has it set. The
    // unknown second bit changes nothing and does not refuse the packet.
    EXPECT_FALSE(back->isDrawing());
    EXPECT_TRUE((ViewerCursorPacket{1, 0, 0, 0, 0x03}.isDrawing()));
    // A double position loses precision only through the narrowing to 32 bits.
    const double x = 0.123456789012345;
    // The time must stay a double: near 1e9 a float moves in steps of 64, so the added millisecond
    // would be lost.
    const auto host = CursorPositionPacket::decode(CursorPositionPacket{1, 1e9 + 0.001, float(x), 0}.encode());
    EXPECT_EQ(host->x, float(x));
    EXPECT_EQ(host->t, 1e9 + 0.001);
}

TEST(CursorMessageWire, UpdatesAreWrittenWithOnlyTheirPresentMembers)
{
    EXPECT_EQ(CursorMessage(0.5, 0.25, CursorShape::arrow).toJSON(),
              bytes(R"({"type":"cursor_update","x":0.5,"y":0.25,"shape":"arrow"})"));

    CursorMessage image(0.5, 0.25, CursorShape::arrow);
    image.image = "iVBORw0KGgo=";
    image.hotX = 4;
    image.hotY = 1;
    image.imgW = 24;
    image.imgH = 32;
    image.hidden = false;
    // These members are doubles and keep a decimal point, so 4 is written as 4.0. An optional
    // member that holds false is still written; only an unset one is left out.
    EXPECT_EQ(
        image.toJSON(),
        bytes(
            R"({"type":"cursor_update","x":0.5,"y":0.25,"shape":"arrow","image":"iVBORw0KGgo=","hotX":4.0,"hotY":1.0,"imgW":24.0,"imgH":32.0,"hidden":false})"));
    EXPECT_EQ(CursorMessage::fromJSON(*image.toJSON()), image);

    // Hiding takes away the picture alone; hotspot and size stay in the message, and the unset
    // image is left out instead of written as null.
    CursorMessage hide = image;
    hide.image.reset();
    hide.hidden = true;
    EXPECT_EQ(
        hide.toJSON(),
        bytes(
            R"({"type":"cursor_update","x":0.5,"y":0.25,"shape":"arrow","hotX":4.0,"hotY":1.0,"imgW":24.0,"imgH":32.0,"hidden":true})"));
    EXPECT_EQ(CursorMessage::fromJSON(*hide.toJSON()), hide);

    // The loop relies on the shapes being numbered from 0 without gaps, with disappearingItem
    // last. A shape added after that one is not covered until the bound moves.
    for (int s = 0; s <= static_cast<int>(CursorShape::disappearingItem); ++s) {
        const CursorMessage m(0, 1, static_cast<CursorShape>(s));
        EXPECT_EQ(CursorMessage::fromJSON(*m.toJSON()), m) << rawValue(m.shape);
    }
    // JSON has no form for infinity, so the whole message gives no text.
    CursorMessage bad(0.5, 0.5, CursorShape::arrow);
    bad.imgW = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(bad.toJSON());
}

TEST(CursorMessageWire, ReaderRefusesAnythingButAWellTypedCursorUpdate)
{
    CursorMessage hidden(0.5, 0.5, CursorShape::iBeam);
    hidden.hidden = true;
    // Unknown members are ignored, and null in an optional member counts as absent. Everything
    // else has to match: type and shape are compared letter for letter, x and shape cannot be
    // missing, and an optional member of the wrong type refuses the whole message. 1e999 is beyond
    // the range of a double and is refused too.
    const struct {
        const char* json;
        std::optional<CursorMessage> expected;
    } cases[] = {
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"iBeam","hidden":true,"extra":1})", hidden},
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"iBeam","hidden":true,"image":null,"hotX":null})", hidden},
        {R"({"type":"cursor_updatE","x":0.5,"y":0.5,"shape":"arrow"})", std::nullopt},
        {R"({"type":"cursor-update","x":0.5,"y":0.5,"shape":"arrow"})", std::nullopt},
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"Arrow"})", std::nullopt},
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"beachBall"})", std::nullopt},
        {R"({"type":"cursor_update","x":0.5,"y":0.5})", std::nullopt},
        {R"({"type":"cursor_update","x":"0.5","y":0.5,"shape":"arrow"})", std::nullopt},
        {R"({"type":"cursor_update","y":0.5,"shape":"arrow"})", std::nullopt},
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"arrow","image":7})", std::nullopt},
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"arrow","hotX":"4"})", std::nullopt},
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"arrow","hidden":"true"})", std::nullopt},
        {R"({"type":"cursor_update","x":0.5,"y":0.5,"shape":"arrow","imgW":1e999})", std::nullopt},
        {R"(["cursor_update"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(CursorMessage::fromJSON(bytes(c.json)), c.expected);
    }
}

TEST(ViewerScreenInfoWire, WrittenExactlyAndReadOnlyWithIntegerSizes)
{
    EXPECT_EQ(ViewerScreenInfo({800, 600}).toJSON(),
              bytes(R"({"type":"viewer-screen-info","width":800,"height":600})"));
    // Member order does not matter and the unknown "x" is ignored.
    EXPECT_EQ(ViewerScreenInfo::fromJSON(bytes(R"({"height":600,"type":"viewer-screen-info","width":800,"x":1})")),
              (ViewerScreenInfo{800, 600}));
    // Each text has one thing wrong: a space after the type, a capital letter, a number given as
    // text, a fraction, no height, a height of 2^32, which does not fit 32 bits, and no type.
    for (const char* json :
         {R"({"type":"viewer-screen-info ","width":800,"height":600})",
          R"({"type":"Viewer-screen-info","width":800,"height":600})",
          R"({"type":"viewer-screen-info","width":"800","height":600})",
          R"({"type":"viewer-screen-info","width":800.5,"height":600})", R"({"type":"viewer-screen-info","width":800})",
          R"({"type":"viewer-screen-info","width":800,"height":4294967296})", R"({"width":800,"height":600})"}) {
        EXPECT_FALSE(ViewerScreenInfo::fromJSON(bytes(json))) << json;
    }
}

TEST(ViewerScreenInfoWire, AScreenIsMeasuredInWholeDevicePixels)
{
    EXPECT_EQ(ViewerScreenInfo::forScreen({400, 300}, 2.0), (ViewerScreenInfo{800, 600}));
    // Fractions of a pixel are cut off, not rounded: 333 x 1.5 = 499.5 gives 499.
    EXPECT_EQ(ViewerScreenInfo::forScreen({333, 200}, 1.5).width, 499);
    // Here 1366 x 1.25 = 1707.5 becomes 1707, while 768 x 1.25 is exactly 960.
    EXPECT_EQ(ViewerScreenInfo::forScreen({1366, 768}, 1.25), (ViewerScreenInfo{1707, 960}));
}

} // namespace
