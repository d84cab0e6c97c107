#pragma once
// What the peer-connection benches share: two clients in this process on loopback, a 1080p
// screen-like picture whose top band carries a frame id as a flat luma level, a renderer that
// reads the id back and times each id from its push, and percentiles.
#include "../tests/VornixCore/media/WebRTCClientFixture.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace vornix::media::bench {

constexpr int kIdLevels = 25; // frame ids carried as flat luma levels 16, 24, ... 208

inline std::int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class LatencyRenderer : public VideoRenderer {
public:
    void renderFrame(const PixelBuffer& frame) override
    {
        const std::uint8_t* y = frame.plane(0);
        if (!y) {
            return;
        }
        // Mean of a block in the middle of the marked band.
        int sum = 0;
        for (int r = 100; r < 116; ++r) {
            for (int c = 100; c < 116; ++c) {
                sum += y[std::size_t(r) * std::size_t(frame.strides[0]) + std::size_t(c)];
            }
        }
        const int level = std::clamp(int(std::lround((sum / 256.0 - 16.0) / 8.0)), 0, kIdLevels - 1);
        std::lock_guard lock(mutex);
        ++frames;
        if (auto it = pushedAt.find(level); it != pushedAt.end()) {
            latenciesMs.push_back(double(nowUs() - it->second) / 1000.0);
            pushedAt.erase(it);
        }
    }
    std::mutex mutex;
    std::map<int, std::int64_t> pushedAt;
    std::vector<double> latenciesMs;
    int frames = 0;
};

inline std::shared_ptr<const PixelBuffer> markedPicture(int id)
{
    auto frame = std::make_shared<PixelBuffer>(PixelBuffer::allocate(PixelFormat::I420, 1920, 1080));
    std::uint8_t* y = frame->mutablePlane(0);
    // Screen-like content: text-ish stripes below, the id band on top.
    for (int r = 0; r < 1080; ++r) {
        std::uint8_t* row = y + std::size_t(r) * 1920;
        if (r < 240) {
            std::memset(row, 16 + 8 * id, 1920);
        } else {
            for (int c = 0; c < 1920; ++c) {
                row[c] = std::uint8_t(((c / 7 + r / 13 + id) % 5 == 0) ? 40 : 230);
            }
        }
    }
    std::memset(frame->mutablePlane(1), 128, std::size_t(960 * 540));
    std::memset(frame->mutablePlane(2), 128, std::size_t(960 * 540));
    return frame;
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

struct Pair : test::ClientPairTest {
    void TestBody() override {}
    using ClientPairTest::host;
    using ClientPairTest::hostDelegate;
    using ClientPairTest::outgoing;
    using ClientPairTest::SetUp;
    using ClientPairTest::TearDown;
    using ClientPairTest::viewer;
    using ClientPairTest::viewerDelegate;
};

// Sets the pair up with `codec` first on the screen line and connects it; the milliseconds from
// the offer to both sides' ICE connected.
inline double connectOnce(Pair& pair, stats::PreferredCodec codec)
{
    pair.SetUp();
    pair.host->setPreferredCodecValue(codec);
    pair.host->setup(true, {}, false);
    pair.viewer->setup(false, {}, false);
    QElapsedTimer t;
    t.start();
    auto offer = QCoro::waitFor(pair.host->createOffer());
    QCoro::waitFor(pair.viewer->setRemoteDescription(*offer));
    auto answer = QCoro::waitFor(pair.viewer->createAnswer());
    QCoro::waitFor(pair.host->setRemoteDescription(*answer));
    vornix::test::waitUntil(
        [&] {
            return pair.hostDelegate->sawState(IceConnectionState::connected)
                   && pair.viewerDelegate->sawState(IceConnectionState::connected);
        },
        20000);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace vornix::media::bench
