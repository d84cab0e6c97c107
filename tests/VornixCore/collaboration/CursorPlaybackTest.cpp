// The viewer's playback of a remote pointer, the view-to-picture normaliser in y-down views, the
// host's sample gate and label, and the viewer's handling of the host's cursor traffic.
#include "VornixCore/collaboration/CursorImage.h"
#include "VornixCore/collaboration/CursorInterpolator.h"
#include "VornixCore/collaboration/HostCursorFeed.h"
#include "VornixCore/collaboration/HostCursorPlayback.h"
#include "VornixCore/collaboration/RemoteCursorSampleGate.h"

#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QBuffer>
#include <QRectF>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vornix::collaboration;
using vornix::platform::ManualClock;
using vornix::test::logged;
using Pos = CursorInterpolator::InterpolatedPosition;

namespace {

void expectNear(const std::optional<Pos>& got, double x, double y)
{
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->x, x, 1e-9);
    EXPECT_NEAR(got->y, y, 1e-9);
}

TEST(CursorInterpolator, WithoutSamplesNothingWithOneThatSampleAtAnyTime)
{
    ManualClock clock;
    CursorInterpolator interp(clock);
    EXPECT_FALSE(interp.interpolate(0));
    interp.addSample(0.3, 0.7, 100.0, 200.0);
    for (double t : {-1e6, 0.0, 300.0, 1e9}) {
        expectNear(interp.interpolate(t), 0.3, 0.7);
    }
}

TEST(CursorInterpolator, PlaysBackFortyMillisecondsLateBetweenTheTwoSamplesAroundTheMoment)
{
    // Host times 10.000, 10.016, 10.032, moving right and down; every sample took exactly 5 s of
    // clock difference, so the offset settles at 5.000. Local 15.064 plays host time 10.024.
    CursorInterpolator interp;
    interp.addSample(0.10, 0.30, 10.000, 15.000);
    interp.addSample(0.12, 0.32, 10.016, 15.016);
    interp.addSample(0.14, 0.34, 10.032, 15.032);
    expectNear(interp.interpolate(15.064), 0.13, 0.33);
    // A quarter of the way from the first to the second sample.
    expectNear(interp.interpolate(15.044), 0.105, 0.305);
}

TEST(CursorInterpolator, TheClockEstimateFollowsTheFastestTenthAndIgnoresLateSamples)
{
    CursorInterpolator interp;
    // 20 samples 5.0 s apart in clock, then 40 that arrived 0.3 s late: the fastest tenth is still 5.0.
    for (int i = 0; i < 60; ++i) {
        const double host = i * 0.01;
        interp.addSample(i * 0.001, 0.5, host, host + (i < 20 ? 5.0 : 5.3));
    }
    // Host time 0.255 lies halfway between samples 25 and 26.
    expectNear(interp.interpolate(5.0 + 0.04 + 0.255), 0.0255, 0.5);
}

TEST(CursorInterpolator, ExtrapolatesBrieflyAndRestsWhereTheStreamStopped)
{
    CursorInterpolator interp;
    interp.addSample(0.00, 0.50, 0.000, 0.000);
    interp.addSample(0.02, 0.49, 0.016, 0.016);
    interp.addSample(0.04, 0.48, 0.032, 0.032);
    // Smoothed velocity: 30 % steps towards 1.25 (x) and -0.625 (y) per second, twice.
    const double vx = 0.375 + (1.25 - 0.375) * 0.3;
    const double vy = -0.1875 + (-0.625 + 0.1875) * 0.3;
    // 5 ms past the newest: the last two samples' direction, undamped.
    expectNear(interp.interpolate(0.032 + 0.005 + 0.04), 0.04 + 0.02 * 0.005 / 0.016, 0.48 - 0.01 * 0.005 / 0.016);
    // 100 ms past: the smoothed velocity damped by e^-2.
    expectNear(interp.interpolate(0.032 + 0.1 + 0.04), 0.04 + vx * 0.1 * std::exp(-2.0),
               0.48 + vy * 0.1 * std::exp(-2.0));
    // Half a second past: the newest position.
    expectNear(interp.interpolate(0.032 + 0.5 + 0.04), 0.04, 0.48);
}

TEST(CursorInterpolator, APointerThatStoppedDoesNotDrift)
{
    CursorInterpolator interp;
    interp.addSample(0.10, 0.10, 1.000, 1.000);
    interp.addSample(0.20, 0.20, 1.016, 1.016);
    interp.addSample(0.20, 0.20, 1.032, 1.032); // same place: velocity 0
    expectNear(interp.interpolate(1.032 + 0.1 + 0.04), 0.20, 0.20);
}

TEST(CursorInterpolator, AfterResetTheNextSenderClockTakesEffectAtOnce)
{
    CursorInterpolator interp;
    interp.addSample(0.9, 0.9, 10.0, 15.0);
    interp.reset();
    EXPECT_FALSE(interp.interpolate(15.0));
    // A sender whose clock is far ahead of ours.
    interp.addSample(0.1, 0.2, 5000.0, 16.0);
    interp.addSample(0.3, 0.4, 5000.1, 16.1);
    expectNear(interp.interpolate(16.05 + 0.04), 0.2, 0.3);
}

TEST(CursorInterpolator, HoldsABoundedHistoryWhateverThePeerSends)
{
    CursorInterpolator interp;
    for (int i = 0; i < 5000; ++i) {
        interp.addSample(i, -i, i, i);
    }
    // Only the newest 64 remain: a moment before all of them shows the oldest kept sample.
    expectNear(interp.interpolate(-1e9), 5000 - 64, -(5000 - 64));
}

TEST(CursorInterpolator, TheLookChangesVersionOnlyWithANewPicture)
{
    CursorInterpolator interp;
    auto look = interp.appearance();
    EXPECT_EQ(look.size, QSizeF(24, 24));
    EXPECT_EQ(look.version, 0u);
    EXPECT_FALSE(look.hidden);

    QImage picture(8, 8, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    interp.setHidden(true);
    interp.updateAppearance(picture, {2, 3}, {16, 16});
    look = interp.appearance();
    EXPECT_FALSE(look.hidden);
    EXPECT_EQ(look.version, 1u);
    EXPECT_EQ(look.hotspot, QPointF(2, 3));
    EXPECT_EQ(look.image, picture);

    interp.setHidden(true);
    interp.reset(); // samples only
    look = interp.appearance();
    EXPECT_TRUE(look.hidden);
    EXPECT_EQ(look.version, 1u);
    EXPECT_EQ(look.image, picture);
}

TEST(CoordinateNormalizer, PointsOfAYDownViewMapToThePictureWithTheTopAtZero)
{
    const QRectF video(100, 50, 200, 100); // left 100, top 50, right 300, bottom 150
    const struct {
        QPointF point;
        std::optional<std::pair<double, double>> normalized;
        std::pair<double, double> clamped;
    } cases[] = {
        {{200, 100}, std::pair{0.5, 0.5}, {0.5, 0.5}},
        {{100, 50}, std::pair{0.0, 0.0}, {0.0, 0.0}},    // top-left corner
        {{300, 75}, std::pair{1.0, 0.25}, {1.0, 0.25}},  // on the right edge
        {{150, 150}, std::pair{0.25, 1.0}, {0.25, 1.0}}, // on the bottom edge
        {{301, 75}, std::nullopt, {1.0, 0.25}},          // one point right of it
        {{200, 49}, std::nullopt, {0.5, 0.0}},           // one point above it
        {{99, 151}, std::nullopt, {0.0, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(CoordinateNormalizer::normalize(c.point, video), c.normalized);
        EXPECT_EQ(CoordinateNormalizer::clamp(c.point, video), c.clamped);
    }
    for (const QRectF empty : {QRectF(0, 0, 0, 100), QRectF(0, 0, 100, 0), QRectF(0, 0, -5, 10)}) {
        EXPECT_FALSE(CoordinateNormalizer::normalize({0, 0}, empty));
        EXPECT_EQ(CoordinateNormalizer::clamp({0, 0}, empty), (std::pair{0.5, 0.5}));
    }
}

using Gate = RemoteCursorSampleGate;
using V = Gate::Verdict;

TEST(RemoteCursorSampleGate, FollowsOneSourceAndRefusesItsStaleSamples)
{
    Gate gate;
    const Gate::Source a = Gate::Viewer{"A"};
    EXPECT_EQ(gate.admit(a, 5.0, 100.0), V::takeAfterReset); // the first sample of any source
    EXPECT_EQ(gate.admit(a, 5.1, 100.1), V::take);
    EXPECT_EQ(gate.admit(a, 5.05, 100.2), V::drop);
    EXPECT_EQ(gate.admit(a, 5.1, 100.2), V::drop);
    EXPECT_EQ(gate.admit(a, 5.2, 100.3), V::take);
}

TEST(RemoteCursorSampleGate, OthersTakeOverOnlyAfterAQuietSecond)
{
    Gate gate;
    const Gate::Source a = Gate::Viewer{"A"};
    const Gate::Source b = Gate::Viewer{"B"};
    const Gate::Source host = Gate::HostClock{};
    EXPECT_EQ(gate.admit(a, 1.0, 10.0), V::takeAfterReset);
    EXPECT_EQ(gate.admit(b, 50.0, 10.5), V::drop);
    EXPECT_EQ(gate.admit(host, 10.5, 10.5), V::drop);
    EXPECT_EQ(gate.admit(b, 51.0, 11.0), V::drop); // exactly one second: still A's
    EXPECT_EQ(gate.admit(b, 52.0, 11.001), V::takeAfterReset);
    // A comes back later with a clock that restarted: a reset, not a stale drop.
    EXPECT_EQ(gate.admit(a, 0.5, 12.5), V::takeAfterReset);
}

TEST(RemoteCursorSampleGate, AViewerTakesOverFromTheHostClockAtOnce)
{
    Gate gate;
    const Gate::Source host = Gate::HostClock{};
    EXPECT_EQ(gate.admit(host, 10.0, 10.0), V::takeAfterReset);
    EXPECT_EQ(gate.admit(host, 10.1, 10.1), V::take);
    EXPECT_EQ(gate.admit(Gate::Viewer{"A"}, 3.0, 10.2), V::takeAfterReset);
    EXPECT_EQ(gate.admit(host, 10.3, 10.3), V::drop);
}

TEST(RemoteCursorLabel, AFallbackNameIsReplacedOnceAKnownNameArrivesAndAKnownOneStays)
{
    RemoteCursorLabel label("Guest");
    EXPECT_TRUE(label.needsName("P"));
    EXPECT_EQ(label.taken("P", std::nullopt, "Guest"), std::nullopt);
    EXPECT_EQ(label.peerId(), QString("P"));
    EXPECT_TRUE(label.needsName("P"));
    EXPECT_EQ(label.taken("P", QString("Ada"), "Guest"), QString("Ada"));
    EXPECT_FALSE(label.needsName("P"));
    EXPECT_EQ(label.taken("P", QString("Ada Lovelace"), "Guest"), std::nullopt);
    EXPECT_EQ(label.text(), "Ada");
    // Another peer with the same known name: nothing to redraw, but it is now Q's label.
    EXPECT_TRUE(label.needsName("Q"));
    EXPECT_EQ(label.taken("Q", QString("Ada"), "Guest"), std::nullopt);
    EXPECT_EQ(label.peerId(), QString("Q"));
    EXPECT_FALSE(label.needsName("Q"));
}

// ---- the viewer's handling of the host's cursor traffic ----

uint32_t crc32(const QByteArray& data)
{
    uint32_t crc = 0xffffffffu;
    for (const char c : data) {
        crc ^= uint8_t(c);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A PNG whose header claims `w` x `h` pixels, with a valid header checksum.
QByteArray pngClaiming(QByteArray png, uint32_t w, uint32_t h)
{
    QByteArray size(8, '\0');
    qToBigEndian(w, size.data());
    qToBigEndian(h, size.data() + 4);
    png.replace(16, 8, size); // IHDR width and height
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(png.mid(12, 17)), crc.data()); // over "IHDR" and its 13 bytes
    png.replace(29, 4, crc);
    return png;
}

QString noisePngBase64(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            image.setPixel(x, y, qRgba((x * 37 + y * 11) & 0xff, (x * y) & 0xff, (x ^ y) * 5 & 0xff, 255));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

QString pngBase64(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

CursorMessage withImage(const QString& base64)
{
    CursorMessage m(0.5, 0.5, CursorShape::arrow);
    m.image = base64;
    m.hotX = 3;
    m.hotY = 4;
    m.imgW = 24;
    m.imgH = 24;
    m.hidden = false;
    return m;
}

TEST(HostCursorFeed, PicturesChangeTheLookAndHidingKeepsIt)
{
    ManualClock clock;
    CursorInterpolator interp(clock);
    HostCursorFeed feed(interp);

    feed.apply(withImage(pngBase64(48, 48, qRgba(0, 0, 255, 255))));
    auto look = interp.appearance();
    EXPECT_EQ(look.version, 1u);
    EXPECT_EQ(look.image.size(), QSize(48, 48)); // a high-resolution picture drawn at its stated size
    EXPECT_EQ(look.size, QSizeF(24, 24));
    EXPECT_EQ(look.hotspot, QPointF(3, 4));

    CursorMessage hide(0.5, 0.5, CursorShape::arrow);
    hide.hidden = true;
    feed.apply(hide);
    EXPECT_TRUE(interp.appearance().hidden);
    EXPECT_EQ(interp.appearance().version, 1u);

    feed.apply(CursorMessage(0.1, 0.1, CursorShape::iBeam)); // neither picture nor hidden: ignored
    EXPECT_TRUE(interp.appearance().hidden);

    auto ownSize = withImage(pngBase64(10, 12, qRgba(0, 255, 0, 255)));
    ownSize.imgW.reset();
    feed.apply(ownSize);
    look = interp.appearance();
    EXPECT_FALSE(look.hidden);
    EXPECT_EQ(look.version, 2u);
    EXPECT_EQ(look.size, QSizeF(10, 12));
}

// What a viewer window's video view reads: premultiplied B, G, R, A bytes of the host's picture at
// its stated size, hidden without losing it, and the host's position once its packets arrive.
TEST(HostCursorPlayback, TheViewDrawsTheHostsLatestLookWhereItsPacketsPutIt)
{
    ManualClock clock;
    HostCursorPlayback playback(clock);
    EXPECT_FALSE(playback.interpolate(clock.monotonicSeconds()));
    EXPECT_FALSE(playback.appearance().bgra);

    playback.apply(withImage(pngBase64(2, 2, qRgba(200, 10, 30, 255))));
    auto look = playback.appearance();
    ASSERT_TRUE(look.bgra);
    ASSERT_EQ(look.bgra->size(), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(look.bgra->begin(), look.bgra->begin() + 4),
              (std::vector<std::uint8_t>{30, 10, 200, 255}));
    EXPECT_EQ(look.pixelWidth, 2);
    EXPECT_EQ(look.size, QSizeF(24, 24));
    EXPECT_EQ(look.hotspot, QPointF(3, 4));
    EXPECT_FALSE(look.hidden);

    CursorMessage hide(0.5, 0.5, CursorShape::arrow);
    hide.hidden = true;
    playback.apply(hide);
    EXPECT_TRUE(playback.appearance().hidden);
    EXPECT_EQ(playback.appearance().bgra, look.bgra); // the same picture, not made again
    playback.apply(withImage(pngBase64(2, 2, qRgba(0, 0, 0, 0))));
    EXPECT_FALSE(playback.appearance().hidden);
    EXPECT_GT(playback.appearance().version, look.version);

    playback.apply(CursorPositionPacket{1, 50.0, 0.25f, 0.75f});
    const auto at = playback.interpolate(clock.monotonicSeconds() + 1);
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->x(), 0.25, 1e-6);
    EXPECT_NEAR(at->y(), 0.75, 1e-6);
    EXPECT_EQ(playback.receivedPackets(), 1u);
}

TEST(HostCursorFeed, PicturesOverTheCapsOrNotDecodingAreDroppedWithALine)
{
    vornix::platform::LogCapture log;
    ManualClock clock;
    CursorInterpolator interp(clock);
    HostCursorFeed feed(interp);
    feed.apply(withImage(pngBase64(16, 16, qRgba(1, 2, 3, 255))));
    ASSERT_EQ(interp.appearance().version, 1u);

    // A PNG whose header claims a huge picture: refused before any pixel memory is taken.
    const QByteArray bomb = pngClaiming(QByteArray::fromBase64(pngBase64(1, 1, 0).toLatin1()), 65535, 65535);
    const QByteArray noise = QByteArray::fromBase64(noisePngBase64(64, 64).toLatin1());
    const struct {
        QString base64;
        const char* line;
    } cases[] = {
        {pngBase64(300, 20, qRgba(0, 0, 0, 255)), "picture of 300x20 pixels over the 256-pixel cap"},
        {QString::fromLatin1(bomb.toBase64()), "picture of 65535x65535 pixels over the 256-pixel cap"},
        {QString(CursorImage::maxBase64Bytes + 4, QChar('A')), "image text of 196612 bytes over the 196608-byte cap"},
        {"not base64!", "image text is not Base64"},
        {QString::fromLatin1(QByteArray("GIF89a not a png").toBase64()), "image is not a PNG"},
        {QString::fromLatin1(noise.left(noise.size() * 2 / 3).toBase64()), "PNG does not decode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        feed.apply(withImage(c.base64));
        EXPECT_TRUE(logged(log, QString("[Cursor] dropped a cursor image: ") + c.line));
    }
    // A good picture with an absurd stated size is dropped too, not drawn at the cap.
    const struct {
        double w, h;
        const char* line;
    } sizes[] = {
        {100000, 24, "stated size 100000x24 over the 256-pixel cap"},
        {24, 257, "stated size 24x257 over the 256-pixel cap"},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.line);
        auto m = withImage(pngBase64(16, 16, qRgba(9, 9, 9, 255)));
        m.imgW = c.w;
        m.imgH = c.h;
        feed.apply(m);
        EXPECT_TRUE(logged(log, QString("[Cursor] dropped a cursor image: ") + c.line));
    }
    EXPECT_EQ(interp.appearance().version, 1u); // the look stayed as it was
    EXPECT_EQ(interp.appearance().image.size(), QSize(16, 16));
}

TEST(HostCursorFeed, PacketsBecomeSamplesAndNonFiniteOnesAreDropped)
{
    vornix::platform::LogCapture log;
    ManualClock clock;
    CursorInterpolator interp(clock);
    HostCursorFeed feed(interp);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    feed.apply(CursorPositionPacket{1, nan, 0.5f, 0.5f});
    feed.apply(CursorPositionPacket{2, 1.0, std::numeric_limits<float>::infinity(), 0.5f});
    EXPECT_FALSE(interp.interpolate(clock.monotonicSeconds()));
    EXPECT_TRUE(logged(log, "[Cursor] dropped a host cursor packet with a value that is not finite [2 dropped]"));

    feed.apply(CursorPositionPacket{3, 1000.0, 0.25f, 0.75f});
    expectNear(interp.interpolate(clock.monotonicSeconds()), 0.25, 0.75);
}

TEST(CursorImage, HostPicturesAreEncodedWithinTheCapsAndDecodeBack)
{
    std::vector<uint32_t> pixels(32 * 16, 0xff00ff00u);
    pixels[0] = 0x80400000u; // premultiplied half-transparent red
    const auto text = CursorImage::encode(pixels, 32, 16);
    ASSERT_TRUE(text);
    const auto image = CursorImage::decode(*text);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(32, 16));
    EXPECT_EQ(image->convertToFormat(QImage::Format_ARGB32_Premultiplied).pixel(5, 5), 0xff00ff00u);

    QString why;
    EXPECT_FALSE(CursorImage::encode(std::vector<uint32_t>(257 * 2, 0), 257, 2, &why));
    EXPECT_EQ(why, "picture of 257x2 pixels over the 256-pixel cap");
    EXPECT_FALSE(CursorImage::encode({}, 0, 0, &why));
    EXPECT_FALSE(CursorImage::encode(std::vector<uint32_t>(3, 0), 2, 2, &why)); // size mismatch
}

} // namespace
