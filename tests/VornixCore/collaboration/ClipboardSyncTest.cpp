// The clipboard channel's envelopes and the exchange's reading, writing and rules, over a
// clipboard held in memory.
#include "VornixCore/collaboration/ClipboardSync.h"

#include "Platform/Clipboard.h"
#include "support/HostileJson.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/MemoryClipboard.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QImage>
#include <QMap>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace vornix::collaboration;
using vornix::callflow::IncomingControl;
using vornix::test::logged;
using vornix::test::MemoryClipboard;

namespace {

// QBuffer writes straight into the local array, so png holds the whole file once save returns.
QByteArray pngOf(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QImage smallImage()
{
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 255));
    // The single odd pixel makes the comparison notice moved pixels, not just a wrong fill colour.
    image.setPixelColor(1, 1, QColor(200, 100, 50, 255));
    return image;
}

// Bitwise CRC-32 as PNG chunks use it: the register starts as all ones, takes in the low bit first
// and is complemented at the end.
uint32_t crc32(const QByteArray& bytes)
{
    uint32_t crc = 0xffffffffu;
    for (const char ch : bytes) {
        crc ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) {
            // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
            // polynomial is mixed in only for a set bit, without a branch.
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A PNG whose header claims width x height pixels (its data is never reached).
QByteArray pngClaiming(uint32_t width, uint32_t height)
{
    // PNG stores numbers with the highest byte first: 20000 is 0x4e20 and becomes 00 00 4e 20.
    auto be32 = [](uint32_t v) {
        QByteArray b(4, '\0');
        for (int i = 0; i < 4; ++i) {
            b[i] = char((v >> (24 - 8 * i)) & 0xff);
        }
        return b;
    };
    // The length counts the body alone, while the checksum covers type and body. A correct
    // checksum matters here: the picture should be refused for its size, not for a damaged header.
    auto chunk = [&](const QByteArray& type, const QByteArray& body) {
        return be32(uint32_t(body.size())) + type + body + be32(crc32(type + body));
    };
    // The explicit length 5 is needed because the literal contains zero bytes, at which a plain C
    // string would end. With the two sizes it makes the 13 bytes of an IHDR body.
    const QByteArray ihdr = be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", QByteArray(16, '\0'))
           + chunk("IEND", {});
}

TEST(ClipboardEnvelope, WireFormsRoundTrip)
{
    const struct {
        ClipboardEnvelope envelope;
        const char* json;
    } cases[] = {
        {ClipboardMessage{QStringLiteral("hi"), std::nullopt, std::nullopt}, R"({"content":{"_0":{"text":"hi"}}})"},
        {ClipboardMessage{QStringLiteral(""), QStringLiteral("AAAA"), QStringLiteral("x1")},
         R"({"content":{"_0":{"text":"","imageBase64":"AAAA","id":"x1"}}})"},
        {ClipboardRequest{}, R"({"request":{}})"},
        {ClipboardApplied{QStringLiteral("x1")}, R"({"applied":{"_0":{"id":"x1"}}})"},
    };
    // Both directions are checked against the exact text, so member order counts. An absent member
    // is left out, while an empty text is still written as "".
    for (const auto& c : cases) {
        EXPECT_EQ(c.envelope.toJSON(), QByteArray(c.json));
        EXPECT_EQ(ClipboardEnvelope::fromJSON(c.json), c.envelope) << c.json;
    }
}

TEST(ClipboardEnvelope, LenientReadingOfBareAndOddObjects)
{
    // An object without a known wrapper is read as a bare message, and "content" wins when
    // "request" stands beside it. A null member counts as absent, but one of the wrong type
    // refuses the whole object. "applied" without an id is not an acknowledgement and ends up as
    // an empty message.
    const struct {
        const char* json;
        std::optional<ClipboardEnvelope> expected;
    } cases[] = {
        {R"({"text":"bare"})", ClipboardEnvelope(ClipboardMessage{QStringLiteral("bare"), {}, {}})},
        {R"({"content":{"_0":{}},"request":{}})", ClipboardEnvelope(ClipboardMessage{})},
        {R"({"text":null,"id":"7"})", ClipboardEnvelope(ClipboardMessage{{}, {}, QStringLiteral("7")})},
        {R"({"text":5})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {R"({"applied":{"_0":{}}})", ClipboardEnvelope(ClipboardMessage{})},
        {"not json", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClipboardEnvelope::fromJSON(c.json), c.expected) << c.json;
    }
    // The text alone fills the limit and the JSON around it adds 11 bytes, so the envelope is over
    // by those 11.
    const QByteArray huge = "{\"text\":\"" + QByteArray(ClipboardEnvelope::maxEnvelopeBytes, 'a') + "\"}";
    EXPECT_FALSE(ClipboardEnvelope::fromJSON(huge)) << "refused before parsing";
    const std::string deep = vornix::test::nestedJson(vornix::test::crashDepth, true);
    EXPECT_FALSE(ClipboardEnvelope::fromJSON(QByteArray::fromStdString(deep)));
}

TEST(ClipboardMessage, SizeAndEmptiness)
{
    EXPECT_EQ((ClipboardMessage{QStringLiteral("é"), QStringLiteral("QUJD"), QStringLiteral("id")}.estimatedSize()), 6);
    EXPECT_TRUE(ClipboardMessage{}.isEmpty());
    // Empty strings count the same as absent ones, and an id alone is not content. A single space,
    // in the next check, is.
    EXPECT_TRUE((ClipboardMessage{QString(), QString(), QStringLiteral("id")}.isEmpty()));
    EXPECT_FALSE((ClipboardMessage{QStringLiteral(" "), {}, {}}.isEmpty()));
}

class ClipboardSyncTest : public ::testing::Test {
protected:
    // The board must stay declared before sync, which receives it on construction; members are
    // initialised in declaration order.
    std::shared_ptr<MemoryClipboard> board = std::make_shared<MemoryClipboard>();
    ClipboardSync sync{board};
    vornix::platform::LogCapture log;
};

TEST_F(ClipboardSyncTest, SecretsMarkedByPasswordManagersAreNeverRead)
{
    // Each marker is tried alone beside ordinary text: its presence among the types is enough to
    // withhold everything.
    for (const QString& marker : ClipboardSync::doNotSyncTypes()) {
        board->userCopies(QStringLiteral("p4ssword"), {}, {QStringLiteral("text/plain"), marker});
        EXPECT_FALSE(sync.readLocal()) << marker.toStdString();
    }
    board->userCopies(QStringLiteral("p4ssword"), {},
                      {QStringLiteral("text/plain"), QStringLiteral("x-kde-passwordManagerHint")},
                      {{QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
    EXPECT_FALSE(sync.readLocal());
    EXPECT_FALSE(ClipboardSync::shouldSkipSync({}));
}

TEST_F(ClipboardSyncTest, TextIsReadUpToTheLimitAndAnEmptyClipboardReadsAsNothing)
{
    // The limit is inclusive: exactly maxPayloadBytes is read, one more is not. The letter a takes
    // one byte in UTF-8, so characters and bytes agree here.
    board->userCopies(QString(int(ClipboardMessage::maxPayloadBytes), QLatin1Char('a')));
    EXPECT_TRUE(sync.readLocal());
    board->userCopies(QString(int(ClipboardMessage::maxPayloadBytes) + 1, QLatin1Char('a')));
    EXPECT_FALSE(sync.readLocal());
    board->userCopies(QString());
    EXPECT_FALSE(sync.readLocal());
}

TEST_F(ClipboardSyncTest, ImagesAreReadAsPngAndLeftOutWhenTooLarge)
{
    board->userCopies(QStringLiteral("caption"), smallImage());
    const auto read = sync.readLocal();
    ASSERT_TRUE(read && read->imageBase64);
    // Pixels are compared, not file bytes, because the same picture can be encoded as different
    // PNG data.
    const QImage back = QImage::fromData(QByteArray::fromBase64(read->imageBase64->toLatin1()), "PNG");
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), smallImage());
    EXPECT_EQ(read->text, QStringLiteral("caption"));
    EXPECT_FALSE(read->id);

    // Noise does not compress: its PNG passes the image limit, so the text goes alone.
    QImage noise(1200, 1100, QImage::Format_ARGB32);
    auto* rng = QRandomGenerator::global();
    for (int y = 0; y < noise.height(); ++y) {
        // fillRange counts 32-bit words, and an ARGB32 pixel is exactly one, so a row takes
        // width() of them. The raw picture is 1200 x 1100 x 4 = 5,280,000 bytes.
        rng->fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
    }
    board->userCopies(QStringLiteral("caption"), noise);
    const auto withoutImage = sync.readLocal();
    ASSERT_TRUE(withoutImage);
    EXPECT_FALSE(withoutImage->imageBase64);
    // With the image left out and no text beside it, nothing remains, and the read gives no
    // message instead of an empty one.
    board->userCopies(std::nullopt, noise);
    EXPECT_FALSE(sync.readLocal());
}

TEST_F(ClipboardSyncTest, ReceivedContentIsWrittenOnceAndNotEchoed)
{
    EXPECT_TRUE(sync.localPasteboardHasUserContent()) << "a fresh exchange reports user content";
    const QString png = QString::fromLatin1(pngOf(smallImage()).toBase64());
    EXPECT_TRUE(sync.writeRemote(ClipboardMessage{QStringLiteral("hello"), png, QStringLiteral("id-1")}));
    EXPECT_EQ(board->m_text, QStringLiteral("hello"));
    ASSERT_TRUE(board->m_image);
    EXPECT_EQ(board->m_image->convertToFormat(QImage::Format_ARGB32), smallImage());
    // Content the exchange wrote itself does not count as the user's, which keeps two ends from
    // sending the same clipboard back and forth. The next copy by the user makes it count again.
    EXPECT_FALSE(sync.localPasteboardHasUserContent());
    board->userCopies(QStringLiteral("mine"));
    EXPECT_TRUE(sync.localPasteboardHasUserContent());
}

TEST_F(ClipboardSyncTest, BadAndOversizeImagesAreRefused)
{
    // The entries fail one stage further each time: Base64, PNG signature, claimed size, pixel
    // data. "GIF89a...." is properly encoded, so it gets as far as the signature. The cut PNG
    // keeps "IDAT" and eight bytes after it, so its header is whole and only decoding fails.
    const struct {
        const char* name;
        QString base64;
        const char* refusal;
    } bad[] = {
        {"broken Base64", QStringLiteral("!!!notbase64"), "not Base64"},
        {"not a PNG", QString::fromLatin1(QByteArray("GIF89a....").toBase64()), "not a PNG"},
        {"a PNG claiming 20000 x 20000 pixels", QString::fromLatin1(pngClaiming(20000, 20000).toBase64()),
         "20000x20000 pixels is over the limit"},
        {"a PNG cut inside its pixels",
         QString::fromLatin1(pngOf(smallImage()).left(pngOf(smallImage()).indexOf("IDAT") + 12).toBase64()),
         "the PNG does not decode"},
    };
    for (const auto& b : bad) {
        board->userCopies(QStringLiteral("untouched"));
        // The count is taken after the user's copy, so any difference comes from writeRemote. It
        // would also reveal a write that happened to leave the same text.
        const int writes = board->writes;
        EXPECT_FALSE(sync.writeRemote(ClipboardMessage{std::nullopt, b.base64, std::nullopt})) << b.name;
        EXPECT_EQ(board->writes, writes) << b.name;
        EXPECT_EQ(board->m_text, QStringLiteral("untouched"));

        // Beside usable text a bad image costs only itself: the text is written, the call
        // succeeds, and the reason goes to the log.
        EXPECT_TRUE(sync.writeRemote(ClipboardMessage{QStringLiteral("text alone"), b.base64, std::nullopt})) << b.name;
        EXPECT_EQ(board->m_text, QStringLiteral("text alone"));
        EXPECT_FALSE(board->m_image) << b.name;
        EXPECT_TRUE(logged(log, QStringLiteral("[Clipboard] received image left out: ") + b.refusal)) << b.name;
    }
    EXPECT_TRUE(
        logged(log, QStringLiteral("[Clipboard] received image left out: 20000x20000 pixels is over the limit")));

    const int writes = board->writes;
    // Text over the limit is not shortened; the message is refused and the board not written at
    // all.
    EXPECT_FALSE(sync.writeRemote(
        ClipboardMessage{QString(int(ClipboardMessage::maxPayloadBytes) + 1, QLatin1Char('a')), {}, {}}));
    EXPECT_EQ(board->writes, writes);
    EXPECT_FALSE(sync.writeRemote(ClipboardMessage{})) << "nothing usable";
}

TEST(ClipboardSyncFit, ShrinksToTheTextOrGivesUp)
{
    const ClipboardMessage full{QStringLiteral("text"), QString(1000, QLatin1Char('A')), QStringLiteral("id")};
    // The limit is measured on the encoded envelope, here 1061 bytes, and is inclusive. One byte
    // less drops the image, which leaves 44 bytes of text and id. A limit of 10 is too small even
    // for that, and a message with only an image has no text to fall back on.
    const auto whole = ClipboardEnvelope(full).toJSON().size();
    EXPECT_EQ(ClipboardSync::fit(full, whole), full);
    const auto textOnly = ClipboardSync::fit(full, whole - 1);
    ASSERT_TRUE(textOnly);
    EXPECT_EQ(textOnly->text, QStringLiteral("text"));
    EXPECT_EQ(textOnly->id, QStringLiteral("id"));
    EXPECT_FALSE(textOnly->imageBase64);
    EXPECT_FALSE(ClipboardSync::fit(full, 10));
    EXPECT_FALSE(ClipboardSync::fit(ClipboardMessage{{}, QString(1000, QLatin1Char('A')), {}}, 100));
}

TEST(ClipboardSyncRules, WhoMayAskAndWhoMayWrite)
{
    using C = IncomingControl;
    // Both conditions are needed: the first argument true and control granted. Pending control is
    // not enough, nor is having no control state.
    EXPECT_TRUE(ClipboardSync::hostMayAnswerRequest(true, C::granted));
    EXPECT_FALSE(ClipboardSync::hostMayAnswerRequest(true, C::pending));
    EXPECT_FALSE(ClipboardSync::hostMayAnswerRequest(true, std::nullopt));
    EXPECT_FALSE(ClipboardSync::hostMayAnswerRequest(false, C::granted));

    // There are two ways in: the first argument together with granted control, or the third
    // argument alone, which is enough even when the first is false and there is no control state.
    EXPECT_TRUE(ClipboardSync::shouldAcceptRemoteWrite(true, C::granted, false));
    EXPECT_FALSE(ClipboardSync::shouldAcceptRemoteWrite(true, C::none, false));
    EXPECT_TRUE(ClipboardSync::shouldAcceptRemoteWrite(true, C::none, true));
    EXPECT_FALSE(ClipboardSync::shouldAcceptRemoteWrite(false, C::granted, false));
    EXPECT_TRUE(ClipboardSync::shouldAcceptRemoteWrite(false, std::nullopt, true));
    EXPECT_FALSE(ClipboardSync::shouldAcceptRemoteWrite(true, std::nullopt, false));
}

} // namespace
