#include "VornixCore/stats/LatencyMeasurement.h"
#include "VornixCore/stats/LatencyTracker.h"

#include "Printers.h"
#include "support/ManualClock.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using namespace vornix::stats;
using nlohmann::json;

namespace {

// A clock the test moves by hand, starting at an absolute time as the other peer would send it.
struct FakeClock {
    vornix::platform::ManualClock clock{LatencyMeasurement::dateFromAbsoluteTime(800000000.0)};
    void advance(double s) { clock.advance(s); }
};

// A tightly packed frame in memory (stride = width × bytes per pixel, plus some padding).
struct MemFrame {
    std::vector<std::uint8_t> bytes;
    FrameView view;
    MemFrame(PixelLayout layout, int w, int h, std::uint8_t fill = 90)
    {
        const int bpp = (layout == PixelLayout::bgrx || layout == PixelLayout::bgra) ? 4 : 1;
        view = {layout, nullptr, w * bpp + 8, w, h};
        bytes.assign(static_cast<std::size_t>(view.stride * h), fill);
        view.data = bytes.data();
    }
};

// Writes raw bytes into row 1 of a luma frame, one byte per pixel.
void setRow1(MemFrame& f, const std::vector<int>& levels)
{
    for (std::size_t x = 0; x < levels.size(); ++x) {
        f.view.data[f.view.stride + static_cast<int>(x)] = static_cast<std::uint8_t>(levels[x]);
    }
}

} // namespace

TEST(LatencyMessages, TicksAreSpacedAndNumberedFromOne)
{
    FakeClock clock;
    LatencyMeasurement m(clock.clock);
    const auto first = m.createTick();
    ASSERT_TRUE(first);
    const json doc = json::parse(first->toStdString());
    EXPECT_EQ(doc["type"], "latency_tick");
    EXPECT_EQ(doc["tickId"], 1);
    EXPECT_TRUE(doc["sentAt"].is_number_float());
    EXPECT_DOUBLE_EQ(doc["sentAt"].get<double>(), 800000000.0);
    EXPECT_TRUE(first->contains("800000000.0")); // a number with a fraction

    clock.advance(1.9);
    EXPECT_FALSE(m.createTick());
    clock.advance(0.1);
    EXPECT_EQ(LatencyMeasurement::parseTick(*m.createTick())->tickId, 2u);

    const auto ping = m.createControlPing();
    ASSERT_TRUE(ping);
    EXPECT_EQ(LatencyMeasurement::parseControlPing(*ping)->pingId, 1u);
    EXPECT_FALSE(m.createControlPing());
    clock.advance(2.0);
    EXPECT_EQ(LatencyMeasurement::parseControlPing(*m.createControlPing())->pingId, 2u);

    // A new object (the next call) starts again at 1.
    LatencyMeasurement next(clock.clock);
    EXPECT_EQ(LatencyMeasurement::parseTick(*next.createTick())->tickId, 1u);
}

TEST(LatencyMessages, DecodingIsStrict)
{
    struct Case {
        const char* text;
        bool isTick;
    };
    const Case cases[] = {
        {R"({"type":"latency_tick","tickId":7,"sentAt":1.5})", true},
        {R"({"sentAt":2,"tickId":4294967295,"type":"latency_tick","extra":[1]})", true},
        {R"({"type":"latency_tick","tickId":7.0,"sentAt":1.5})", true},
        {R"({"type":"latency_tick","tickId":4294967296,"sentAt":1.5})", false},
        {R"({"type":"latency_tick","tickId":-1,"sentAt":1.5})", false},
        {R"({"type":"latency_tick","tickId":7.5,"sentAt":1.5})", false},
        {R"({"type":"latency_tick","tickId":"7","sentAt":1.5})", false},
        {R"({"type":"latency_tick","tickId":7})", false},
        {R"({"type":"latency_tick","tickId":7,"sentAt":"now"})", false},
        {R"({"type":"Latency_tick","tickId":7,"sentAt":1.5})", false},
        {R"({"type":"control_ping","pingId":7,"sentAt":1.5})", false},
        {R"([{"type":"latency_tick","tickId":7,"sentAt":1.5}])", false},
        {R"({"type":"latency_tick","tickId":7,"sentAt":1.5)", false},
        {"", false},
        {"\x01\x02\x03", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LatencyMeasurement::parseTick(QByteArray(c.text)).has_value(), c.isTick) << c.text;
    }
    EXPECT_EQ(LatencyMeasurement::parseTick(R"({"type":"latency_tick","tickId":7,"sentAt":1.5})"),
              (LatencyMeasurement::Tick{7, 1.5}));
    // Round trips of every message kind.
    const LatencyMeasurement::Tick tick{4294967295u, 812345678.125};
    EXPECT_EQ(LatencyMeasurement::parseTick(LatencyMeasurement::encodeTick(tick)), tick);
    const LatencyMeasurement::ControlPing ping{3, 1.0};
    EXPECT_EQ(LatencyMeasurement::parseControlPing(LatencyMeasurement::encodeControlPing(ping)), ping);
    EXPECT_FALSE(LatencyMeasurement::parseControlPong(LatencyMeasurement::encodeControlPing(ping)));
    EXPECT_EQ(LatencyMeasurement::parseControlPong(LatencyMeasurement::encodeControlPong(ping)), ping);
}

TEST(LatencyMessages, ControlPingPongRoundTrip)
{
    FakeClock clock;
    LatencyMeasurement viewer(clock.clock);
    const auto ping = viewer.createControlPing();
    ASSERT_TRUE(ping);

    // The other peer answers with the ping's own id and sentAt.
    const auto pong = LatencyMeasurement::handleControlPing(*ping);
    ASSERT_TRUE(pong);
    const json p = json::parse(pong->toStdString());
    EXPECT_EQ(p["type"], "control_pong");
    EXPECT_EQ(p["pingId"], 1);
    EXPECT_DOUBLE_EQ(p["sentAt"].get<double>(), 800000000.0);
    EXPECT_FALSE(LatencyMeasurement::handleControlPing(*pong));
    EXPECT_FALSE(LatencyMeasurement::handleControlPing(R"({"type":"latency_tick","tickId":1,"sentAt":1})"));

    clock.advance(0.025);
    const auto m = viewer.handleControlPong(*pong);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tickId, 1u);
    EXPECT_NEAR(m->roundTripMs, 25.0, 1e-3);
    EXPECT_EQ(m->timestamp, LatencyMeasurement::dateFromAbsoluteTime(800000000.025));
    EXPECT_FALSE(viewer.handleControlPong(*pong)); // the same pong twice counts once
    EXPECT_FALSE(viewer.handleControlPong(LatencyMeasurement::encodeControlPong({99, 0})));
    // The stored send time counts, not an echoed "sentAt" a peer might change.
    clock.advance(2.0);
    viewer.createControlPing();
    clock.advance(0.010);
    const auto forged = viewer.handleControlPong(LatencyMeasurement::encodeControlPong({2, 0.0}));
    ASSERT_TRUE(forged);
    EXPECT_NEAR(forged->roundTripMs, 10.0, 1e-3);
    EXPECT_NEAR(*viewer.averageControlRTT(), 17.5, 1e-3);
}

TEST(LatencyAverages, ScreenAndControlRoundTrips)
{
    FakeClock clock;
    LatencyMeasurement m(clock.clock);
    EXPECT_FALSE(m.averageRTT());
    EXPECT_FALSE(m.averageControlRTT());
    EXPECT_TRUE(m.allMeasurements().empty());

    MemFrame frame(PixelLayout::bgrx, 32, 8);
    for (int i = 1; i <= 101; ++i) {
        clock.advance(2.0);
        const auto tick = LatencyMeasurement::parseTick(*m.createTick());
        LatencyBarcode::write(frame.view, tick->tickId);
        clock.advance(0.001 * i); // round trip of i ms
        ASSERT_TRUE(m.checkFrame(frame.view)) << i;
        EXPECT_FALSE(m.checkFrame(frame.view)); // the same frame again completes nothing
    }
    const auto all = m.allMeasurements();
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front().tickId, 2u);
    EXPECT_EQ(all.back().tickId, 101u);
    EXPECT_NEAR(*m.averageRTT(), 96.5, 1e-3); // ticks 92..101
    EXPECT_NEAR(all.front().roundTripMs, 2.0, 1e-3);

    // Control round trips: the two highest of ten are dropped.
    LatencyMeasurement c(clock.clock);
    for (double rtt : {10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0, 100.0, 200.0}) {
        clock.advance(2.0);
        const auto ping = c.createControlPing();
        clock.advance(rtt / 1000.0);
        c.handleControlPong(*LatencyMeasurement::handleControlPing(*ping));
        if (rtt == 10.0) {
            EXPECT_NEAR(*c.averageControlRTT(), 10.0, 1e-3); // a single value is itself
        }
    }
    EXPECT_NEAR(*c.averageControlRTT(), 13.5, 1e-3);
    EXPECT_TRUE(c.allMeasurements().empty()); // control trips are not the screen's
}

TEST(LatencyBarcode, CodeWordBitsAndLevels)
{
    EXPECT_EQ(LatencyBarcode::codeWord(5), 0xA005);
    EXPECT_EQ(LatencyBarcode::codeWord(0x12345), 0xA345);

    MemFrame luma(PixelLayout::nv12, 32, 8);
    ASSERT_TRUE(LatencyBarcode::write(luma.view, 5));
    const int expected[16] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(luma.bytes[y * luma.view.stride + x], expected[x] ? 235 : 16) << x << "," << y;
        }
        EXPECT_EQ(luma.bytes[y * luma.view.stride + 16], 90); // nothing right of the barcode
    }
    EXPECT_EQ(luma.bytes[4 * luma.view.stride], 90); // nothing below it
    EXPECT_EQ(LatencyBarcode::read(luma.view), 5);

    MemFrame bgra(PixelLayout::bgra, 16, 4, 0);
    ASSERT_TRUE(LatencyBarcode::write(bgra.view, 0xABC));
    EXPECT_EQ(bgra.bytes[0], 235);
    EXPECT_EQ(bgra.bytes[1], 235);
    EXPECT_EQ(bgra.bytes[2], 235);
    EXPECT_EQ(bgra.bytes[3], 255);
    EXPECT_EQ(bgra.bytes[4 + 1], 16);
    EXPECT_EQ(LatencyBarcode::read(bgra.view), 0xABC);
    // Only the green byte is read.
    for (int x = 0; x < 16; ++x) {
        bgra.bytes[bgra.view.stride + x * 4] = 0;
        bgra.bytes[bgra.view.stride + x * 4 + 2] = 255;
    }
    EXPECT_EQ(LatencyBarcode::read(bgra.view), 0xABC);

    // Threshold: 128 reads 0, 129 reads 1; a wrong marker reads nothing.
    MemFrame t(PixelLayout::i420, 16, 4);
    setRow1(t, {129, 128, 129, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 129, 128, 129});
    EXPECT_EQ(LatencyBarcode::read(t.view), 5);
    setRow1(t, {128, 129, 128, 129, 128, 128, 128, 128, 128, 128, 128, 128, 128, 129, 128, 129});
    EXPECT_EQ(LatencyBarcode::read(t.view), std::nullopt);

    // Frames the barcode does not fit, and other layouts, are left alone.
    MemFrame narrow(PixelLayout::nv12, 15, 4);
    EXPECT_FALSE(LatencyBarcode::write(narrow.view, 5));
    EXPECT_EQ(narrow.bytes[0], 90);
    MemFrame shallow(PixelLayout::bgrx, 16, 3);
    EXPECT_FALSE(LatencyBarcode::write(shallow.view, 5));
    EXPECT_FALSE(LatencyBarcode::read(shallow.view));
    MemFrame other(PixelLayout::other, 64, 64);
    EXPECT_FALSE(LatencyBarcode::write(other.view, 5));
    EXPECT_FALSE(LatencyBarcode::read(FrameView{}));
}

TEST(LatencyWatermark, HostPaintsEachReceivedIdIntoExactlyOneFrame)
{
    FakeClock clock;
    LatencyMeasurement host(clock.clock);
    MemFrame frame(PixelLayout::bgrx, 64, 16);
    EXPECT_FALSE(host.paintWatermark(frame.view)); // nothing received yet

    // Two viewers' ticks arrive before the next frame: only the latest is painted.
    host.setWatermarkTickId(7);
    host.setWatermarkTickId(9);
    EXPECT_TRUE(host.paintWatermark(frame.view));
    EXPECT_EQ(LatencyBarcode::read(frame.view), 9);
    MemFrame next(PixelLayout::bgrx, 64, 16);
    EXPECT_FALSE(host.paintWatermark(next.view));

    // An unsupported frame uses the id up.
    host.setWatermarkTickId(11);
    MemFrame unsupported(PixelLayout::other, 64, 16);
    EXPECT_FALSE(host.paintWatermark(unsupported.view));
    EXPECT_FALSE(host.paintWatermark(next.view));

    // Each viewer completes only its own pending tick.
    LatencyMeasurement viewerA(clock.clock);
    LatencyMeasurement viewerB(clock.clock);
    viewerA.createTick(); // id 1
    clock.advance(0.05);
    host.setWatermarkTickId(1);
    host.paintWatermark(next.view);
    EXPECT_TRUE(viewerA.checkFrame(next.view));
    EXPECT_FALSE(viewerB.checkFrame(next.view));
}

TEST(LatencyWatermark, TwelveBitIdsMatchTheNewestPendingTick)
{
    FakeClock clock;
    LatencyMeasurement viewer(clock.clock);
    // 4097 ticks whose frames never came back: ids 1 and 4097 share their low 12 bits.
    for (int i = 0; i < 4097; ++i) {
        clock.advance(2.0);
        viewer.createTick();
    }
    MemFrame frame(PixelLayout::nv12, 16, 4);
    LatencyBarcode::write(frame.view, 4097);
    const auto m = viewer.checkFrame(frame.view);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->tickId, 4097u);
    EXPECT_NEAR(m->roundTripMs, 0.0, 1e-3);
    const auto older = viewer.checkFrame(frame.view);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->tickId, 1u);
}

TEST(LatencyMeasurement, SafeFromSeveralThreadsAtOnce)
{
    LatencyMeasurement m; // the real clock
    std::atomic<bool> stop{false};
    MemFrame hostFrame(PixelLayout::bgrx, 32, 8);
    MemFrame viewerFrame(PixelLayout::nv12, 32, 8);
    std::thread capture([&] {
        while (!stop) {
            m.paintWatermark(hostFrame.view);
        }
    });
    std::thread render([&] {
        while (!stop) {
            m.checkFrame(viewerFrame.view);
            m.averageRTT();
        }
    });
    for (std::uint32_t i = 1; i < 2000; ++i) {
        m.setWatermarkTickId(i);
        m.handleControlPong(LatencyMeasurement::encodeControlPong({i, 0}));
        m.averageControlRTT();
        m.createTick();
        m.createControlPing();
    }
    stop = true;
    capture.join();
    render.join();
    EXPECT_LE(m.allMeasurements().size(), 100u);
}

TEST(LatencyTracker, BreaksTheDelayIntoItsParts)
{
    LatencyTracker tracker;
    DetailedStats s;
    s.framesEncoded = 100;
    s.totalEncodeTime = 1.0;
    s.framesDecoded = 50;
    s.totalDecodeTime = 0.5;
    s.jitterBufferEmitted = 50;
    s.jitterBufferDelay = 2.0;
    EXPECT_EQ(tracker.update(s, 0.04), LatencyTracker::Breakdown{});

    s.framesEncoded = 130; // 30 frames in 0.15 s: 5 ms each
    s.totalEncodeTime = 1.15;
    s.framesDecoded = 80; // 30 frames in 0.06 s: 2 ms each
    s.totalDecodeTime = 0.56;
    s.jitterBufferEmitted = 80; // 30 frames, 0.9 s: 30 ms each
    s.jitterBufferDelay = 2.9;
    auto b = tracker.update(s, 0.04);
    EXPECT_NEAR(*b.encodeMs, 5.0, 1e-9);
    EXPECT_NEAR(*b.decodeMs, 2.0, 1e-9);
    EXPECT_NEAR(*b.jitterBufMs, 30.0, 1e-9);
    EXPECT_NEAR(*b.networkMs, 20.0, 1e-9);
    EXPECT_NEAR(*b.e2eMs, 57.0, 1e-9);
    EXPECT_FALSE(b.isPartial);

    // Nothing encoded or decoded this poll: those parts keep their earlier means.
    b = tracker.update(s, 0.08);
    EXPECT_NEAR(*b.encodeMs, 5.0, 1e-9);
    EXPECT_NEAR(*b.networkMs, 30.0, 1e-9); // mean of 20 and 40

    // Counters that went backwards give no sample for their part and a new baseline.
    DetailedStats restarted;
    restarted.framesEncoded = 10;
    restarted.totalEncodeTime = 0.02;
    b = tracker.update(restarted, std::nullopt);
    EXPECT_NEAR(*b.encodeMs, 5.0, 1e-9);
    restarted.framesEncoded = 20;
    restarted.totalEncodeTime = 0.12; // 10 ms each
    b = tracker.update(restarted, std::nullopt);
    EXPECT_NEAR(*b.encodeMs, 7.5, 1e-9);

    // Only a round trip: the network part alone, partial.
    LatencyTracker rttOnly;
    rttOnly.update(DetailedStats{}, std::nullopt);
    b = rttOnly.update(DetailedStats{}, 0.1);
    EXPECT_FALSE(b.encodeMs);
    EXPECT_NEAR(*b.networkMs, 50.0, 1e-9);
    EXPECT_NEAR(*b.e2eMs, 50.0, 1e-9);
    EXPECT_TRUE(b.isPartial);
    // A poll with nothing at all adds no sample and keeps the figures.
    EXPECT_EQ(rttOnly.update(DetailedStats{}, std::nullopt), b);

    // After six samples only the latest five count.
    LatencyTracker window;
    window.update(DetailedStats{}, std::nullopt);
    for (double rtt : {0.2, 0.01, 0.01, 0.01, 0.01, 0.01}) {
        b = window.update(DetailedStats{}, rtt);
    }
    EXPECT_NEAR(*b.networkMs, 5.0, 1e-9);
}
