// The file-transfer channel's frames: exact text of every message, tables of good and bad frames,
// the chunk header's bytes, and the byte-size text.
#include "VornixCore/transfer/TossletMessage.h"

#include "VornixCore/json/JsonCoding.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace vornix::transfer;
using vornix::json::Json;

namespace {

// Reports text that does not parse as a test failure, then returns a default value so that the
// caller can carry on to its own checks.
Json parsed(const QByteArray& bytes)
{
    auto j = vornix::json::parse(bytes);
    EXPECT_TRUE(j.has_value()) << bytes.toStdString();
    return j.value_or(Json());
}

TEST(TossletWire, EveryMessageWritesFlatCompactJsonAndReadsBack)
{
    // The two files differ in their optional part: the first has a thumbnail, the second has none,
    // and the expected JSON then leaves the key out altogether instead of writing null.
    TossletMessage::Request offer{
        "6F9619FF-8B86-D011-B42D-00C04FC964FF",
        "Ada L\u00f6w",
        {{"a.png", 20000, "image/png", QString("/9j/4AAQ")}, {"notes.txt", 0, "text/plain", std::nullopt}}};
    const struct {
        TossletMessage message;
        const char* json; // keys sorted: the writer's order, which readers do not rely on
    } cases[] = {
        {TossletMessage::request(offer),
         "{\"files\":[{\"mimeType\":\"image/png\",\"name\":\"a.png\",\"size\":20000,\"thumbnail\":\"/9j/4AAQ\"},"
         "{\"mimeType\":\"text/"
         "plain\",\"name\":\"notes.txt\",\"size\":0}],\"id\":\"6F9619FF-8B86-D011-B42D-00C04FC964FF\","
         "\"senderName\":\"Ada L\xC3\xB6w\",\"type\":\"tosslet:request\"}"},
        {TossletMessage::accept("x"), R"({"id":"x","type":"tosslet:accept"})"},
        {TossletMessage::decline("x"), R"({"id":"x","type":"tosslet:decline"})"},
        {TossletMessage::cancel(""), R"({"id":"","type":"tosslet:cancel"})"},
        {TossletMessage::progress({"x", 2, 1048576, 5000000}),
         R"({"bytesSent":1048576,"bytesTotal":5000000,"fileIndex":2,"id":"x","type":"tosslet:progress"})"},
        {TossletMessage::complete({"x", 0}), R"({"fileIndex":0,"id":"x","type":"tosslet:complete"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto bytes = c.message.toJSON();
        ASSERT_TRUE(bytes);
        // Both texts are parsed first, so the comparison is between JSON values and not between
        // strings.
        EXPECT_EQ(parsed(*bytes), parsed(c.json));
        EXPECT_EQ(TossletMessage::fromJSON(*bytes), c.message);
        // Reading the literal as well as the writer's own output catches a writer and a reader
        // that agree with each other on a wrong format.
        EXPECT_EQ(TossletMessage::fromJSON(c.json), c.message);
        EXPECT_EQ(TossletMessage::fromJSON(*bytes)->transferId(), c.message.transferId());
    }
    // 20000 for the picture plus 0 for the empty text file.
    EXPECT_EQ(offer.totalSize(), 20000);
    EXPECT_EQ(TossletMessage::Request{}.totalSize(), 0);
    // A hostile sum saturates instead of wrapping negative.
    TossletMessage::Request huge{"x", "", {{"a", std::numeric_limits<std::int64_t>::max(), "", {}}, {"b", 5, "", {}}}};
    EXPECT_EQ(huge.totalSize(), std::numeric_limits<std::int64_t>::max());
    // Negative sizes (declined by the engine, but summed on the way) stop at the bottom of the range.
    constexpr std::int64_t lowest = -std::numeric_limits<std::int64_t>::max();
    // Here lowest is one above the smallest 64-bit value. The first two sizes together fall below
    // the range and stop at its minimum, then the third adds 7. The result shows that the limit
    // applies at each addition and not once to the final sum.
    TossletMessage::Request sunk{"x", "", {{"a", lowest, "", {}}, {"b", lowest, "", {}}, {"c", 7, "", {}}}};
    EXPECT_EQ(sunk.totalSize(), std::numeric_limits<std::int64_t>::min() + 7);
}

TEST(TossletWire, ReadersTakeAnyKeyOrderExtraKeysEscapesAndNullThumbnails)
{
    // In the first case the files key holds numbers, which would be wrong in a request, but an
    // accept does not look at it. 3.0 is taken as the integer 3, a null thumbnail counts as
    // absent, and an empty file list is a valid request at this level.
    const struct {
        const char* json;
        TossletMessage expected;
    } cases[] = {
        {R"({"id":"x","files":[1,2],"type":"tosslet:accept"})", TossletMessage::accept("x")},
        {R"({"type":"tosslet:cancel","id":"a\/b","extra":{"deep":[1]}})", TossletMessage::cancel("a/b")},
        {R"({"type":"tosslet:complete","id":"x","fileIndex":3.0})", TossletMessage::complete({"x", 3})},
        {R"({"type":"tosslet:request","id":"x","senderName":"","files":[{"name":"n","size":1,"mimeType":"","thumbnail":null}]})",
         TossletMessage::request({"x", "", {{"n", 1, "", std::nullopt}}})},
        {R"({"type":"tosslet:request","id":"x","senderName":"s","files":[]})", TossletMessage::request({"x", "s", {}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(TossletMessage::fromJSON(c.json), c.expected);
    }
}

TEST(TossletWire, MalformedFramesReadAsNothing)
{
    // The table goes from text that is no JSON object, through unknown or wrongly typed type
    // fields, to messages with a field missing or of the wrong kind. Numbers are not coerced: "0",
    // true and 1.5 are refused as a file index, and so is 9223372036854775808, one more than a
    // signed 64-bit integer can hold. One bad file entry refuses the whole request.
    const char* bad[] = {
        "",
        "not json",
        "[]",
        "\"tosslet:accept\"",
        R"({"id":"x"})",
        R"({"type":"tosslet:hello","id":"x"})",
        R"({"type":7,"id":"x"})",
        R"({"type":"TOSSLET:ACCEPT","id":"x"})",
        R"({"type":"tosslet:accept"})",
        R"({"type":"tosslet:accept","id":null})",
        R"({"type":"tosslet:accept","id":5})",
        R"({"type":"tosslet:progress","id":"x","fileIndex":0,"bytesSent":1})",
        R"({"type":"tosslet:complete","id":"x","fileIndex":"0"})",
        R"({"type":"tosslet:complete","id":"x","fileIndex":1.5})",
        R"({"type":"tosslet:complete","id":"x","fileIndex":9223372036854775808})",
        R"({"type":"tosslet:complete","id":"x","fileIndex":true})",
        R"({"type":"tosslet:request","id":"x","senderName":"s"})",
        R"({"type":"tosslet:request","id":"x","senderName":"s","files":{}})",
        R"({"type":"tosslet:request","id":"x","senderName":"s","files":[7]})",
        R"({"type":"tosslet:request","id":"x","senderName":"s","files":[{"name":"a","size":1}]})",
        R"({"type":"tosslet:request","id":"x","senderName":"s","files":[{"name":"a","size":"1","mimeType":""}]})",
        R"({"type":"tosslet:request","id":"x","senderName":"s","files":[{"name":"a","size":1,"mimeType":"","thumbnail":3}]})",
        R"({"type":"tosslet:request","id":"x","senderName":null,"files":[]})",
        "{\"type\":\"tosslet:cancel\",\"id\":\"\xff\xfe\"}", // not UTF-8
        R"({"type":"tosslet:cancel","id":"x"} trailing)",
    };
    for (const char* json : bad) {
        // A failure prints the frame itself, as the loop has no other label for its cases.
        EXPECT_FALSE(TossletMessage::fromJSON(json).has_value()) << json;
    }
}

TEST(TossletWire, OversizedAndDeeplyNestedFramesAreRefusedBeforeParsing)
{
    QByteArray padded = R"({"type":"tosslet:cancel","id":"x","pad":")";
    // The padding alone is as long as the limit, so the whole frame exceeds it whatever the
    // constant's value. The text is otherwise a well-formed cancel with an extra key, which leaves
    // its length as the only ground for refusal.
    padded += QByteArray(qsizetype(kMaxControlMessageBytes), 'a');
    padded += "\"}";
    EXPECT_FALSE(TossletMessage::fromJSON(padded).has_value());

    QByteArray deep = R"({"type":"tosslet:cancel","id":"x","pad":)";
    // The brackets are balanced and the key is one that readers ignore, so the depth of 100 arrays
    // is the only thing wrong with this frame.
    deep += QByteArray(100, '[') + QByteArray(100, ']') + "}";
    EXPECT_FALSE(TossletMessage::fromJSON(deep).has_value());
    // Just inside both limits still reads.
    QByteArray fits = R"({"type":"tosslet:cancel","id":"x","pad":[[[[1]]]]})";
    EXPECT_EQ(TossletMessage::fromJSON(fits), TossletMessage::cancel("x"));
}

TEST(TossletWire, ChunkHeaderIsTwoBigEndianWordsAndReadsOnlyTheFirstEightBytes)
{
    // The four bytes of the first word all differ, so a swapped byte order would show. The hash
    // comes first, then the file index.
    const TossletChunkHeader h(0x01020304u, 1u);
    EXPECT_EQ(h.toData(), QByteArray::fromHex("0102030400000001"));
    EXPECT_FALSE(TossletChunkHeader::fromData(QByteArray(7, '\0')).has_value());
    // A refused header carries a reason that names the actual length, so the text is checked for
    // an empty chunk, a single byte and one byte too few.
    for (const int length : {0, 1, 7}) {
        const auto header = TossletChunkHeader::fromData(QByteArray(length, '\x01'));
        // The refusal may be read only when there is no header, so a header that was wrongly
        // accepted ends the test here.
        ASSERT_FALSE(header) << length;
        EXPECT_EQ(header.refusal().reason,
                  "chunk of " + std::to_string(length) + " bytes, shorter than its 8-byte header");
    }
    EXPECT_EQ(TossletChunkHeader::fromData(QByteArray::fromHex("0102030400000001")), h);
    // The twelve bytes after the header stand for file content; they neither change the result nor
    // cause a refusal.
    EXPECT_EQ(TossletChunkHeader::fromData(QByteArray::fromHex("0102030400000001") + QByteArray(12, 'x')), h);
    // With all bits set, both words must come back as the largest unsigned values; a signed step
    // on the way could alter them.
    EXPECT_EQ(TossletChunkHeader::fromData(QByteArray::fromHex("ffffffffffffffff")),
              TossletChunkHeader(0xffffffffu, 0xffffffffu));

    // FNV-1a 32 reference values; the empty id hashes to the offset basis.
    EXPECT_EQ(TossletChunkHeader::fnv1a(QString()), 0x811c9dc5u);
    EXPECT_EQ(TossletChunkHeader::fnv1a(QString("a")), 0xe40c292cu);
    EXPECT_EQ(TossletChunkHeader::fnv1a(QString("foobar")), 0xbf9cf968u);
    const QString id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    // Building a header from an id and a file index must store the same hash as hashing the id's
    // UTF-8 bytes directly, because the receiver sees only the hash in a chunk.
    EXPECT_EQ(TossletChunkHeader(id, 9).transferIdHash, TossletChunkHeader::fnv1a(id.toUtf8()));
    // Non-ASCII ids hash their UTF-8 bytes.
    EXPECT_EQ(TossletChunkHeader::fnv1a(QString("\u00e9")), TossletChunkHeader::fnv1a(QByteArray("\xC3\xA9")));
}

TEST(TossletWire, HumanReadableSizes)
{
    // The unit is chosen before rounding, so 1048575 bytes, or 1023.999 KB, print as 1024.0 KB and
    // not as 1.0 MB. GB is the largest unit: 5 * 2^40 bytes come out as 5120.0 GB. Counts below
    // 1024, negative ones included, are printed as plain bytes without a decimal.
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {
        {-5, "-5 B"},           {0, "0 B"},
        {1023, "1023 B"},       {1024, "1.0 KB"},
        {1536, "1.5 KB"},       {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},    {104857600, "100.0 MB"},
        {1073741824, "1.0 GB"}, {5LL << 40, "5120.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(humanReadableSize(c.bytes), QString(c.text)) << c.bytes;
    }
}

} // namespace
