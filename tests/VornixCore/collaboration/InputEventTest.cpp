// The remote input event's wire form: exact text, round trips, every refusal, sanitising.
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/WireJson.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vornix::collaboration;
using IE = InputEvent;

namespace {

// Makes the expected text a QByteArray, so comparisons go by content and not by pointer. It stops
// at the first NUL, which none of the texts here contains.
QByteArray bytes(const char* text)
{
    return QByteArray(text);
}

TEST(InputEventWire, ACentreLeftPressIsWrittenAsOneCaseMemberWithItsValuesInOrder)
{
    // The values are spelled out because peers depend on this exact text: the case name is the
    // single outer key, the button goes as its number, and the members keep their declared order.
    const IE press = IE::MouseDown{0.5, 0.5, IE::MouseButton::left, 1, 0};
    EXPECT_EQ(*press.toJSON(), bytes(R"({"mouseDown":{"x":0.5,"y":0.5,"button":0,"clickCount":1,"modifiers":0}})"));
}

TEST(InputEventWire, EveryCaseRoundTripsWithExactlyItsMembers)
{
    // The largest 64-bit value, 18446744073709551615, has no exact double. A codec that passed
    // modifiers through a double would change it, so this row proves they stay integers.
    const uint64_t allModifiers = std::numeric_limits<uint64_t>::max();
    // The rows also pin number forms: a double keeps its fraction even when whole (1.0, 120.0),
    // while integers have none, so 0x20000 is written as 131072. A click count is signed and -3
    // survives; 65535 is the largest key code that is accepted.
    const struct {
        IE event;
        const char* json;
    } cases[] = {
        {IE::MouseMove{0.25, 0.75, 0x20000}, R"({"mouseMove":{"x":0.25,"y":0.75,"modifiers":131072}})"},
        {IE::MouseDown{0.1, 0.2, IE::MouseButton::right, 2, 0x100000},
         R"({"mouseDown":{"x":0.1,"y":0.2,"button":1,"clickCount":2,"modifiers":1048576}})"},
        {IE::MouseUp{1.0, 0.0, IE::MouseButton::other, -3, 0},
         R"({"mouseUp":{"x":1.0,"y":0.0,"button":2,"clickCount":-3,"modifiers":0}})"},
        {IE::MouseDrag{0.5, 0.5, IE::MouseButton::left, allModifiers},
         R"({"mouseDrag":{"x":0.5,"y":0.5,"button":0,"modifiers":18446744073709551615}})"},
        {IE::Scroll{0.5, 0.5, -1.5, 120.0, true, IE::ScrollPhase::changed, IE::ScrollPhase::mayBegin, 0},
         R"({"scroll":{"x":0.5,"y":0.5,"deltaX":-1.5,"deltaY":120.0,"isPrecise":true,"phase":2,"momentumPhase":5,"modifiers":0}})"},
        {IE::KeyDown{65535, 0x80000}, R"({"keyDown":{"keyCode":65535,"modifiers":524288}})"},
        {IE::KeyUp{53, 0}, R"({"keyUp":{"keyCode":53,"modifiers":0}})"},
        {IE::InsertText{QString::fromUtf8("h\xC3\xA9llo \xF0\x9F\x91\x8B \"quoted\"\n")},
         "{\"insertText\":{\"text\":\"h\xC3\xA9llo \xF0\x9F\x91\x8B \\\"quoted\\\"\\n\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto encoded = c.event.toJSON();
        // Stops this test before the dereferences below if encoding gave nothing.
        ASSERT_TRUE(encoded);
        EXPECT_EQ(*encoded, bytes(c.json));
        // Decodes what was just encoded instead of the literal, so the round trip goes through the
        // code's own output; the line above has already shown the two to be equal.
        const auto decoded = IE::fromJSON(*encoded);
        ASSERT_TRUE(decoded) << decoded.refusal().reason;
        EXPECT_EQ(*decoded, c.event);
    }
}

TEST(InputEventWire, ReadersTakeWhatTheFormAllows)
{
    const struct {
        const char* json;
        IE expected;
    } cases[] = {
        // Members of other names are ignored, at the top and inside the case.
        {R"({"mouseMove":{"x":0.1,"y":0.2,"modifiers":0},"extra":[1,2]})", IE::MouseMove{0.1, 0.2, 0}},
        {R"({"mouseDown":{"x":0.5,"y":0.5,"button":0,"clickCount":1,"modifiers":0,"pressure":0.3}})",
         IE::MouseDown{0.5, 0.5, IE::MouseButton::left, 1, 0}},
        // An integer literal is an equal double; an integral number is an integer.
        {R"({"mouseMove":{"x":1,"y":0,"modifiers":0}})", IE::MouseMove{1.0, 0.0, 0}},
        {R"({"keyDown":{"keyCode":9.0,"modifiers":1e3}})", IE::KeyDown{9, 1000}},
        // Values outside [0, 1] decode; sanitising deals with them.
        {R"({"mouseMove":{"x":-2.5,"y":7,"modifiers":0}})", IE::MouseMove{-2.5, 7.0, 0}},
        {R"({"insertText":{"text":""}})", IE::InsertText{QString()}},
        {"{\"insertText\":{\"text\":\"\\u00e9\\ud83d\\udc4b\"}}",
         IE::InsertText{QString::fromUtf8("\xC3\xA9\xF0\x9F\x91\x8B")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = IE::fromJSON(bytes(c.json));
        ASSERT_TRUE(decoded) << decoded.refusal().reason;
        EXPECT_EQ(*decoded, c.expected);
    }
}

// A frame is refused as a whole; no row yields an event with defaults filled in. A missing member
// and a null one have different reasons, so a reader of the log can tell them apart.
TEST(InputEventWire, EveryMalformedMessageFailsWholeWithItsReason)
{
    // Limits are tested just past their edge: button 3 after 2, phase 6 after 5, and
    // 18446744073709551616, one above the largest modifiers value. "MouseMove" counts as no known
    // case, names being case-sensitive, so it fails like "{}". The last row's text alone fills
    // wire::maxFrameBytes, and the 26 bytes around it push the frame over the limit.
    const struct {
        QByteArray frame;
        const char* reason; // a fragment of the description
    } cases[] = {
        {R"({"mouseMove":{"x":0,"y":0,"modifiers":0},"keyDown":{"keyCode":0,"modifiers":0}})",
         "Invalid number of keys found, expected one."},
        {"{}", "Invalid number of keys found, expected one."},
        {R"({"MouseMove":{"x":0,"y":0,"modifiers":0}})", "Invalid number of keys found, expected one."},
        {R"({"mouseDown":{"x":0.5,"y":0.5,"button":0,"modifiers":0}})", "No value for key \"clickCount\""},
        {R"({"mouseMove":{"x":null,"y":0,"modifiers":0}})", "Null value for key \"x\""},
        {R"({"mouseDown":{"x":0.5,"y":0.5,"button":3,"clickCount":1,"modifiers":0}})", "MouseButton"},
        {R"({"scroll":{"x":0,"y":0,"deltaX":0,"deltaY":0,"isPrecise":false,"phase":6,"momentumPhase":0,"modifiers":0}})",
         "ScrollPhase"},
        {R"({"scroll":{"x":0,"y":0,"deltaX":0,"deltaY":0,"isPrecise":false,"phase":0,"momentumPhase":-1,"modifiers":0}})",
         "ScrollPhase"},
        {R"({"keyDown":{"keyCode":70000,"modifiers":0}})", "does not fit"},
        {R"({"keyUp":{"keyCode":1,"modifiers":-1}})", "does not fit"},
        {R"({"keyUp":{"keyCode":1,"modifiers":18446744073709551616}})", "does not fit"},
        {R"({"mouseUp":{"x":0.5,"y":0.5,"button":0,"clickCount":1.5,"modifiers":0}})", "does not fit"},
        {R"({"scroll":{"x":0,"y":0,"deltaX":0,"deltaY":0,"isPrecise":1,"phase":0,"momentumPhase":0,"modifiers":0}})",
         "Expected a boolean"},
        {R"({"mouseMove":{"x":"0.5","y":0,"modifiers":0}})", "Expected a number"},
        {R"({"mouseMove":{"x":true,"y":0,"modifiers":0}})", "Expected a number"},
        {R"({"mouseMove":{"x":1e999,"y":0,"modifiers":0}})", "not a JSON object"}, // out of the double range
        {R"({"insertText":{"text":42}})", "Expected a string"},
        {R"({"mouseMove":[0.5,0.5,0]})", "Expected an object"},
        {R"([{"mouseMove":{"x":0,"y":0,"modifiers":0}}])", "not a JSON object"},
        {"not json", "not a JSON object"},
        {"{\"insertText\":{\"text\":\"\xC3\x28\"}}", "not a JSON object"}, // invalid UTF-8
        {"{\"insertText\":{\"text\":\"\\ud800\"}}", "not a JSON object"},  // lone surrogate
        {"{\"insertText\":{\"text\":\"" + QByteArray(vornix::collaboration::wire::maxFrameBytes, 'a') + "\"}}",
         "not a JSON object"},
    };
    for (const auto& c : cases) {
        // Cut to 200 bytes because the oversized row would otherwise flood the output of a
        // failure.
        SCOPED_TRACE(c.frame.left(200).toStdString());
        const auto decoded = IE::fromJSON(c.frame);
        EXPECT_FALSE(decoded);
        // The check above does not stop the test, so a frame that was wrongly accepted gets here
        // too. It has no refusal to read; the empty text then fails the match below.
        const QString error = decoded ? QString() : QString::fromStdString(decoded.refusal().reason);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
    }
}

// JSON has no spelling for infinity or NaN, so the encoder returns nothing and callers must test
// the result before using it. The three events put the bad value in x, in y and in a scroll delta.
TEST(InputEventWire, ANonFiniteValueGivesNoJSON)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(IE(IE::MouseMove{inf, 0.5, 0}).toJSON());
    EXPECT_FALSE(IE(IE::MouseDrag{0.5, nan, IE::MouseButton::left, 0}).toJSON());
    EXPECT_FALSE(IE(IE::Scroll{0.5, 0.5, 0, -inf, false, IE::ScrollPhase::none, IE::ScrollPhase::none, 0}).toJSON());
}

// Finite values are pulled to the nearest bound: x 1.5 becomes 1, y -0.2 becomes 0, and a delta of
// 25000 becomes 10000. An infinite value is not treated as a very large one; it drops the event
// just as NaN does.
TEST(InputEventSanitizing, PositionsAndDeltasAreClampedAndNonFiniteOnesDropTheEvent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Long enough to show that sanitising neither shortens nor rejects text; only the frame limit
    // at decoding bounds its length.
    const QString longText(100000, QChar('k'));
    // An empty `out` means the event must be dropped. Buttons, click counts, phases and modifiers
    // differ from row to row to show that clamping leaves them alone.
    const struct {
        const char* what;
        IE in;
        std::optional<IE> out;
    } cases[] = {
        {"move out of range", IE::MouseMove{1.5, -0.2, 7}, IE::MouseMove{1.0, 0.0, 7}},
        {"press inside stays exact", IE::MouseDown{0.3, 0.7, IE::MouseButton::right, 2, 1},
         IE::MouseDown{0.3, 0.7, IE::MouseButton::right, 2, 1}},
        {"release clamped", IE::MouseUp{-1, 2, IE::MouseButton::left, 1, 0},
         IE::MouseUp{0, 1, IE::MouseButton::left, 1, 0}},
        {"drag NaN", IE::MouseDrag{nan, 0.5, IE::MouseButton::left, 0}, std::nullopt},
        {"move infinite", IE::MouseMove{0.5, inf, 0}, std::nullopt},
        {"scroll clamped", IE::Scroll{2, 0.5, 25000, -25000, true, IE::ScrollPhase::began, IE::ScrollPhase::none, 3},
         IE::Scroll{1, 0.5, 10000, -10000, true, IE::ScrollPhase::began, IE::ScrollPhase::none, 3}},
        {"scroll NaN delta", IE::Scroll{0.5, 0.5, 0, nan, false, IE::ScrollPhase::none, IE::ScrollPhase::none, 0},
         std::nullopt},
        {"key unchanged", IE::KeyDown{36, 0x100000}, IE::KeyDown{36, 0x100000}},
        {"long text unchanged", IE::InsertText{longText}, IE::InsertText{longText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Compares optionals, so a dropped event and a wrongly altered one both fail here, with no
        // dereference of an empty result.
        EXPECT_EQ(c.in.sanitized(), c.out);
    }
}

// Callers have to handle an empty position, since key and text events have no place on the screen.
TEST(InputEventSanitizing, OnlyPointerCasesHaveAPosition)
{
    // x and y differ in both pointer events, so swapped coordinates would be noticed.
    EXPECT_EQ(
        IE(IE::Scroll{0.25, 0.5, 0, 0, false, IE::ScrollPhase::none, IE::ScrollPhase::none, 0}).normalizedPosition(),
        (std::pair{0.25, 0.5}));
    EXPECT_EQ(IE(IE::MouseDrag{0.1, 0.9, IE::MouseButton::left, 0}).normalizedPosition(), (std::pair{0.1, 0.9}));
    EXPECT_FALSE(IE(IE::KeyUp{1, 0}).normalizedPosition());
    EXPECT_FALSE(IE(IE::InsertText{"a"}).normalizedPosition());
}

} // namespace
