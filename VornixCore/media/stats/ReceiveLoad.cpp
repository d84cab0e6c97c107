#include "VornixCore/media/stats/ReceiveLoad.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>

namespace vornix::media {

namespace {

constexpr std::size_t kMaxStreams = 16;   // the three lines and a few replaced sources
constexpr std::size_t kMaxWaiting = 4096; // far more than the queue holds: a missed exit cannot grow it
// A full queue holds back what arrives, so what enters it matches what leaves, give or take a
// picture: only a clear fall shows that the sender's step worked.
constexpr double kFullDraining = 1.25;

struct ProbeData {
    std::weak_ptr<ReceiveLoad> load;
    std::uint32_t ssrc;
};

void addProbe(GstElement* element, const char* padName, GstPadProbeType type, GstPadProbeCallback fn,
              const ProbeData& data)
{
    gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(element, padName));
    if (pad) {
        gst_pad_add_probe(pad.get(), type, fn, new ProbeData(data),
                          [](gpointer p) { delete static_cast<ProbeData*>(p); });
    }
}

template <typename Note>
GstPadProbeReturn withLoad(gpointer p, Note note)
{
    auto* d = static_cast<ProbeData*>(p);
    if (auto l = d->load.lock()) {
        note(*l, d->ssrc);
    }
    return GST_PAD_PROBE_OK;
}

void trim(std::deque<double>& times, double from)
{
    while (!times.empty() && times.front() < from) {
        times.pop_front();
    }
}

} // namespace

void ReceiveLoad::watch(const std::shared_ptr<ReceiveLoad>& load, std::uint32_t ssrc, GstElement* depayloader,
                        GstElement* queue)
{
    if (!load || !depayloader || !queue) {
        return;
    }
    const ProbeData data{load, ssrc};
    addProbe(
        depayloader, "sink", GST_PAD_PROBE_TYPE_BUFFER,
        +[](GstPad*, GstPadProbeInfo* info, gpointer p) {
            const auto bytes = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
            return withLoad(p, [&](ReceiveLoad& l, std::uint32_t id) { l.noteArrived(id, bytes); });
        },
        data);
    // The queue holds a buffer list as one item, so one is counted in and one out either way.
    addProbe(
        queue, "sink",
        GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        +[](GstPad*, GstPadProbeInfo* info, gpointer p) {
            if (info->type & GST_PAD_PROBE_TYPE_EVENT_FLUSH) {
                if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_FLUSH_STOP) {
                    return GST_PAD_PROBE_OK;
                }
                return withLoad(p, [](ReceiveLoad& l, std::uint32_t id) { l.noteFlushed(id); });
            }
            return withLoad(p, [](ReceiveLoad& l, std::uint32_t id) { l.noteQueued(id); });
        },
        data);
    addProbe(
        queue, "src", GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        +[](GstPad*, GstPadProbeInfo*, gpointer p) {
            return withLoad(p, [](ReceiveLoad& l, std::uint32_t id) { l.noteDequeued(id); });
        },
        data);
}

double ReceiveLoad::now() const
{
    return m_clock->monotonicSeconds();
}

ReceiveLoad::Stream& ReceiveLoad::stream(std::uint32_t ssrc)
{
    if (!m_streams.count(ssrc) && m_streams.size() >= kMaxStreams) {
        m_streams.erase(m_streams.begin());
    }
    return m_streams[ssrc];
}

void ReceiveLoad::noteArrived(std::uint32_t ssrc, std::size_t bytes)
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    auto& s = stream(ssrc);
    s.bytes.emplace_back(at, bytes);
    while (!s.bytes.empty() && s.bytes.front().first < at - kRateWindowSeconds) {
        s.bytes.pop_front();
    }
}

void ReceiveLoad::noteQueued(std::uint32_t ssrc)
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    auto& s = stream(ssrc);
    if (s.waiting.size() >= kMaxWaiting) {
        s.waiting.pop_front();
    }
    s.waiting.push_back(at);
    if (!s.startedAt) {
        s.startedAt = at;
    }
    s.queued.push_back(at);
    trim(s.queued, at - kTrendSeconds);
}

void ReceiveLoad::noteDequeued(std::uint32_t ssrc)
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    auto& s = stream(ssrc);
    s.dequeued.push_back(at);
    trim(s.dequeued, at - kTrendSeconds);
    if (s.waiting.empty()) {
        return; // entered before the probe was there
    }
    const double entered = s.waiting.front();
    s.waiting.pop_front();
    s.lastWait = at - entered;
    if (s.lastWait <= kBehindSeconds) {
        s.behindSince.reset();
    } else if (!s.behindSince) {
        s.behindSince = entered + kBehindSeconds;
    }
}

void ReceiveLoad::noteFlushed(std::uint32_t ssrc)
{
    std::lock_guard lock(m_mutex);
    auto& s = stream(ssrc);
    s.waiting.clear();
    s.lastWait = 0;
    s.behindSince.reset();
    s.startedAt.reset();
}

double ReceiveLoad::delayOf(const Stream& s, double at)
{
    if (s.waiting.empty() && (s.dequeued.empty() || s.dequeued.back() < at - kDrainWindowSeconds)) {
        return 0; // nothing moves: the stream stopped, and the last picture's wait is old news
    }
    return std::max(s.lastWait, s.waiting.empty() ? 0.0 : at - s.waiting.front());
}

double ReceiveLoad::leavingShare(const Stream& s, double at, double window)
{
    const auto in = std::count_if(s.queued.begin(), s.queued.end(), [&](double t) { return t >= at - window; });
    const auto out = std::count_if(s.dequeued.begin(), s.dequeued.end(), [&](double t) { return t >= at - window; });
    if (in > 0) {
        return double(out) / double(in);
    }
    // Nothing entered: what left drains it (as if one had entered), and something waiting with
    // nothing leaving is stuck.
    return out > 0 ? double(out) : s.waiting.empty() ? 1.0 : 0.0;
}

std::optional<double> ReceiveLoad::behindSinceOf(const Stream& s)
{
    // Nothing left the queue for a while (a stuck decoder) counts from when its oldest buffer
    // had waited too long.
    std::optional<double> since = s.behindSince;
    if (!s.waiting.empty()) {
        const double oldest = s.waiting.front() + kBehindSeconds;
        since = since ? std::min(*since, oldest) : oldest;
    }
    return since;
}

std::vector<std::uint32_t> ReceiveLoad::watchedStreams() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint32_t> out;
    for (const auto& [ssrc, s] : m_streams) {
        out.push_back(ssrc);
    }
    return out;
}

std::optional<ReceiverEstimateSource::Remb> ReceiveLoad::rembToSend()
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    Remb remb;
    std::size_t bytes = 0;
    double delay = 0;
    bool growing = false;             // some queue grew over the whole trend window and still grows
    bool longQueue = false;           // and it holds more than a sender's small step drains soon
    std::optional<double> leavingNow; // of what enters the slowest growing queue now, the share that leaves
    for (const auto& [ssrc, s] : m_streams) {
        remb.ssrcs.push_back(ssrc);
        for (const auto& [t, n] : s.bytes) {
            if (t >= at - kRateWindowSeconds) {
                bytes += n;
            }
        }
        const double d = delayOf(s, at);
        delay = std::max(delay, d);
        const auto since = behindSinceOf(s);
        if (d <= kBehindSeconds || !since || at - *since < kTrendSeconds) {
            continue; // on time, or late only for a moment (a new size, a key frame, a busy moment)
        }
        if (!s.startedAt || at - *s.startedAt < kSettleSeconds) {
            continue; // still starting up
        }
        // Late for a while: only a queue that grew over that while is falling behind; a slow
        // decoder that keeps pace holds a long queue steady.
        const bool full = d >= kFullSeconds;
        if (!full && leavingShare(s, at, kTrendSeconds) >= kKeepingUp) {
            continue;
        }
        // Once it shrinks, what was asked works: wait for it to empty. A full queue that does not
        // clearly shrink still grows, upstream of it.
        const double share = leavingShare(s, at, kDrainWindowSeconds);
        if (full ? share < kFullDraining : share < kKeepingUp) {
            growing = true;
            longQueue = longQueue || d >= kLongSeconds;
            leavingNow = std::min(leavingNow.value_or(share), share);
        }
    }
    const double elapsed = m_lastAt ? std::clamp(at - *m_lastAt, 0.0, 2.0) : 1.0;
    m_lastAt = at;
    const auto arriving = std::int64_t(double(bytes) * 8.0 / kRateWindowSeconds);
    std::optional<std::int64_t> value;
    if (growing) {
        // Below what arrives, and as far below as the queue drains slower than it fills: a
        // decoder that takes half the pictures asks for less than half the rate.
        const double share = std::min(kBackOff, leavingNow.value_or(1.0) * kDrainMargin);
        value = std::max<std::int64_t>(kMinEstimate, std::int64_t(double(arriving) * share));
        if (longQueue) {
            value = std::min(*value, kDrainEstimate);
        }
        if (m_last) {
            value = std::min(*value, *m_last);
        }
    } else if (m_last && delay <= kBehindSeconds) {
        value = std::int64_t(double(*m_last) * std::pow(kRecoveryPerSecond, elapsed));
    } else if (m_last) {
        value = m_last; // late but draining or steady, or not for long yet: held
    }
    if (!value) {
        return std::nullopt;
    }
    if (*value >= kNoLimit) {
        m_last.reset(); // this one says "no limit"; nothing more is sent until it falls behind again
        value = kNoLimit;
    } else {
        m_last = value;
    }
    remb.bitsPerSecond = *value;
    return remb;
}

} // namespace vornix::media
