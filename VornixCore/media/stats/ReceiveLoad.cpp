#include "VornixCore/media/stats/ReceiveLoad.h"

#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>

#include <algorithm>

namespace vornix::media {

namespace {

constexpr std::size_t kMaxStreams = 16; // the three lines and a few replaced sources

struct ProbeData {
    std::weak_ptr<ReceiveLoad> load;
    std::uint32_t ssrc;
};

void addProbe(GstElement* element, const char* padName, GstPadProbeCallback fn, const ProbeData& data)
{
    gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(element, padName));
    if (pad) {
        gst_pad_add_probe(pad.get(), GST_PAD_PROBE_TYPE_BUFFER, fn, new ProbeData(data),
                          [](gpointer p) { delete static_cast<ProbeData*>(p); });
    }
}

} // namespace

void ReceiveLoad::watch(const std::shared_ptr<ReceiveLoad>& load, std::uint32_t ssrc, GstElement* depayloader,
                        GstElement* decoder)
{
    if (!load || !depayloader || !decoder) {
        return;
    }
    const ProbeData data{load, ssrc};
    addProbe(
        depayloader, "sink",
        +[](GstPad*, GstPadProbeInfo* info, gpointer p) {
            auto* d = static_cast<ProbeData*>(p);
            if (auto l = d->load.lock()) {
                l->noteArrived(d->ssrc, gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)));
            }
            return GST_PAD_PROBE_OK;
        },
        data);
    addProbe(
        decoder, "src",
        +[](GstPad* pad, GstPadProbeInfo* info, gpointer p) {
            auto* d = static_cast<ProbeData*>(p);
            GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
            auto l = d->load.lock();
            GstElement* element = GST_ELEMENT(gst_pad_get_parent(pad));
            if (l && element && GST_BUFFER_PTS_IS_VALID(buffer)) {
                if (GstClock* clock = gst_element_get_clock(element)) {
                    const GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(element);
                    l->noteDecoded(d->ssrc, (double(running) - double(GST_BUFFER_PTS(buffer))) / double(GST_SECOND));
                    gst_object_unref(clock);
                }
            }
            if (element) {
                gst_object_unref(element);
            }
            return GST_PAD_PROBE_OK;
        },
        data);
}

double ReceiveLoad::now() const
{
    return m_clock->monotonicSeconds();
}

void ReceiveLoad::noteArrived(std::uint32_t ssrc, std::size_t bytes)
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    if (!m_streams.count(ssrc) && m_streams.size() >= kMaxStreams) {
        m_streams.erase(m_streams.begin());
    }
    auto& s = m_streams[ssrc];
    s.bytes.emplace_back(at, bytes);
    while (!s.bytes.empty() && s.bytes.front().first < at - kRateWindowSeconds) {
        s.bytes.pop_front();
    }
}

void ReceiveLoad::noteDecoded(std::uint32_t ssrc, double lagSeconds)
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    if (!m_streams.count(ssrc) && m_streams.size() >= kMaxStreams) {
        m_streams.erase(m_streams.begin());
    }
    auto& s = m_streams[ssrc];
    s.latestLag = lagSeconds;
    s.lastDecodedAt = at;
    s.lags.emplace_back(at, lagSeconds);
    while (!s.lags.empty() && s.lags.front().first < at - kLagWindowSeconds) {
        s.lags.pop_front();
    }
}

double ReceiveLoad::excessLagLocked(double at) const
{
    double excess = 0;
    for (const auto& [ssrc, s] : m_streams) {
        if (s.latestLag && !s.lags.empty()) {
            double usual = s.lags.front().second;
            for (const auto& [t, lag] : s.lags) {
                usual = std::min(usual, lag);
            }
            excess = std::max(excess, *s.latestLag - usual);
        }
        // Packets arrive but no picture comes out for a while: the decoder is stuck behind them.
        // (A shorter gap is a new picture size being set up.)
        const bool arriving = !s.bytes.empty() && s.bytes.back().first > at - 0.5;
        if (arriving && s.lastDecodedAt && at - *s.lastDecodedAt > kStalledSeconds) {
            excess = std::max(excess, at - *s.lastDecodedAt);
        }
    }
    return excess;
}

double ReceiveLoad::excessLag() const
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    return excessLagLocked(at);
}

std::optional<ReceiverEstimateSource::Remb> ReceiveLoad::rembToSend()
{
    const double at = now();
    std::lock_guard lock(m_mutex);
    Remb remb;
    std::size_t bytes = 0;
    for (const auto& [ssrc, s] : m_streams) {
        remb.ssrcs.push_back(ssrc);
        for (const auto& [t, n] : s.bytes) {
            bytes += n;
        }
    }
    const auto arriving = std::int64_t(double(bytes) * 8.0 / kRateWindowSeconds);
    const double excess = excessLagLocked(at);
    std::optional<std::int64_t> value;
    // One late picture (a new size, a key frame, a busy moment) is not a trend: the estimate
    // falls only when this side is behind at two reports in a row.
    m_behindReports = excess > kBehindSeconds ? m_behindReports + 1 : 0;
    if (m_behindReports >= kBehindReports) {
        const bool draining = m_lastExcess && excess < *m_lastExcess - 0.05;
        if (draining && m_last) {
            value = m_last; // what was asked works; wait for the queue to empty
        } else {
            value = std::max<std::int64_t>(kMinEstimate, std::int64_t(double(arriving) * kBackOff));
            if (m_last) {
                value = std::min(*value, *m_last);
            }
        }
    } else if (m_last && m_behindReports == 0) {
        value = std::int64_t(double(*m_last) * kRecoveryPerReport);
    } else if (m_last) {
        value = m_last; // behind once: held until the next report says more
    }
    m_lastExcess = excess;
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
