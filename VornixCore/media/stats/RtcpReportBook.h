#pragma once
// The receiver's reports about each of our RTP streams, read from the RTCP the peer sends.
//
// webrtcbin 1.22 keeps only the last report block of each reporting source: when the peer reports
// on our audio and our screen in one packet, whichever block comes last is the only one the
// statistics show, so for some calls the screen line never has loss or round-trip figures. This
// book keeps the latest block per reported SSRC instead, and measures the round trip from the time
// our own sender report left (so no clock of the peer's is involved).
//
// Only blocks about our own streams are kept: a stream is ours once we sent a sender report for
// it (at most kMaxOwnStreams, the oldest forgotten first). Blocks about any other SSRC are peer
// input naming nothing of ours and are ignored, so the book cannot grow with what a peer makes up.
//
// Threads: onSending/onReceiving run on the RTP session's threads; reports() on any thread.
#include "Platform/Clock.h"
#include "VornixCore/json/Decoded.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstElement GstElement;

namespace vornix::media {

// One report block about one of our streams, as last received.
struct ReceiverReport {
    std::uint32_t ssrc = 0;              // our stream the block is about
    double fractionLost = 0;             // 0..1, over the peer's last interval
    std::int64_t packetsLost = 0;        // cumulative (may dip below zero on duplicates)
    std::uint32_t jitter = 0;            // in the stream's timestamp units
    std::optional<double> roundTripTime; // seconds; none until a block names one of our sender reports
    platform::MonotonicTime receivedAt;

    bool operator==(const ReceiverReport&) const = default;
};

// The receiver's own estimate of what it can take (REMB: a receiver-side bandwidth estimate), as
// last received about one of our streams.
struct ReceiverEstimate {
    std::int64_t bitsPerSecond = 0;
    platform::MonotonicTime receivedAt;
    bool operator==(const ReceiverEstimate&) const = default;
};

// What the peer's transport-wide feedback said about our packets since it was last taken: the RTP
// session matches each reported arrival to when the packet left and sums a short window of them
// at each feedback packet. A window whose packets took longer to arrive than to leave (received
// rate well under the sent rate) means a queue grew on the way.
struct TransportFeedbackSummary {
    int windows = 0;                  // feedback packets summed
    int queueGrowing = 0;             // of them, windows whose received rate fell well under the sent rate
    double worstLoss = 0;             // 0..1, the highest loss of a window
    std::int64_t receivedBitrate = 0; // bit/s, the lowest received rate of a window where the queue grew
    bool operator==(const TransportFeedbackSummary&) const = default;

    // A window counts as a growing queue when it arrived at less than this share of the sent rate.
    static constexpr double kQueueGrowingRatio = 0.85;
    // One window's figures (the RTP session's statistics of a feedback packet).
    void add(double lossFraction, std::int64_t sent, std::int64_t received);
};

// Where this side's own receiver estimate comes from when it sends RTCP: none while it has nothing
// to say. Called on the RTP session's thread.
class ReceiverEstimateSource {
public:
    virtual ~ReceiverEstimateSource() = default;
    struct Remb {
        std::int64_t bitsPerSecond = 0;
        std::vector<std::uint32_t> ssrcs; // the peer's streams it is about
    };
    virtual std::optional<Remb> rembToSend() = 0;
    // The peer's streams it watches. While it asks nothing (rembToSend() gives none), the book
    // still tells the peer it limits nothing: a sender that never hears a receiver estimate
    // cannot tell a receiver that keeps up from one that says nothing, and keeps to a ceiling.
    virtual std::vector<std::uint32_t> watchedStreams() const { return {}; }
    // At or above this, an estimate limits nothing.
    static constexpr std::int64_t kNoLimit = 100'000'000;
};

class RtcpReportBook {
public:
    // Arrival and send times are read from `clock`, which outlives the book.
    explicit RtcpReportBook(const platform::Clock& clock = platform::Clock::system()) : m_clock(&clock) {}

    // Feeds `book` from every RTP session inside `bin` (webrtcbin's rtpbin makes them), now and
    // later. Returns the signal handler on `bin`.
    static unsigned long watch(GstElement* bin, const std::shared_ptr<RtcpReportBook>& book);

    // An RTCP compound packet we send / we received. Malformed packets are ignored.
    void onSending(GstBuffer* rtcp);
    void onReceiving(GstBuffer* rtcp);

    // The same, for the parts of a packet (tests and the two callbacks above).
    void noteOwnStream(std::uint32_t ssrc);
    void noteSenderReport(std::uint64_t ntpTime);
    void noteReportBlock(std::uint32_t ssrc, std::uint8_t fractionLost, std::int32_t packetsLost, std::uint32_t jitter,
                         std::uint32_t lastSenderReport, std::uint32_t delaySinceLastSenderReport);

    std::vector<ReceiverReport> reports() const;
    // The latest REMB that named one of our streams.
    std::optional<ReceiverEstimate> receiverEstimate() const;
    void noteReceiverEstimate(std::int64_t bitsPerSecond, const std::vector<std::uint32_t>& ssrcs);

    // Transport-wide feedback packets this side sent (the RTP session writes them where the peer's
    // packets carry transport-wide sequence numbers).
    std::uint64_t transportFeedbackSent() const { return m_transportFeedbackSent.load(); }

    // Transport-wide feedback packets received from the peer, and what they said since the last take
    // (one reader: the congestion control's once-a-second step).
    std::uint64_t transportFeedbackReceived() const { return m_transportFeedbackReceived.load(); }
    // Of them, those the RTP session matched to packets it numbered (its statistics of a window).
    std::uint64_t transportFeedbackMatched() const { return m_transportFeedbackMatched.load(); }
    void noteTransportFeedback(double lossFraction, std::int64_t sentBitrate, std::int64_t receivedBitrate);
    TransportFeedbackSummary takeTransportFeedback();

    // What this side tells its peer about the peer's streams: a REMB appended to the RTCP it sends.
    void setEstimateSource(std::shared_ptr<ReceiverEstimateSource> source);

    // RFC-style REMB feedback-control information (the bytes after the packet's media SSRC):
    // "REMB", the SSRC count, a 6-bit exponent and 18-bit mantissa, the SSRCs. Parsing refuses
    // anything malformed, saying what.
    static std::vector<std::uint8_t> rembFci(std::int64_t bitsPerSecond, const std::vector<std::uint32_t>& ssrcs);
    static json::Decoded<std::pair<std::int64_t, std::vector<std::uint32_t>>> parseRembFci(const std::uint8_t* data,
                                                                                           std::size_t length);

    // Round trip of a block (RFC 3550 6.4.1): arrival minus the time the named sender report left
    // minus the delay the peer held it (1/65536 s units). None when negative or implausible.
    static std::optional<double> roundTrip(platform::MonotonicTime sentAt, platform::MonotonicTime arrivedAt,
                                           std::uint32_t delaySinceLastSenderReport);

private:
    platform::MonotonicTime now() const;
    static constexpr std::size_t kSentReports = 64; // sender reports remembered (a few minutes)

public:
    // Our streams: three lines, their retransmission streams, and room for a source that changed.
    static constexpr std::size_t kMaxOwnStreams = 16;

private:
    const platform::Clock* m_clock;
    mutable std::mutex m_mutex;
    std::deque<std::pair<std::uint32_t, platform::MonotonicTime>> m_sent; // middle 32 NTP bits, when
    std::deque<std::uint32_t> m_ownStreams;                               // oldest first
    std::map<std::uint32_t, ReceiverReport> m_reports;                    // our streams only
    std::optional<ReceiverEstimate> m_estimate;
    std::shared_ptr<ReceiverEstimateSource> m_estimateSource;
    std::atomic<std::uint64_t> m_transportFeedbackSent{0};
    std::atomic<std::uint64_t> m_transportFeedbackReceived{0};
    std::atomic<std::uint64_t> m_transportFeedbackMatched{0};
    TransportFeedbackSummary m_transportFeedback; // guarded by m_mutex
};

} // namespace vornix::media
