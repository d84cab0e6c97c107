#pragma once
// Requests for a key frame, on both sides of a video stream.
// The viewer: what a received stream's depayloader and decoder ask for (a key frame after a lost
// packet, a dropped picture or a picture that would not decode) is passed on to the sender as a
// picture loss (PLI) at the pace KeyFrameAskPace sets, with a line "[WebRTC] <stream>: key frame
// asked (...)" for each ask that goes out; the others are dropped before they leave the stream.
// The host: the viewer's asks reach the encoder as requests up the stream (the RTP session turns a
// PLI or FIR into one); each key frame the encoder then sends is told in a line "[WebRTC]
// <stream>: key frame sent for the viewer (...)".
#include "Platform/Clock.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

typedef struct _GstElement GstElement;

namespace vornix::media {

class KeyFrameAsks {
public:
    // Time comes from `clock`, which outlives these asks and the streams they pace.
    explicit KeyFrameAsks(const platform::Clock& clock) : m_clock(clock) {}

    // Main thread, once a second: the path's round trip (seconds; none when unknown).
    void setRoundTrip(std::optional<double> seconds);

    // Streaming thread, while the stream's branch is made: paces the asks of the stream that
    // `depayloader` starts (`stream`: its name in the log, "screen stream"), and has its decoder
    // (may be null) ask when a picture does not decode. The pad probes hold `asks` weakly: once
    // it is gone the asks pass unpaced.
    static void pace(const std::shared_ptr<KeyFrameAsks>& asks, GstElement* depayloader, GstElement* decoder,
                     const std::string& stream);

    // Any thread: when the viewer's ask is answered, as the pace reads time.
    platform::MonotonicTime now() const { return m_clock.monotonicNow(); }
    std::optional<double> roundTrip() const;

private:
    const platform::Clock& m_clock;
    std::atomic<double> m_roundTrip{-1}; // seconds; negative: unknown
};

// Logs each key frame `encoder` sends after a viewer asked for one (`stream`: the stream's name in
// the log). Time comes from `clock`, which outlives the encoder. The pad probe goes with the pad.
void watchKeyFrameAnswers(GstElement* encoder, const std::string& stream, const platform::Clock& clock);

} // namespace vornix::media
