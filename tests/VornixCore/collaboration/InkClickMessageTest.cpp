// The ink and click messages: exact text written, strict reading, every refusal, screen tags and
// the 2001-based wall time.
#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/collaboration/ClickMessage.h"
#include "VornixCore/collaboration/InkMessage.h"

#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vornix::collaboration;
using vornix::platform::ManualClock;

namespace {

// Holds ink and click messages to their wire text and wall time. Messages are written and compared
// byte for byte, read back, then tried with small faults that must be refused. Writing can fail
// too: toJSON gives nothing for a number that JSON cannot carry, so its result is checked before
// use. Click times come from a manual clock, which makes the exact text repeatable, and
// absoluteTime is checked on its own against two known dates.
const InkColor kRed = InkColor::red();

TEST(InkMessageWire, EveryKindIsWrittenExactlyAndReadBack)
{
    // Whole numbers held as doubles keep their decimal point, so a time of 2 is written as 2.0.
    // "laser" and "straightLine" are written even when false, although the reader can do without
    // them. An absent "screen", "targetId" or "p" leaves its key out; "p" is decided point by
    // point, as the two points of S1 show.
    const struct {
        InkMessage message;
        const char* json;
    } cases[] = {
        {InkBegin{"ink_begin", "S1", InkColor::blue(), 0.003, false, false, false, 788918400.25, std::nullopt},
         R"({"type":"ink_begin","id":"S1","color":{"r":0.0,"g":0.48,"b":1.0,"a":1.0},"width":0.003,"pinned":false,"laser":false,"straightLine":false,"ts":788918400.25})"},
        {InkBegin{"ink_begin", "S2", kRed, 0.01, true, true, true, 1.5, QString("host-1")},
         R"({"type":"ink_begin","id":"S2","color":{"r":1.0,"g":0.23,"b":0.19,"a":1.0},"width":0.01,"pinned":true,"laser":true,"straightLine":true,"ts":1.5,"screen":"host-1"})"},
        {InkPoints{"ink_points", "S1", {{0.5, 0.25, 0.0, std::nullopt}, {1.0, 0.0, 0.125, 0.75}}, 2.0, std::nullopt},
         R"({"type":"ink_points","id":"S1","points":[{"x":0.5,"y":0.25,"t":0.0},{"x":1.0,"y":0.0,"t":0.125,"p":0.75}],"ts":2.0})"},
        {InkPoints{"ink_points", "S1", {}, 2.0, QString("")},
         R"({"type":"ink_points","id":"S1","points":[],"ts":2.0,"screen":""})"},
        {InkEnd{"ink_end", "S1", 3.0, QString("u")}, R"({"type":"ink_end","id":"S1","ts":3.0,"screen":"u"})"},
        {InkUndo{"ink_undo", std::nullopt, 4.0, std::nullopt}, R"({"type":"ink_undo","ts":4.0})"},
        {InkUndo{"ink_undo", QString("S1"), 4.0, std::nullopt}, R"({"type":"ink_undo","targetId":"S1","ts":4.0})"},
        {InkClear{"ink_clear", 5.0, QString("h\u00e9")},
         "{\"type\":\"ink_clear\",\"ts\":5.0,\"screen\":\"h\xC3\xA9\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto written = c.message.toJSON();
        // Stops before the dereference below if the writer gave nothing.
        ASSERT_TRUE(written);
        EXPECT_EQ(*written, QByteArray(c.json));
        const auto decoded = InkMessage::fromJSON(*written);
        EXPECT_EQ(decoded, c.message) << (decoded ? std::string() : decoded.refusal().reason);
    }
}

TEST(InkMessageWire, ReadingDefaultsAndLeniencies)
{
    // Absent laser and straightLine read as false; integer literals read as doubles; unknown
    // members and a null optional are ignored.
    const auto begin = InkMessage::fromJSON(
        R"({"type":"ink_begin","id":"A","color":{"r":1,"g":0,"b":0,"a":1},"width":1,"pinned":true,"ts":7,"extra":[1],"screen":null})");
    ASSERT_TRUE(begin);
    // std::get throws when the message is of another kind, so this line also checks that the type
    // text chose InkBegin.
    const auto& b = std::get<InkBegin>(begin->value);
    EXPECT_FALSE(b.laser);
    EXPECT_FALSE(b.straightLine);
    EXPECT_TRUE(b.pinned);
    EXPECT_EQ(b.color, (InkColor{1, 0, 0, 1}));
    EXPECT_EQ(b.ts, 7.0);
    EXPECT_FALSE(b.screen);

    // An undo without target and a point without "p" stay without them when written again.
    for (const char* json : {R"({"type":"ink_undo","ts":1.0})",
                             R"({"type":"ink_points","id":"A","points":[{"x":0.5,"y":0.5,"t":0.0}],"ts":1.0})"}) {
        // Reading and writing again must give the same bytes, which shows that an absent member is
        // not filled with a default. The literals already use the writer's number form: with
        // "ts":1 the text would come back as 1.0 and differ.
        const auto m = InkMessage::fromJSON(json);
        ASSERT_TRUE(m) << json;
        EXPECT_EQ(m->toJSON(), QByteArray(json));
    }
}

TEST(InkMessageWire, RefusesWhatIsNotExactlyAnInkMessage)
{
    // Optional members may be missing but not of another kind: a begin without "laser" is accepted
    // in the test above, while "laser":"yes" is refused here. "pinned" has no default, so leaving
    // it out refuses the frame, and the number 0 does not count as false. 1e999 is refused because
    // it lies beyond the largest double, about 1.8e308.
    const struct {
        const char* json;
        const char* error; // a fragment of the reader's description, when it gets that far
    } cases[] = {
        {R"({"type":"Ink_Begin","id":"A","ts":1})", "Unknown ink type: Ink_Begin"},
        {R"({"type":"ink_stroke","ts":1})", "Unknown ink type: ink_stroke"},
        {R"({"type":"","ts":1})", "Unknown ink type: "},
        {R"({"ts":1})", "type"},
        {R"({"type":3,"ts":1})", "string"},
        {R"({"type":"ink_begin","id":"A","color":{"r":1,"g":0,"b":0,"a":1},"width":1,"ts":7})", "pinned"},
        {R"({"type":"ink_begin","id":"A","color":{"r":1,"g":0,"b":0},"width":1,"pinned":false,"ts":7})", "\"a\""},
        {R"({"type":"ink_begin","id":"A","color":[1,0,0,1],"width":1,"pinned":false,"ts":7})", "object"},
        {R"({"type":"ink_begin","id":"A","color":{"r":1,"g":0,"b":0,"a":1},"width":1,"pinned":0,"ts":7})", "boolean"},
        {R"({"type":"ink_begin","id":"A","color":{"r":1,"g":0,"b":0,"a":1},"width":"1","pinned":false,"ts":7})",
         "number"},
        {R"({"type":"ink_begin","id":"A","color":{"r":1,"g":0,"b":0,"a":1},"width":1,"pinned":false,"laser":"yes","ts":7})",
         "boolean"},
        {R"({"type":"ink_points","id":"A","points":{},"ts":1})", "array"},
        {R"({"type":"ink_points","id":"A","points":[{"x":0.5,"t":0}],"ts":1})", "\"y\""},
        {R"({"type":"ink_points","id":"A","points":[{"x":0.5,"y":0.5,"t":0,"p":"hard"}],"ts":1})", "number"},
        {R"({"type":"ink_points","id":"A","points":[[0.5,0.5,0]],"ts":1})", "object"},
        {R"({"type":"ink_points","id":"A","points":[{"x":1e999,"y":0.5,"t":0}],"ts":1})", ""},
        {R"({"type":"ink_end","ts":1})", "id"},
        {R"({"type":"ink_end","id":7,"ts":1})", "string"},
        {R"({"type":"ink_undo","targetId":7,"ts":1})", "string"},
        {R"({"type":"ink_clear"})", "ts"},
        {R"({"type":"ink_clear","ts":1,"screen":5})", "string"},
        {R"([{"type":"ink_clear","ts":1}])", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto decoded = InkMessage::fromJSON(c.json);
        EXPECT_FALSE(decoded);
        const QString error = decoded ? QString() : QString::fromStdString(decoded.refusal().reason);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.error))) << error.toStdString();
    }
    // A frame past the channel's size limit is refused before parsing.
    QByteArray huge = R"({"type":"ink_points","id":"A","points":[)";
    // Each pass adds one point of 24 bytes to the 40 bytes of the opening, so the loop ends after
    // 12499 points at 300016 bytes. The bound has to stay above the frame limit for the check to
    // mean anything.
    while (huge.size() < 300000) {
        huge += R"({"x":0.5,"y":0.5,"t":0},)";
    }
    // The last point has no trailing comma and the brackets are closed, so the text is valid JSON
    // and its size is the only ground for refusal.
    huge += R"({"x":0.5,"y":0.5,"t":0}],"ts":1})";
    EXPECT_FALSE(InkMessage::fromJSON(huge));
}

TEST(InkMessageWire, WithScreenRetagsAndKeepsEverythingElse)
{
    const InkMessage tagged = InkEnd{"ink_end", "S", 12.5, QString("old")};
    // The original is const, so the new tag has to arrive in a separate message.
    const InkMessage retagged = tagged.withScreen("new");
    EXPECT_EQ(retagged.screen(), QString("new"));
    // Comparing the whole InkEnd shows that kind, id and time survived and only the screen
    // changed.
    EXPECT_EQ(std::get<InkEnd>(retagged.value), (InkEnd{"ink_end", "S", 12.5, QString("new")}));
    const InkMessage untagged = InkClear{"ink_clear", 1.0, std::nullopt};
    EXPECT_FALSE(untagged.screen());
    EXPECT_EQ(untagged.withScreen("").screen(), QString(""));
}

// JSON has no notation for NaN or infinity, so one such number makes toJSON return nothing instead
// of a partial message.
TEST(InkMessageWire, NonFiniteNumbersAreNotWritten)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The three cases put the number at different depths: a top-level time, the optional "p" of a
    // point, and a component of the nested colour.
    EXPECT_FALSE(InkMessage(InkClear{"ink_clear", nan, std::nullopt}).toJSON());
    EXPECT_FALSE(InkMessage(InkPoints{"ink_points", "S", {{0, 0, 0, inf}}, 1, std::nullopt}).toJSON());
    EXPECT_FALSE(InkMessage(InkBegin{"ink_begin", "S", {nan, 0, 0, 1}, 0.003, false, false, false, 1, {}}).toJSON());
}

TEST(InkColorPresets, TwelveInPickerOrder)
{
    const auto& presets = InkColor::allPresets();
    // A shorter list would make the indexing below read out of range, hence the stop.
    ASSERT_EQ(presets.size(), 12u);
    EXPECT_EQ(presets.front(), (InkColor{0.1, 0.1, 0.1, 1.0}));
    EXPECT_EQ(presets.back(), (InkColor{1.0, 0.18, 0.33, 1.0}));
    // Index 8 is the ninth entry and has the same components that InkColor::blue() is written with
    // in the first test. With the two ends it pins the order, not just the number of presets.
    EXPECT_EQ(presets[8], (InkColor{0.0, 0.48, 1.0, 1.0}));
}

TEST(AbsoluteTime, CountsFromTheStartOf2001)
{
    ManualClock clock(QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_DOUBLE_EQ(absoluteTime(clock), 0.0);
    clock.setWallTime(QDateTime(QDate(2026, 1, 1), QTime(0, 0, 1, 500), Qt::UTC));
    // 1767225600 is the Unix time of 2026-01-01 00:00 UTC, and the clock stands 1.5 s later.
    // Taking off 978307200, the Unix time of 2001-01-01, leaves 788918401.5.
    EXPECT_DOUBLE_EQ(absoluteTime(clock), 1767225601.5 - 978307200.0);
}

TEST(ClickMessageWire, WrittenExactlyAndReadBack)
{
    // Two seconds past the start of 2001, which is where the "ts":2.0 in the expected texts comes
    // from.
    ManualClock clock(QDateTime(QDate(2001, 1, 1), QTime(0, 0, 2), Qt::UTC));
    // make() supplies the type text and takes the time from the clock; the caller gives the rest.
    const auto plain = ClickMessage::make(ClickMessage::Kind::left, 0.25, 0.5, std::nullopt, clock);
    EXPECT_EQ(plain.toJSON(), QByteArray(R"({"type":"click","kind":"left","x":0.25,"y":0.5,"ts":2.0})"));
    // Outside 0..1 is carried as it is.
    const auto tagged = ClickMessage::make(ClickMessage::Kind::right, -0.5, 1.5, QString("host"), clock);
    const auto written = tagged.toJSON();
    EXPECT_EQ(written, QByteArray(R"({"type":"click","kind":"right","x":-0.5,"y":1.5,"ts":2.0,"screen":"host"})"));
    EXPECT_EQ(ClickMessage::fromJSON(*written), tagged);
    // Built member by member to place a NaN in x; as with ink, nothing is written.
    EXPECT_FALSE((ClickMessage{"click", ClickMessage::Kind::left, std::nan(""), 0, 0, {}}).toJSON());
}

TEST(ClickMessageWire, ReadsStrictlyButIgnoresTheTypeText)
{
    // "type" must be present and a string, but its text is not compared: "tap" passes, while 1 or
    // a missing key does not. "kind" is compared exactly, so "Left" and "middle" are refused. A
    // null "screen" counts as absent, whereas 42 refuses the frame.
    const struct {
        const char* json;
        bool decodes;
    } cases[] = {
        {R"({"type":"tap","kind":"left","x":0,"y":1,"ts":3})", true},
        {R"({"type":"click","kind":"right","x":0.5,"y":0.5,"ts":3,"screen":null,"other":1})", true},
        {R"({"type":"click","kind":"Left","x":0.5,"y":0.5,"ts":3})", false},
        {R"({"type":"click","kind":"middle","x":0.5,"y":0.5,"ts":3})", false},
        {R"({"type":"click","kind":"left","x":"0.5","y":0.5,"ts":3})", false},
        {R"({"type":"click","kind":"left","y":0.5,"ts":3})", false},
        {R"({"type":"click","kind":"left","x":0.5,"y":0.5})", false},
        {R"({"kind":"left","x":0.5,"y":0.5,"ts":3})", false},
        {R"({"type":1,"kind":"left","x":0.5,"y":0.5,"ts":3})", false},
        {R"({"type":"click","kind":"left","x":0.5,"y":0.5,"ts":3,"screen":42})", false},
        {R"("click")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClickMessage::fromJSON(c.json).has_value(), c.decodes) << c.json;
    }
    // The same text as the table's first row. The reader must keep "tap" as it came and not
    // replace it with "click".
    const auto legacy = ClickMessage::fromJSON(R"({"type":"tap","kind":"left","x":0,"y":1,"ts":3})");
    EXPECT_EQ(legacy->type, QString("tap"));
    EXPECT_FALSE(legacy->screen);
}

} // namespace
