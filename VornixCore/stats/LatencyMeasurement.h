#pragma once
// Measures how late the shared screen reaches a viewer (a numbered tick sent on the "latency"
// channel comes back as a barcode in a screen frame) and the data-channel round trip
// ("control_ping" answered by "control_pong"). One object serves both roles; the session
// controller makes a fresh one for every call. Safe from any thread: every table is guarded by
// one lock, held only for the table work; JSON and pixels are handled outside it.
#include "Platform/Clock.h"
#include "VornixCore/json/Decoded.h"
#include "VornixCore/stats/LatencyBarcode.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _GstBuffer GstBuffer;
typedef struct _GstVideoInfo GstVideoInfo;

namespace vornix::stats {

class LatencyMeasurement {
public:
    // Seconds since 2001-01-01 00:00:00 UTC, the time base of "sentAt" that other peers use.
    static double absoluteTime(const platform::Clock& clock);
    static QDateTime dateFromAbsoluteTime(double absoluteTime);

    static constexpr double measurementInterval = 2.0; // seconds between two ticks, and two pings
    static constexpr std::size_t maxMeasurements = 100;

    struct Measurement {
        std::uint32_t tickId = 0; // the ping id for a control round trip
        double roundTripMs = 0;
        QDateTime timestamp; // when the round trip completed
        bool operator==(const Measurement&) const = default;
    };
    // "latency_tick": viewer to host.
    struct Tick {
        std::uint32_t tickId = 0;
        double sentAt = 0;
        bool operator==(const Tick&) const = default;
    };
    // "control_ping", and its answer "control_pong" with the same id and "sentAt".
    struct ControlPing {
        std::uint32_t pingId = 0;
        double sentAt = 0;
        bool operator==(const ControlPing&) const = default;
    };
    using ControlPong = ControlPing;

    // The clock is read from any thread the measurement is used on.
    explicit LatencyMeasurement(platform::Clock& clock = platform::Clock::system());

    // Viewer: the next tick message, or nothing while the last one is under 2 s old.
    std::optional<QByteArray> createTick();
    // Viewer: reads a decoded frame's barcode and completes the matching tick.
    std::optional<Measurement> checkFrame(const FrameView& frame);
    std::optional<Measurement> checkFrame(GstBuffer* buffer, const GstVideoInfo* info);
    // Mean of the last 10 screen round trips, ms.
    std::optional<double> averageRTT() const;
    std::vector<Measurement> allMeasurements() const;

    std::optional<QByteArray> createControlPing();
    // The "control_pong" answer to a "control_ping"; nothing for anything else.
    static std::optional<QByteArray> handleControlPing(const QByteArray& data);
    std::optional<Measurement> handleControlPong(const QByteArray& data);
    // Mean of the last 10 control round trips without the highest fifth, ms.
    std::optional<double> averageControlRTT() const;

    // A packet of that type, or the refusal naming the member at fault ("type" for another packet).
    static json::Decoded<Tick> parseTick(const QByteArray& data);
    static json::Decoded<ControlPing> parseControlPing(const QByteArray& data);
    static json::Decoded<ControlPong> parseControlPong(const QByteArray& data);
    static QByteArray encodeTick(const Tick& tick);
    static QByteArray encodeControlPing(const ControlPing& ping);
    static QByteArray encodeControlPong(const ControlPong& pong);

    // Host: the id to paint into the next outgoing frame (replaces one not yet painted).
    void setWatermarkTickId(std::uint32_t id);
    // Host: an id waits to be painted (the frame path copies a frame it may not write only then).
    bool hasPendingWatermark() const;
    // Host: paints the pending id into the frame; the id is used up whatever the result.
    bool paintWatermark(const FrameView& frame);
    // The buffer must be writable.
    bool paintWatermark(GstBuffer* buffer, const GstVideoInfo* info);

private:
    std::optional<Measurement> complete(std::map<std::uint32_t, double>& pending, std::vector<Measurement>& done,
                                        std::uint32_t id);
    std::optional<Measurement> completeTickPayload(std::uint16_t payload);
    // The id to paint, used up by whoever takes it.
    std::optional<std::uint32_t> takeWatermarkTickId();

    double absoluteNow() const { return absoluteTime(m_clock); }

    platform::Clock& m_clock;
    mutable std::mutex m_lock; // guards everything below
    std::map<std::uint32_t, double> m_pendingTicks;
    std::uint32_t m_nextTickId = 1;
    std::vector<Measurement> m_measurements;
    double m_lastTickTime = 0;
    std::map<std::uint32_t, double> m_pendingControlPings;
    std::uint32_t m_nextControlPingId = 1;
    std::vector<Measurement> m_controlMeasurements;
    double m_lastControlPingTime = 0;
    std::optional<std::uint32_t> m_pendingWatermarkTickId;
};

} // namespace vornix::stats
