/*
 * Samples pictures cheaply, decides when a still one is due again, and tells motion from calm. In
 * MotionTracker, noteChangedFrame only turns motion on and checkCalm only turns it off; both
 * measure from the same last change, so their times must come from one clock, in seconds.
 */
#include "VornixCore/capture/CapturePacing.h"

#include <algorithm>
#include <cstring>

namespace vornix::capture {

uint64_t quickFingerprint(const CapturedFrame& frame)
{
    if (frame.isNull()) {
        return 0;
    }
    const auto w = static_cast<uint64_t>(frame.width());
    const auto h = static_cast<uint64_t>(frame.height());
    const uint64_t s = static_cast<uint64_t>(frame.stride()) / 8;
    const uint64_t words = frame.byteSize() / 8;
    if (words == 0) {
        return 0;
    }
    // The colours only: a grab's fourth bytes are whatever the server left there.
    constexpr uint64_t colours = 0x00FFFFFF00FFFFFFull;
    auto word = [&](uint64_t index) {
        uint64_t v = 0;
        std::memcpy(&v, frame.constData() + std::min(index, words - 1) * 8, 8);
        return v & colours;
    };
    // For 1920x1080 with a stride of 7680, s is 960 and this reads word 540 * 960 + 480 = 518880.
    // Only four words count, so equal hashes do not prove equal pictures.
    const uint64_t a = word((h / 2) * s + w / 4);
    const uint64_t b = word((h / 4) * s + w / 2);
    const uint64_t c = word((3 * h / 4) * s + w / 2);
    const uint64_t d = word((h / 2) * s + 3 * w / 4);
    return ((a * 31 + b) * 31 + c) * 31 + d;
}

QString pixelFingerprint(const CapturedFrame& frame)
{
    if (frame.isNull() || frame.byteSize() < 8) {
        return QStringLiteral("?");
    }
    const size_t r = static_cast<size_t>(frame.stride());
    const size_t h = static_cast<size_t>(frame.height());
    // The first term keeps all 8 bytes inside a small picture: 4 rows of 16 bytes give min(56,
    // 232) = 56.
    const size_t offset = std::min(h * r - 8, (h / 2) * r + 200);
    QString out;
    for (size_t i = 0; i < 8; ++i) {
        out += QStringLiteral("%1").arg(frame.constData()[offset + i], 2, 16, QLatin1Char('0'));
    }
    return out;
}

bool shouldRepeatFrame(int64_t lastFrameNs, int64_t nowNs)
{
    return static_cast<double>(nowNs - lastFrameNs) / 1e6 > kFrameRepeatThresholdMs;
}

void MotionTracker::begin(double now)
{
    m_lastStateChange = now;
    m_calmCounter = 0;
}

std::optional<int> MotionTracker::noteChangedFrame(double t)
{
    if (m_timestamps.size() >= kMotionHistory) {
        m_timestamps.pop_front();
    }
    // Recorded before the early return, so frames arriving during the waiting second still count
    // towards motion afterwards.
    m_timestamps.push_back(t);
    if (t - m_lastStateChange <= kMotionHysteresis || m_inMotion) {
        return std::nullopt;
    }
    // The frame just added counts too, so 12 earlier ones within the second are enough.
    const int n = static_cast<int>(
        std::count_if(m_timestamps.begin(), m_timestamps.end(), [t](double v) { return v > t - 1.0; }));
    if (n < kMotionFrames) {
        return std::nullopt;
    }
    m_inMotion = true;
    m_lastStateChange = t;
    m_calmCounter = 0;
    return n;
}

MotionTracker::CalmCheck MotionTracker::checkCalm(double now)
{
    CalmCheck check;
    if (!m_inMotion || now - m_lastStateChange <= kMotionHysteresis) {
        return check;
    }
    check.ran = true;
    check.frames = static_cast<int>(
        std::count_if(m_timestamps.begin(), m_timestamps.end(), [now](double v) { return v > now - 0.5; }));
    check.counter = m_calmCounter;
    // Three or more changed frames in the half second keep the motion state.
    if (check.frames >= kCalmFrames) {
        m_calmCounter = 0;
        return check;
    }
    m_calmCounter += 1;
    m_inMotion = false;
    m_lastStateChange = now;
    m_calmCounter = 0;
    check.toCalm = true;
    return check;
}

// The time of the last change stays until begin sets it for the next start.
bool MotionTracker::reset()
{
    const bool was = m_inMotion;
    m_inMotion = false;
    m_timestamps.clear();
    m_calmCounter = 0;
    return was;
}

} // namespace vornix::capture
