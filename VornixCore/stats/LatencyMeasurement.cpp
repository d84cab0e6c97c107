/*
 * Measures round trips in two ways: ticks that come back as a barcode in a video frame, and
 * control pings that come back as pongs. Creating either stores its send time under its id; the
 * answer looks that id up, and complete turns the pair into a measurement. On the answering side,
 * a ping is echoed as a pong, and a tick id waits as the pending watermark until a frame is
 * painted. Both times of a measurement come from the local clock, so the two machines' clocks need
 * not agree. One mutex guards the pending maps, results, counters and watermark.
 */
#include "VornixCore/stats/LatencyMeasurement.h"

#include "VornixCore/images/VideoBufferLayout.h"
#include "VornixCore/json/JsonLimits.h"

#include <gst/video/video.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

namespace vornix::stats {

namespace {

using nlohmann::json;

// Seconds from the Unix epoch to 2001-01-01 00:00:00 UTC.
constexpr double kAbsoluteTimeOffset = 978307200.0;

const char* const kTickType = "latency_tick";
const char* const kPingType = "control_ping";
const char* const kPongType = "control_pong";

// Takes any JSON number that is whole and fits 32 bits: 7 and 7.0 both give 7, while -1, 1.5 and
// 4294967296 give none.
std::optional<std::uint32_t> readId(const json& v)
{
    constexpr double kMax = 4294967295.0;
    // The unsigned test must come first, because is_number_integer is also true for unsigned
    // numbers, and those above the signed 64-bit range would not survive the signed read.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u <= 0xFFFFFFFFull ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(u)) : std::nullopt;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        return i >= 0 && i <= 0xFFFFFFFFll ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)) : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The range is checked before the cast, since converting a NaN or an out-of-range double
        // to an integer is undefined.
        if (std::isfinite(d) && std::trunc(d) == d && d >= 0 && d <= kMax) {
            return static_cast<std::uint32_t>(d);
        }
    }
    return std::nullopt;
}

// {"type": <type>, <idKey>: id, "sentAt": number}, with "type" exactly as expected.
vornix::json::Decoded<std::pair<std::uint32_t, double>> decode(const QByteArray& data, const char* type,
                                                               const char* idKey)
{
    using vornix::json::refused;
    const auto parsed = vornix::json::parseWithin(std::string_view(data.constData(), static_cast<size_t>(data.size())),
                                                  vornix::json::Limits{});
    if (!parsed) {
        return parsed.refusal();
    }
    if (!parsed->is_object()) {
        return refused(std::string(), "not a JSON object");
    }
    const json& doc = *parsed;
    const auto t = doc.find("type");
    if (t == doc.end() || !t->is_string() || t->get_ref<const std::string&>() != type) {
        return refused("type", std::string("not \"") + type + "\"");
    }
    const auto id = doc.find(idKey);
    // A missing id and a malformed one end in the same refusal.
    const auto value = id != doc.end() ? readId(*id) : std::nullopt;
    if (!value) {
        return refused(idKey, "not a 32-bit unsigned whole number");
    }
    const auto sentAt = doc.find("sentAt");
    if (sentAt == doc.end() || !sentAt->is_number()) {
        return refused("sentAt", "not a number");
    }
    return std::make_pair(*value, sentAt->get<double>());
}

// Passes a refusal on unchanged, or builds T from the id and the send time, in that order.
template <class T>
vornix::json::Decoded<T> packet(const vornix::json::Decoded<std::pair<std::uint32_t, double>>& fields)
{
    if (!fields) {
        return fields.refusal();
    }
    return T{fields->first, fields->second};
}

// Writes the same three keys that decode demands, so a change to one side must be made to the
// other.
QByteArray encode(const char* type, const char* idKey, std::uint32_t id, double sentAt)
{
    const json doc{{"type", type}, {idKey, id}, {"sentAt", sentAt}};
    return QByteArray::fromStdString(doc.dump());
}

std::optional<double> mean(const std::vector<double>& values)
{
    // No values means no average, rather than a division by zero.
    if (values.empty()) {
        return std::nullopt;
    }
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

std::vector<double> lastRoundTrips(const std::vector<LatencyMeasurement::Measurement>& list, std::size_t n)
{
    std::vector<double> out;
    // With 25 entries and n = 10 the start is 15. The comparison comes first because the unsigned
    // subtraction would wrap for a short list.
    const std::size_t start = list.size() > n ? list.size() - n : 0;
    for (std::size_t i = start; i < list.size(); ++i) {
        out.push_back(list[i].roundTripMs);
    }
    return out;
}

PixelLayout layoutOf(GstVideoFormat format)
{
    switch (format) {
    case GST_VIDEO_FORMAT_BGRx: return PixelLayout::bgrx;
    case GST_VIDEO_FORMAT_BGRA: return PixelLayout::bgra;
    case GST_VIDEO_FORMAT_NV12: return PixelLayout::nv12;
    case GST_VIDEO_FORMAT_I420: return PixelLayout::i420;
    // Other formats become a layout that the barcode code refuses, so such frames are neither
    // painted nor read.
    default: return PixelLayout::other;
    }
}

// The view borrows the mapped plane: its pointer holds only until the frame is unmapped.
FrameView viewOf(GstVideoFrame& frame)
{
    FrameView view;
    view.layout = layoutOf(GST_VIDEO_FRAME_FORMAT(&frame));
    view.data = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    view.stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    view.width = GST_VIDEO_FRAME_WIDTH(&frame);
    view.height = GST_VIDEO_FRAME_HEIGHT(&frame);
    return view;
}

} // namespace

double LatencyMeasurement::absoluteTime(const platform::Clock& clock)
{
    const auto sinceEpoch = clock.wallTime().time_since_epoch();
    // A wall time of 978307201 s after the Unix epoch gives 1.0.
    return std::chrono::duration<double>(sinceEpoch).count() - kAbsoluteTimeOffset;
}

QDateTime LatencyMeasurement::dateFromAbsoluteTime(double absoluteTime)
{
    // Adds the offset back and rounds to the nearest millisecond.
    return QDateTime::fromMSecsSinceEpoch(std::llround((absoluteTime + kAbsoluteTimeOffset) * 1000.0), Qt::UTC);
}

LatencyMeasurement::LatencyMeasurement(platform::Clock& clock) : m_clock(clock) {}

std::optional<QByteArray> LatencyMeasurement::createTick()
{
    Tick tick;
    {
        // The interval test, the id and the pending entry share one hold of the lock, so two
        // threads cannot both pass the test or get the same id. Encoding needs only the local copy
        // and runs after it.
        std::lock_guard guard(m_lock);
        const double now = absoluteNow();
        // A call that comes too early uses up no id and leaves the last tick time alone.
        if (now - m_lastTickTime < measurementInterval) {
            return std::nullopt;
        }
        m_lastTickTime = now;
        tick.tickId = m_nextTickId++;
        tick.sentAt = absoluteNow();
        m_pendingTicks[tick.tickId] = tick.sentAt;
    }
    return encodeTick(tick);
}

std::optional<QByteArray> LatencyMeasurement::createControlPing()
{
    ControlPing ping;
    {
        std::lock_guard guard(m_lock);
        const double now = absoluteNow();
        // Pings have their own interval and id counter, so a recent tick does not hold back a
        // ping.
        if (now - m_lastControlPingTime < measurementInterval) {
            return std::nullopt;
        }
        m_lastControlPingTime = now;
        ping.pingId = m_nextControlPingId++;
        ping.sentAt = now;
        m_pendingControlPings[ping.pingId] = now;
    }
    return encodeControlPing(ping);
}

QByteArray LatencyMeasurement::encodeTick(const Tick& tick)
{
    return encode(kTickType, "tickId", tick.tickId, tick.sentAt);
}

QByteArray LatencyMeasurement::encodeControlPing(const ControlPing& ping)
{
    return encode(kPingType, "pingId", ping.pingId, ping.sentAt);
}

QByteArray LatencyMeasurement::encodeControlPong(const ControlPong& pong)
{
    return encode(kPongType, "pingId", pong.pingId, pong.sentAt);
}

vornix::json::Decoded<LatencyMeasurement::Tick> LatencyMeasurement::parseTick(const QByteArray& data)
{
    return packet<Tick>(decode(data, kTickType, "tickId"));
}

vornix::json::Decoded<LatencyMeasurement::ControlPing> LatencyMeasurement::parseControlPing(const QByteArray& data)
{
    return packet<ControlPing>(decode(data, kPingType, "pingId"));
}

vornix::json::Decoded<LatencyMeasurement::ControlPong> LatencyMeasurement::parseControlPong(const QByteArray& data)
{
    return packet<ControlPong>(decode(data, kPongType, "pingId"));
}

// Sends the ping's id and send time back under the pong type. It touches no shared state, so it
// takes no lock.
std::optional<QByteArray> LatencyMeasurement::handleControlPing(const QByteArray& data)
{
    const auto ping = parseControlPing(data);
    if (!ping) {
        return std::nullopt;
    }
    return encodeControlPong(*ping);
}

std::optional<LatencyMeasurement::Measurement> LatencyMeasurement::handleControlPong(const QByteArray& data)
{
    const auto pong = parseControlPong(data);
    if (!pong) {
        return std::nullopt;
    }
    std::lock_guard guard(m_lock);
    // Only the id is used; the elapsed time comes from the send time stored here, not from the one
    // in the pong.
    return complete(m_pendingControlPings, m_controlMeasurements, pong->pingId);
}

// Under the lock.
std::optional<LatencyMeasurement::Measurement>
LatencyMeasurement::complete(std::map<std::uint32_t, double>& pending, std::vector<Measurement>& done, std::uint32_t id)
{
    const auto it = pending.find(id);
    // The first answer removes the entry, so a repeated pong or a second frame with the same
    // barcode finds nothing and adds no measurement.
    if (it == pending.end()) {
        return std::nullopt;
    }
    const double sentAt = it->second;
    pending.erase(it);
    const double now = absoluteNow();
    // Sent at 100.00 s and answered at 100.05 s gives 50 ms.
    Measurement m{id, (now - sentAt) * 1000.0, dateFromAbsoluteTime(now)};
    done.push_back(m);
    // The oldest results leave from the front, so the list stays in order of completion, which
    // lastRoundTrips relies on.
    if (done.size() > maxMeasurements) {
        done.erase(done.begin(), done.begin() + static_cast<std::ptrdiff_t>(done.size() - maxMeasurements));
    }
    return m;
}

std::optional<LatencyMeasurement::Measurement> LatencyMeasurement::completeTickPayload(std::uint16_t payload)
{
    std::lock_guard guard(m_lock);
    // The barcode carries 12 bits; once ids pass 4095 several pending ticks may share them, and
    // the newest one is the tick the host answered.
    for (auto it = m_pendingTicks.rbegin(); it != m_pendingTicks.rend(); ++it) {
        // Ids 5 and 4101 both carry payload 5; the walk from the highest id meets 4101 first.
        if ((it->first & 0x0FFFu) == payload) {
            // Completing erases the entry that the iterator points to, so the loop must end here;
            // the id is passed by value and outlives it.
            return complete(m_pendingTicks, m_measurements, it->first);
        }
    }
    return std::nullopt;
}

std::optional<LatencyMeasurement::Measurement> LatencyMeasurement::checkFrame(const FrameView& frame)
{
    const auto payload = LatencyBarcode::read(frame);
    if (!payload) {
        return std::nullopt;
    }
    return completeTickPayload(*payload);
}

std::optional<LatencyMeasurement::Measurement> LatencyMeasurement::checkFrame(GstBuffer* buffer,
                                                                              const GstVideoInfo* info)
{
    if (!buffer || !info) {
        return std::nullopt;
    }
    GstVideoFrame frame;
    // Mapping works on a copy, so the caller's info stays as it is.
    GstVideoInfo layout = *info;
    if (!images::mapVideoBuffer(frame, layout, buffer)) {
        return std::nullopt;
    }
    const auto payload = LatencyBarcode::read(viewOf(frame));
    // The payload is already a plain value, so the buffer is released before the match and on both
    // outcomes of the read.
    gst_video_frame_unmap(&frame);
    if (!payload) {
        return std::nullopt;
    }
    return completeTickPayload(*payload);
}

std::optional<double> LatencyMeasurement::averageRTT() const
{
    std::lock_guard guard(m_lock);
    return mean(lastRoundTrips(m_measurements, 10));
}

std::optional<double> LatencyMeasurement::averageControlRTT() const
{
    // Only the copying needs the lock; sorting and averaging work on the copy, and the stored
    // order stays intact.
    std::vector<double> values;
    {
        std::lock_guard guard(m_lock);
        values = lastRoundTrips(m_controlMeasurements, 10);
    }
    // Drop the highest fifth: one slow delivery should not swing the figure.
    std::sort(values.begin(), values.end());
    // Ten values keep eight and five keep four, while fewer than five keep all. For an empty list
    // this gives 1, which the min below brings back to 0.
    const std::size_t keep = std::max<std::size_t>(values.size() - values.size() / 5, 1);
    values.resize(std::min(keep, values.size()));
    return mean(values);
}

std::vector<LatencyMeasurement::Measurement> LatencyMeasurement::allMeasurements() const
{
    std::lock_guard guard(m_lock);
    return m_measurements;
}

void LatencyMeasurement::setWatermarkTickId(std::uint32_t id)
{
    std::lock_guard guard(m_lock);
    // There is one slot, so a new id replaces one that has not been painted yet.
    m_pendingWatermarkTickId = id;
}

bool LatencyMeasurement::hasPendingWatermark() const
{
    std::lock_guard guard(m_lock);
    // Only looks: another thread may take the id before the caller does.
    return m_pendingWatermarkTickId.has_value();
}

std::optional<std::uint32_t> LatencyMeasurement::takeWatermarkTickId()
{
    std::lock_guard guard(m_lock);
    // Reading and clearing under one lock hands each stored id to a single caller.
    return std::exchange(m_pendingWatermarkTickId, std::nullopt);
}

bool LatencyMeasurement::paintWatermark(const FrameView& frame)
{
    const auto id = takeWatermarkTickId();
    // The id is already taken at this point, so a frame that cannot be painted uses it up.
    return id && LatencyBarcode::write(frame, *id);
}

bool LatencyMeasurement::paintWatermark(GstBuffer* buffer, const GstVideoInfo* info)
{
    const auto id = takeWatermarkTickId();
    if (!id || !buffer || !info) {
        return false;
    }
    GstVideoFrame frame;
    GstVideoInfo layout = *info;
    if (!images::mapVideoBuffer(frame, layout, buffer, true)) {
        return false;
    }
    // The result is kept in a local because the view's pixels are valid only until the unmap that
    // follows.
    const bool painted = LatencyBarcode::write(viewOf(frame), *id);
    gst_video_frame_unmap(&frame);
    return painted;
}

} // namespace vornix::stats
