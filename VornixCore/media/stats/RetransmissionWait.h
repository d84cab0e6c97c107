#pragma once
// How long the shared screen's jitter buffer waits for a missing packet before it counts it lost.
// The screen is shown as soon as it is decoded, and the buffer holds pictures back only while a
// packet is missing: on a clean path the wait is short, so a stray loss costs little more than the
// key frame the viewer then asks for. Once packets go missing, the viewer's retransmission request
// (NACK) has to reach the sender and the packet come back before the wait ends, or nothing is ever
// repaired and every picture waits for a key frame, which loses a packet of its own on a lossy
// path: so the wait grows to a few round trips of the path (room for a second request when the
// first or its answer was lost too), bounded so that a packet that never comes holds the picture
// back only briefly, and goes back to short after a clean spell. The buffer counts a packet's wait
// from its picture's time, not from when it was seen missing: the packets of a picture that took
// long to encode (a key frame, a busy machine) come well after that time, and a loss among them
// is seen missing when its wait is nearly over, so the wait also takes in how late the packets
// came lately. A plain value, fed once a second (main thread) with the buffer's running counters.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vornix::media {

// The jitter buffer's running counters and its own measure of the round trip.
struct JitterBufferFigures {
    std::uint64_t pushed = 0;    // packets passed on
    std::uint64_t lost = 0;      // packets counted lost (their wait ran out)
    std::uint64_t late = 0;      // packets that came after they were counted lost
    std::uint64_t requested = 0; // retransmission requests sent
    std::uint64_t repaired = 0;  // packets that came back after a request
    double asksPerPacket = 0;    // requests for each packet asked for, averaged
    // From a request to the packet's arrival, averaged (seconds); none before one came back.
    std::optional<double> retransmissionRoundTrip;
    // Not a counter: the most a packet passed on since the last reading came after its picture's
    // time as the buffer reckons it (zero when none came late).
    std::chrono::milliseconds latestArrival{0};
    bool operator==(const JitterBufferFigures&) const = default;
};

// How the buffer asks for a missing packet within its wait: soon after it is seen missing, then
// again each time an answer could have come back and did not (the ask or the packet was lost too),
// as long as an answer can still come before the wait ends.
struct RetransmissionAsks {
    std::chrono::milliseconds firstAfter{0}; // from the packet seen missing to the first ask
    std::chrono::milliseconds every{0};      // between two asks for one packet
    std::chrono::milliseconds within{0};     // asks go out only this long after the first
    int most = 0;                            // asks for one packet at most
    bool operator==(const RetransmissionAsks&) const = default;
};

class RetransmissionWait {
public:
    static constexpr std::chrono::milliseconds kClean{20};    // no packet went missing lately
    static constexpr std::chrono::milliseconds kLongest{250}; // a packet that never comes holds no longer
    static constexpr std::chrono::milliseconds kMargin{40};   // beside the round trips: the request's own delay
    static constexpr int kRoundTrips = 3;                     // the first request and two more
    // Without any measure of the round trip, the path is taken to be this long.
    static constexpr std::chrono::milliseconds kUnknownRoundTrip{50};
    static constexpr int kCleanSeconds = 10; // seconds without a missing packet before the wait is short again
    // How late packets came is taken over this many seconds (the slow pictures come now and then),
    // in steps of kLatenessStep (the wait does not move with every reading), and up to
    // kLongestLateness: a stalled picture does not hold every later loss for long.
    static constexpr int kLatenessSeconds = 5;
    static constexpr std::chrono::milliseconds kLatenessStep{10};
    static constexpr std::chrono::milliseconds kLongestLateness{250};

    // One second: the buffer's counters now, and the path's round trip as this side measured it
    // (seconds; none when unknown). Returns the wait that now holds.
    std::chrono::milliseconds update(const JitterBufferFigures& now, std::optional<double> pathRoundTrip);
    std::chrono::milliseconds wait() const { return m_wait; }
    // The wait while packets go missing, for a path of this round trip (seconds; none: unknown)
    // whose packets come up to `lateness` after their picture's time.
    static std::chrono::milliseconds lossyWait(std::optional<double> roundTrip,
                                               std::chrono::milliseconds lateness = std::chrono::milliseconds{0});
    // How late the packets came over the last kLatenessSeconds readings, as the wait takes it in.
    std::chrono::milliseconds lateness() const;

    // A missing packet is asked for this soon: a packet overtaken by a few others is missing, not
    // late, on any path this buffer serves.
    static constexpr std::chrono::milliseconds kFirstAsk{5};
    // Beside the round trip, before an unanswered ask counts as lost: the sender's time to answer.
    static constexpr std::chrono::milliseconds kAnswerMargin{10};
    // The asks that fit a wait on a path of this round trip (seconds; none: unknown).
    static RetransmissionAsks asksWithin(std::chrono::milliseconds wait, std::optional<double> roundTrip);
    // The asks for the wait that now holds, on the round trip last given.
    RetransmissionAsks asks() const { return asksWithin(m_wait, m_roundTrip); }

private:
    std::optional<JitterBufferFigures> m_previous;
    std::chrono::milliseconds m_wait = kClean;
    std::optional<double> m_roundTrip; // the longer of the path's and the buffer's, last given
    int m_cleanSeconds = 0;
    std::array<std::chrono::milliseconds, kLatenessSeconds> m_latest{}; // the last readings' latestArrival
    std::size_t m_readings = 0;
};

} // namespace vornix::media
