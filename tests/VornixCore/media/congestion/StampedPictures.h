#pragma once
// Shared-screen pictures that carry their own number, and the clock of when each was pushed, so a
// test reads the end-to-end delay off what the viewer draws: sixteen 64-pixel blocks along the top
// (white 1, black 0) survive scaling and heavy compression. Below them the picture changes
// wholly every frame: a detailed texture of small tiles scrolling sideways, as a busy screen does.
#include "VornixCore/media/WebRTCTypes.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace vornix::media::test {

constexpr int kStampBits = 16;
constexpr int kStampBlock = 64; // pixels at 1920 wide

inline std::shared_ptr<const PixelBuffer> stampedPicture(int n, int width = 1920, int height = 1080)
{
    static const std::vector<std::uint8_t> texture = [] {
        // Flat 8-pixel tiles of random shades: as detailed as a page of small print, not noise.
        std::vector<std::uint8_t> t(4096 * 1080);
        std::mt19937 random(7);
        std::vector<std::uint8_t> tiles((4096 / 8) * (1080 / 8 + 1));
        for (auto& v : tiles) {
            v = std::uint8_t(40 + random() % 176);
        }
        for (int row = 0; row < 1080; ++row) {
            for (int col = 0; col < 4096; ++col) {
                t[std::size_t(row) * 4096 + std::size_t(col)] =
                    tiles[std::size_t(row / 8) * (4096 / 8) + std::size_t(col / 8)];
            }
        }
        return t;
    }();
    auto frame = std::make_shared<PixelBuffer>(PixelBuffer::allocate(PixelFormat::I420, width, height));
    std::uint8_t* y = frame->mutablePlane(0);
    for (int plane = 1; plane < 3; ++plane) {
        std::memset(frame->mutablePlane(plane), 128, std::size_t(frame->strides[plane]) * std::size_t(height / 2));
    }
    const auto stride = std::size_t(frame->strides[0]);
    const int shift = (n * 24) % 2048;
    for (int row = 0; row < height; ++row) {
        std::memcpy(y + std::size_t(row) * stride, texture.data() + std::size_t(row % 1080) * 4096 + std::size_t(shift),
                    std::size_t(width));
    }
    const int block = kStampBlock * width / 1920;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const std::uint8_t level = (n >> (kStampBits - 1 - bit)) & 1 ? 235 : 16;
        for (int row = 0; row < block; ++row) {
            std::memset(y + std::size_t(row) * stride + std::size_t(bit * block), level, std::size_t(block));
        }
    }
    return frame;
}

// The number a received picture carries, read at the middle of each block; none when too small.
inline std::optional<int> stampOf(const PixelBuffer& frame)
{
    if (!frame.data || frame.width < 64 || frame.format != PixelFormat::I420) {
        return std::nullopt;
    }
    const std::uint8_t* y = frame.plane(0);
    const int block = kStampBlock * frame.width / 1920;
    int n = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const std::uint8_t v =
            y[std::size_t(block / 2) * std::size_t(frame.strides[0]) + std::size_t(bit * block + block / 2)];
        n = (n << 1) | (v > 128 ? 1 : 0);
    }
    return n;
}

// When each numbered picture was pushed, and how late each drawn one arrived (render thread).
class DelayLog : public VideoRenderer {
public:
    using Clock = std::chrono::steady_clock;

    void pushed(int n)
    {
        std::lock_guard lock(m_mutex);
        m_pushedAt[n] = Clock::now();
        if (m_pushedAt.size() > 20000) {
            m_pushedAt.erase(m_pushedAt.begin());
        }
    }
    void renderFrame(const PixelBuffer& frame) override
    {
        const auto n = stampOf(frame);
        std::lock_guard lock(m_mutex);
        ++m_frames;
        m_width = frame.width;
        if (!n) {
            return;
        }
        const auto it = m_pushedAt.find(*n);
        if (it != m_pushedAt.end()) {
            m_delays.push_back({Clock::now(), std::chrono::duration<double>(Clock::now() - it->second).count()});
        }
    }
    // Delays of pictures drawn after `from`, in seconds.
    std::vector<double> delaysSince(Clock::time_point from) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<double> out;
        for (const auto& d : m_delays) {
            if (d.first >= from) {
                out.push_back(d.second);
            }
        }
        return out;
    }
    // The longest wait for a drawn picture between `from` and `to`, in seconds: a loss burst that
    // freezes the picture shows here however many pictures came on either side of it.
    double longestGapBetween(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard lock(m_mutex);
        Clock::time_point last = from;
        double longest = 0;
        for (const auto& d : m_delays) {
            if (d.first < from || d.first > to) {
                continue;
            }
            longest = std::max(longest, std::chrono::duration<double>(d.first - last).count());
            last = d.first;
        }
        return std::max(longest, std::chrono::duration<double>(to - last).count());
    }
    int frames() const
    {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    int width() const
    {
        std::lock_guard lock(m_mutex);
        return m_width;
    }

private:
    mutable std::mutex m_mutex;
    std::map<int, Clock::time_point> m_pushedAt;
    std::vector<std::pair<Clock::time_point, double>> m_delays;
    int m_frames = 0;
    int m_width = 0;
};

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace vornix::media::test
