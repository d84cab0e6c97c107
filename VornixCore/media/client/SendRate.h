#pragma once
// The congestion control of one client's current connection, on every path: once a second it
// reads what the peer reported about our video (loss and round trip from its receiver reports,
// its own estimate where it sends a REMB), lets the SendRateController judge the bandwidth, and
// keeps the screen, webcam and voice senders within it: the voice takes a share that falls with the
// estimate, the video lines share the rest, and below the floors the screen's picture gets smaller and both lines'
// frame rate lower. On a relayed path the quality engine's own ladder still applies; the sender keeps to whichever is
// lower. The screen's encoder also keeps to its own load (EncoderLoad): a lower frame rate, then a smaller picture,
// while it cannot keep pace on this machine. Main thread only.
#include "Platform/Clock.h"
#include "VornixCore/media/client/ClientLines.h"
#include "VornixCore/media/stats/EncoderLoad.h"
#include "VornixCore/media/stats/SendRateController.h"

#include <cstdint>
#include <map>
#include <optional>

namespace vornix::media {

class SendRate {
public:
    static constexpr std::int64_t kWebcamMaxBitrate = 800'000; // the webcam line's own ceiling

    SendRate(ClientLines& lines, platform::Clock& clock) : m_lines(lines), m_clock(clock) {}
    SendRate(const SendRate&) = delete;
    SendRate& operator=(const SendRate&) = delete;

    // The once-a-second timer (first tick a second from now); stop() also forgets the connection.
    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    // One step: reads the reports that arrived since the last, judges, applies.
    void tick();

    const SendRateController& controller() const { return m_controller; }

private:
    void apply(const SendLimit& limit);
    // The screen encoder's mean time per frame since the last tick (none when it encoded nothing).
    std::optional<double> screenEncodeSeconds(const VideoSendBranch* screen);

    ClientLines& m_lines;
    platform::Clock& m_clock;
    platform::Timer m_timer;
    SendRateController m_controller;
    std::uint64_t m_generation = 0;
    std::map<std::uint32_t, platform::MonotonicTime> m_seenReports; // per SSRC, the last counted
    std::optional<platform::MonotonicTime> m_seenEstimate;
    std::optional<SendLimit> m_applied;
    EncoderLoad m_encoderLoad;
    std::optional<EncoderStep> m_appliedEncoderStep;
    const VideoSendBranch* m_measuredScreen = nullptr; // identity only: whose counts are below
    double m_encodeSecondsBefore = 0;                  // the screen encoder's totals at the last tick
    long long m_framesBefore = 0;
    const VideoSendBranch* m_appliedScreen = nullptr; // identities only, never used
    const VideoSendBranch* m_appliedWebcam = nullptr;
    int m_appliedFeeding = 0; // bit 1: the screen feeds, bit 2: the webcam
    std::int64_t m_loggedEstimate = 0;
};

} // namespace vornix::media
