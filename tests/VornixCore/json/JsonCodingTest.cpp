/*
 * Pins down the JSON layer from both ends: what the printers write, what the parser refuses before
 * it builds a value, how dates and numbers convert, and how a failure names the member at fault.
 * Printers and typed reads throw a CodingError with a kind and a path, which catchCodingError
 * hands to the test, while parse() returns either a value or a refusal. Round trips tie the halves
 * together, with written text and dates read back and compared. The tests share no state, so each
 * can run alone.
 */
#include "VornixCore/json/JsonCoding.h"

#include "support/HostileJson.h"
#include "support/JsonTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace vornix::json;

using vornix::test::catchCodingError;
using vornix::test::nestedJson;

TEST(JsonPrinter, PrettyFormSortsKeysAndPutsABlankBeforeTheColon)
{
    // Keys come in as b, a, c, d, e and have to leave in order, at the inner level too, where z
    // stands before y. Empty containers stay on one line as {} and [], and é is written as itself,
    // not as an escape.
    Json doc = Json::parse(R"({"b":[1,2.5,"x"],"a":{"z":true,"y":null},"c":{},"d":[],"e":"é\"\n"})");
    const std::string expected = "{\n"
                                 "  \"a\" : {\n"
                                 "    \"y\" : null,\n"
                                 "    \"z\" : true\n"
                                 "  },\n"
                                 "  \"b\" : [\n"
                                 "    1,\n"
                                 "    2.5,\n"
                                 "    \"x\"\n"
                                 "  ],\n"
                                 "  \"c\" : {},\n"
                                 "  \"d\" : [],\n"
                                 "  \"e\" : \"é\\\"\\n\"\n"
                                 "}";
    EXPECT_EQ(pretty(doc), expected);
    EXPECT_EQ(compact(doc), R"({"a":{"y":null,"z":true},"b":[1,2.5,"x"],"c":{},"d":[],"e":"é\"\n"})");
    // Both forms read back to the same value.
    EXPECT_EQ(*parse(prettyBytes(doc)), doc);
    EXPECT_EQ(*parse(compactBytes(doc)), doc);
}

TEST(JsonPrinter, NonFiniteNumbersFailWithTheirPath)
{
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double v : bad) {
        // The empty object takes index 0, so the bad number sits in events[1] and a printer that
        // lost count would report the wrong path.
        Json doc = {{"events", Json::array({Json::object(), Json{{"data", {{"fps", v}}}}})}};
        for (auto print : {&pretty, &compact}) {
            auto err = catchCodingError([&] { (void)print(doc); });
            EXPECT_EQ(err.kind(), CodingError::Kind::invalidValue);
            EXPECT_EQ(err.path(), "events[1].data.fps");
        }
        EXPECT_EQ(catchCodingError([&] { (void)finiteNumber(v, "x.y"); }).path(), "x.y");
    }
}

// A value far deeper than any stack allows: built top-down so the test itself never recurses.
Json deepArray(int depth, Json innermost)
{
    // The root is the first level, so the loop adds depth - 1 more: depth 3 gives three nested
    // arrays around innermost. The pointer to back() stays valid because nothing more is added to
    // an array once the loop has moved into it.
    Json root = Json::array();
    Json* level = &root;
    for (int i = 1; i < depth; ++i) {
        level->push_back(Json::array());
        level = &level->back();
    }
    level->push_back(std::move(innermost));
    return root;
}

TEST(JsonPrinter, WritersWalkAnyDepthAndBuildThePathOnlyForTheError)
{
    // Recursing writers overflow the stack here, and a path string per level needs tens of
    // gigabytes to report the NaN at the bottom.
    constexpr int depth = 200000;
    const Json deep = deepArray(depth, 1);
    const std::string text = compact(deep);
    EXPECT_EQ(text, std::string(depth, '[') + "1" + std::string(depth, ']'));

    const Json bad = deepArray(depth, std::nan(""));
    // Each array has one element, so the path is "[0]" once per level: 600,000 characters for
    // 200,000 levels.
    std::string expectedPath;
    for (int i = 0; i < depth; ++i) {
        expectedPath += "[0]";
    }
    EXPECT_EQ(catchCodingError([&] { (void)compact(bad); }).path(), expectedPath);

    // Pretty output grows with the square of the depth by its indentation alone: a smaller one.
    const Json nested = deepArray(3, Json{{"b", Json::array({2, Json::object()})}, {"a", true}});
    EXPECT_EQ(pretty(nested),
              "[\n  [\n    [\n      {\n        \"a\" : true,\n        \"b\" : [\n          2,\n          {}\n"
              "        ]\n      }\n    ]\n  ]\n]");
    // The reader refuses depth 100 by default, so it gets a limit of its own, set to exactly the
    // 2000 levels written.
    EXPECT_EQ(*parse(prettyBytes(deepArray(2000, "x")), Limits{maxDocumentBytes, 2000}), deepArray(2000, "x"));
}

TEST(JsonParse, SyntaxErrorsGiveNothing)
{
    EXPECT_FALSE(parse(QByteArray("{\"a\":")).has_value());
    EXPECT_FALSE(parse(QByteArray("")).has_value());
    // A complete value followed by anything but blanks is refused; the line below shows that
    // blanks around it are fine.
    EXPECT_FALSE(parse(QByteArray("[1] trailing")).has_value());
    ASSERT_TRUE(parse(QByteArray(" [1] ")).has_value());
}

// The depth is judged before the syntax: 100 opening brackets with no closing one are too deep,
// while "[[1]" stays within the limit and is refused as not JSON.
TEST(JsonParse, NestingAndSizeLimitsRefuseBeforeAnyValueIsBuilt)
{
    struct Case {
        const char* name;
        std::string text;
        Limits limits;
        Refusal expected;
    };
    // 1000 letters and two quotes make 1002 bytes: a limit of 1001 refuses them and 1002 lets them
    // in, so the limit itself is still allowed.
    const std::string bigString = "\"" + std::string(1000, 'x') + "\"";
    const Case cases[] = {
        {"arrays at the limit", nestedJson(maxDepth), {}, Refusal::none},
        {"objects at the limit", nestedJson(maxDepth, true), {}, Refusal::none},
        {"arrays one past", nestedJson(maxDepth + 1), {}, Refusal::tooDeep},
        {"objects one past", nestedJson(maxDepth + 1, true), {}, Refusal::tooDeep},
        {"the crash depth", nestedJson(vornix::test::crashDepth), {}, Refusal::tooDeep},
        {"a deep member beside others", R"({"type":"offer","x":)" + nestedJson(100) + "}", {}, Refusal::tooDeep},
        // Brackets inside strings, escaped quotes included, are text, not nesting.
        {"brackets in strings", "[\"" + std::string(200, '[') + "\\\"{{{\"]", {}, Refusal::none},
        {"deep and unbalanced", std::string(100, '['), {}, Refusal::tooDeep},
        {"shallow but broken", "[[1]", {}, Refusal::notJson},
        {"a byte over the size", bigString, {bigString.size() - 1, maxDepth}, Refusal::tooLarge},
        {"exactly the size", bigString, {bigString.size(), maxDepth}, Refusal::none},
        {"a smaller depth limit", nestedJson(3), {1024, 2}, Refusal::tooDeep},
    };
    for (const Case& c : cases) {
        const auto value = parse(QByteArray::fromStdString(c.text), c.limits);
        EXPECT_EQ(value ? Refusal::none : value.refusal().limit, c.expected) << c.name;
        EXPECT_EQ(value.has_value(), c.expected == Refusal::none) << c.name;
    }
    // The plain parse applies the same default limits.
    EXPECT_FALSE(parse(nestedJson(maxDepth + 1)).has_value());
    EXPECT_TRUE(parse(nestedJson(maxDepth)).has_value());
}

TEST(JsonDates, WriteWholeSecondsInUtcAndReadStrictly)
{
    // The offset is 3600 seconds, so 12:34:56.789 here is 11:34:56 in UTC, and the .789 is
    // dropped, not rounded.
    const QDateTime local(QDate(2026, 3, 1), QTime(12, 34, 56, 789), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(formatDate(local), "2026-03-01T11:34:56Z");
    EXPECT_EQ(*parseDate("2026-03-01T11:34:56Z"), wholeSeconds(local));
    EXPECT_EQ(wholeSeconds(local).time().msec(), 0);
    EXPECT_EQ(*parseDate("2026-03-01T12:34:56+01:00"), *parseDate("2026-03-01T11:34:56Z"));
    // 10:04:56 at an offset of -01:30 is 11:34:56 in UTC: a negative offset is added on the way
    // there.
    EXPECT_EQ(*parseDate("2026-03-01T10:04:56-01:30"), *parseDate("2026-03-01T11:34:56Z"));
    // Before the epoch the fraction is dropped toward the earlier second as well.
    EXPECT_EQ(formatDate(QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC)), "1969-12-31T23:59:59Z");

    for (const char* bad : {"2026-03-01T11:34:56.123Z", "2026-03-01 11:34:56Z", "2026-03-01t11:34:56z",
                            "2026-03-01T11:34:56", "2026-02-30T11:34:56Z", "2026-03-01T24:00:00Z", "26-03-01T11:34:56Z",
                            " 2026-03-01T11:34:56Z", "2026-03-01T11:34:56+0100", ""}) {
        EXPECT_FALSE(parseDate(bad).has_value()) << bad;
    }
    // The value has the right JSON kind, text, but isn't a date, hence dataCorrupted and not
    // typeMismatch.
    auto err = catchCodingError([] { (void)read<QDateTime>(Json("yesterday"), "metadata.startDate"); });
    EXPECT_EQ(err.kind(), CodingError::Kind::dataCorrupted);
    EXPECT_EQ(err.path(), "metadata.startDate");
}

TEST(JsonDates, EveryDateReadIsWrittenBackReadably)
{
    // The ends of years 1-9999 round trip exactly.
    for (const char* edge : {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59Z", "0001-01-01T00:00:00-00:00",
                             "0001-01-01T00:30:00+00:30", "9999-12-31T22:59:59-01:00"}) {
        const auto date = parseDate(edge);
        ASSERT_TRUE(date.has_value()) << edge;
        // Compares after a second reading, so a date that is written differently from its source,
        // such as one with an offset, still counts as kept.
        EXPECT_EQ(parseDate(formatDate(*date)), date) << edge;
    }
    EXPECT_EQ(formatDate(*parseDate("9999-12-31T22:59:59-01:00")), "9999-12-31T23:59:59Z");
    // An offset that carries the date past either end is refused rather than read as a date the
    // writer would write as "-0001-..." or "10000-...".
    for (const char* beyond : {"0001-01-01T00:00:00+00:01", "0001-01-01T00:59:59+01:00", "9999-12-31T23:59:59-00:01",
                               "9999-12-31T23:00:00-01:00", "0001-01-01T00:00:00+23:59"}) {
        // In UTC the first of these is 23:59 on the day before year 1 begins, and 23:00 on the
        // last day of 9999 at -01:00 is the first midnight of year 10000.
        EXPECT_FALSE(parseDate(beyond).has_value()) << beyond;
    }
}

// It is the value that decides, not the spelling: 2.0 and 1e3 read as integers, 2.5 doesn't. The
// long numbers sit at the edges of the types: 4294967296 is one too many for uint32_t and
// 9223372036854775808 for int64_t, though a double still takes both.
TEST(JsonReads, IntegersBooleansAndNumbersStayApart)
{
    struct Case {
        const char* json;
        bool int64Ok;
        bool uint32Ok;
        bool doubleOk;
        bool boolOk;
    };
    const Case cases[] = {
        {"7", true, true, true, false},
        {"-7", true, false, true, false},
        {"2.0", true, true, true, false},
        {"1e3", true, true, true, false},
        {"2.5", false, false, true, false},
        {"4294967295", true, true, true, false},
        {"4294967296", true, false, true, false},
        {"9223372036854775807", true, false, true, false},
        {"9223372036854775808", false, false, true, false},
        {"-9223372036854775808", true, false, true, false},
        {"1e19", false, false, true, false},
        {"true", false, false, false, true},
        {"false", false, false, false, true},
        {"\"3\"", false, false, false, false},
        {"[]", false, false, false, false},
    };
    for (const Case& c : cases) {
        const Json v = Json::parse(c.json);
        auto ok = [&](auto fn) {
            try {
                fn();
                return true;
            } catch (const CodingError&) {
                return false;
            }
        };
        EXPECT_EQ(ok([&] { (void)read<int64_t>(v, "n"); }), c.int64Ok) << c.json;
        EXPECT_EQ(ok([&] { (void)read<uint32_t>(v, "n"); }), c.uint32Ok) << c.json;
        EXPECT_EQ(ok([&] { (void)read<double>(v, "n"); }), c.doubleOk) << c.json;
        EXPECT_EQ(ok([&] { (void)read<bool>(v, "n"); }), c.boolOk) << c.json;
    }
    // The table shows only whether a read succeeds; these check that the edge values arrive
    // unchanged.
    EXPECT_EQ(read<uint32_t>(Json::parse("4294967295"), ""), 4294967295u);
    EXPECT_EQ(read<int64_t>(Json::parse("-9223372036854775808"), ""), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(read<double>(Json::parse("3"), ""), 3.0);
}

TEST(JsonReads, ObjectReaderReportsPathsAndKinds)
{
    const Json doc = Json::parse(R"({"a":{"n":null,"s":"x","l":["p",1],"m":{"k":1.5,"j":2}}})");
    const ObjectReader root(doc, "");
    // The reader for a remembers where it came from, so its errors read "a.missing" and not
    // "missing".
    const ObjectReader a = root.object("a");
    EXPECT_EQ(a.required<QString>("s"), QStringLiteral("x"));
    // optional() treats null and a missing key alike, but a value of the wrong type still throws,
    // as the table below shows. required() tells the two apart as valueNotFound and keyNotFound.
    EXPECT_FALSE(a.optional<QString>("n").has_value());
    EXPECT_FALSE(a.optional<QString>("missing").has_value());
    EXPECT_EQ((a.required<std::map<QString, double>>("m")),
              (std::map<QString, double>{{QStringLiteral("j"), 2.0}, {QStringLiteral("k"), 1.5}}));

    struct Expect {
        std::function<void()> fn;
        CodingError::Kind kind;
        std::string path;
    };
    const Expect expects[] = {
        {[&] { (void)a.required<QString>("missing"); }, CodingError::Kind::keyNotFound, "a.missing"},
        {[&] { (void)a.required<QString>("n"); }, CodingError::Kind::valueNotFound, "a.n"},
        {[&] { (void)a.required<int64_t>("s"); }, CodingError::Kind::typeMismatch, "a.s"},
        {[&] { (void)a.optional<bool>("s"); }, CodingError::Kind::typeMismatch, "a.s"},
        {[&] { (void)a.required<QStringList>("l"); }, CodingError::Kind::typeMismatch, "a.l[1]"},
        {[&] { (void)ObjectReader(doc["a"]["s"], "a.s"); }, CodingError::Kind::typeMismatch, "a.s"},
    };
    for (const Expect& e : expects) {
        auto err = catchCodingError(e.fn);
        EXPECT_EQ(err.kind(), e.kind) << e.path;
        EXPECT_EQ(err.path(), e.path);
    }
    // Lenient reads turn every failure into "absent".
    EXPECT_FALSE(a.lenient<int64_t>("s").has_value());
    EXPECT_EQ(a.lenient<QString>("s"), QStringLiteral("x"));
    // An array has no members to look up, and the lenient read answers with nothing instead of
    // throwing.
    EXPECT_FALSE(lenientMember<QString>(Json::array(), "s").has_value());
    EXPECT_EQ(lenientMember<int64_t>(Json::parse(R"({"id":42})"), "id"), 42);
}

TEST(JsonWrites, QStringsAndListsWriteAsStrings)
{
    Json doc;
    doc["name"] = QStringLiteral("Zoë");
    // A null QString is written as an empty string, not as null.
    doc["list"] = toJson(QStringList{QStringLiteral("a"), QString()});
    EXPECT_EQ(compact(doc), "{\"list\":[\"a\",\"\"],\"name\":\"Zoë\"}");
}
