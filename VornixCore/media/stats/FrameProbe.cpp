/*
 * Measures an encoder or decoder element from outside, by probing its sink and src pads for frame
 * counts, time spent inside, drops, key frames, picture size and output rate. attach() takes both
 * pads and installs the same callback on each, which turns buffers into onInput() or onOutput()
 * and caps events on the raw side into onRawCaps(). An input waits in the in-flight queue until an
 * output with its time stamp claims it. The pads' threads write the figures and figures() hands
 * out a copy, all under one mutex.
 */
#include "VornixCore/media/stats/FrameProbe.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <numeric>

namespace vornix::media {

namespace {

bool isRawSide(FrameFigures::Role role, GstPadDirection direction)
{
    // The encoder takes raw frames in; the decoder gives raw frames out.
    return (role == FrameFigures::Role::encoder) == (direction == GST_PAD_SINK);
}

struct ProbeContext {
    // Weak on purpose: the pad owns this context and the probe owns a reference to the pad, so a
    // strong pointer would close a cycle and the destructor would not run.
    std::weak_ptr<FrameProbe> probe;
    FrameFigures::Role role;
};

GstPadProbeReturn onPadData(GstPad* pad, GstPadProbeInfo* info, gpointer user)
{
    auto* ctx = static_cast<ProbeContext*>(user);
    // Holds the probe alive for the length of this call. When it has already gone, the data passes
    // on unmeasured.
    auto probe = ctx->probe.lock();
    if (!probe) {
        return GST_PAD_PROBE_OK;
    }
    const GstPadDirection direction = GST_PAD_DIRECTION(pad);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const bool delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
        const std::uint64_t pts = GST_BUFFER_PTS(buffer);
        if (direction == GST_PAD_SINK) {
            probe->onInput(pts, delta);
        } else {
            probe->onOutput(pts, delta);
        }
    } else if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        // Caps on the encoded side are left out, so the size comes from the raw picture alone.
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS && isRawSide(ctx->role, direction)) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            GstVideoInfo vinfo;
            if (caps && gst_video_info_from_caps(&vinfo, caps)) {
                probe->onRawCaps(GST_VIDEO_INFO_WIDTH(&vinfo), GST_VIDEO_INFO_HEIGHT(&vinfo));
            }
        }
    }
    // OK lets the data go on and keeps the probe installed; this callback only observes.
    return GST_PAD_PROBE_OK;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

std::shared_ptr<FrameProbe> FrameProbe::attach(GstElement* element, FrameFigures::Role role, QString mid,
                                               int payloadType, const platform::Clock& clock)
{
    if (!element) {
        return nullptr;
    }
    // Each lookup returns a reference. When one pad is missing the other's is given back;
    // otherwise the FrameProbe keeps both until its destructor.
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    GstPad* src = gst_element_get_static_pad(element, "src");
    if (!sink || !src) {
        if (sink) {
            gst_object_unref(sink);
        }
        if (src) {
            gst_object_unref(src);
        }
        return nullptr;
    }
    std::shared_ptr<FrameProbe> probe(new FrameProbe());
    // Only the address is kept, so the clock must outlive the probe.
    probe->m_clock = &clock;
    probe->m_figures.role = role;
    probe->m_figures.mid = std::move(mid);
    probe->m_figures.payloadType = payloadType;
    if (GstElementFactory* factory = gst_element_get_factory(element)) {
        probe->m_figures.implementation = QString::fromUtf8(GST_OBJECT_NAME(factory));
        const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
        probe->m_figures.isHardware = klass && QString::fromUtf8(klass).contains(QLatin1String("Hardware"));
    }
    // Size known already (attached to a running branch).
    GstPad* rawPad = role == FrameFigures::Role::encoder ? sink : src;
    // The caps event may have passed before the probes exist, and it would not be seen again until
    // the format changes. The caps are null when nothing has been negotiated yet.
    if (GstCaps* caps = gst_pad_get_current_caps(rawPad)) {
        GstVideoInfo vinfo;
        if (gst_video_info_from_caps(&vinfo, caps)) {
            probe->onRawCaps(GST_VIDEO_INFO_WIDTH(&vinfo), GST_VIDEO_INFO_HEIGHT(&vinfo));
        }
        gst_caps_unref(caps);
    }
    probe->m_sinkPad = sink;
    probe->m_srcPad = src;
    const auto mask = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM);
    auto destroy = [](gpointer p) { delete static_cast<ProbeContext*>(p); };
    // Added last, because the callback can fire on a streaming thread as soon as a probe is in
    // place, and by then the clock and the role must be set. Each pad gets its own context,
    // deleted by the pad when its probe is removed.
    probe->m_sinkProbe = gst_pad_add_probe(sink, mask, onPadData, new ProbeContext{probe, role}, destroy);
    probe->m_srcProbe = gst_pad_add_probe(src, mask, onPadData, new ProbeContext{probe, role}, destroy);
    return probe;
}

FrameProbe::~FrameProbe()
{
    if (m_sinkPad) {
        // The probe is removed while the pad reference is still held, so the pad is sure to exist
        // for the call.
        gst_pad_remove_probe(m_sinkPad, m_sinkProbe);
        gst_object_unref(m_sinkPad);
    }
    if (m_srcPad) {
        gst_pad_remove_probe(m_srcPad, m_srcProbe);
        gst_object_unref(m_srcPad);
    }
}

platform::MonotonicTime FrameProbe::now() const
{
    return m_clock->monotonicNow();
}

// True when a frame takes longer than the gap between frames: 0.040 s of work against a 0.033 s
// interval is limited, 0.020 s is not. An interval of zero, where no rate can be told, answers
// false.
bool FrameProbe::isCpuLimited(double meanEncodeSeconds, double meanArrivalIntervalSeconds)
{
    return meanArrivalIntervalSeconds > 0 && meanEncodeSeconds > meanArrivalIntervalSeconds;
}

// Names one frame to leave out of the figures. Input and output each have their own mark, since
// the frame crosses the two pads at different times and each side clears its mark when it meets
// it.
void FrameProbe::passOver(std::uint64_t pts)
{
    std::lock_guard lock(m_mutex);
    m_passOverIn = pts;
    m_passOverOut = pts;
}

void FrameProbe::onInput(std::uint64_t pts, bool deltaUnit)
{
    // Read before taking the lock, so that waiting for the mutex does not shift the frame's
    // arrival time.
    const auto at = now();
    std::lock_guard lock(m_mutex);
    if (m_passOverIn == pts) {
        m_passOverIn.reset();
        return;
    }
    ++m_figures.framesIn;
    // A decoder's key frames are told on its encoded input, an encoder's on its output; the raw
    // side is not asked.
    if (m_figures.role == FrameFigures::Role::decoder && !deltaUnit) {
        ++m_figures.keyFrames;
    }
    m_inFlight.push_back({pts, at});
    // Keeps the queue bounded when an element takes frames in and gives none out; the oldest is
    // given up and counted as dropped.
    while (m_inFlight.size() > kMaxInFlight) {
        m_inFlight.pop_front();
        ++m_figures.framesDropped;
    }
    m_recentArrivals.push_back(at);
    // One more arrival than kRecent, because n + 1 times make n intervals.
    while (m_recentArrivals.size() > kRecent + 1) {
        m_recentArrivals.pop_front();
    }
}

void FrameProbe::onOutput(std::uint64_t pts, bool deltaUnit)
{
    const auto at = now();
    std::lock_guard lock(m_mutex);
    if (m_passOverOut == pts) {
        m_passOverOut.reset();
        return;
    }
    ++m_figures.framesOut;
    if (m_figures.role == FrameFigures::Role::encoder && !deltaUnit) {
        ++m_figures.keyFrames;
    }
    // The frame that went in with the same time stamp; frames queued before it that never came
    // out were dropped inside the element. Without time stamps, first in, first out.
    // Some encoders move every output time stamp by a constant (x264enc shifts by 1000 hours so that
    // decode times stay positive): the first output that matches nothing teaches that offset.
    auto findPts = [this](std::uint64_t wanted) {
        return std::find_if(m_inFlight.begin(), m_inFlight.end(),
                            [wanted](const InFlight& f) { return f.pts == wanted; });
    };
    auto match = m_inFlight.end();
    if (pts != GST_CLOCK_TIME_NONE) {
        // The subtraction is unsigned and may wrap for a small time stamp, which then just finds
        // no match.
        match = findPts(pts - m_ptsOffset);
        if (match == m_inFlight.end() && !m_ptsOffsetLearned && !m_inFlight.empty() && pts >= m_inFlight.front().pts) {
            // With 40 at the front of the queue and 1040 coming out, the offset becomes 1000, and
            // a later 1080 is looked up as 80. It is learned once; after that, an output without a
            // match adds to framesOut and the output rate but to no timing.
            m_ptsOffset = pts - m_inFlight.front().pts;
            m_ptsOffsetLearned = true;
            match = m_inFlight.begin();
        }
    } else if (!m_inFlight.empty()) {
        match = m_inFlight.begin();
    }
    if (match != m_inFlight.end()) {
        const double spent = seconds(at - match->at);
        m_figures.totalProcessingTime += spent;
        m_recentProcessing.push_back(spent);
        while (m_recentProcessing.size() > kRecent) {
            m_recentProcessing.pop_front();
        }
        // With 100, 200 and 300 in flight and 200 coming out, the distance is 1: frame 100 counts
        // as dropped, both are erased and 300 stays.
        m_figures.framesDropped += std::distance(m_inFlight.begin(), match);
        m_inFlight.erase(m_inFlight.begin(), match + 1);
    }
    m_outputTimes.push_back(at);
    // The window is trimmed only when a frame comes out, so old times stay here during a stall;
    // figures() checks the age of the last one itself.
    while (!m_outputTimes.empty() && at - m_outputTimes.front() > std::chrono::seconds(2)) {
        m_outputTimes.pop_front();
    }

    // Six arrivals give five intervals, to match the five processing times. Until both are there
    // the flag keeps its value, so one slow first frame does not set it.
    if (m_figures.role == FrameFigures::Role::encoder && m_recentProcessing.size() >= 5
        && m_recentArrivals.size() >= 6) {
        const double meanEncode = std::accumulate(m_recentProcessing.begin(), m_recentProcessing.end(), 0.0)
                                  / static_cast<double>(m_recentProcessing.size());
        const double meanInterval = seconds(m_recentArrivals.back() - m_recentArrivals.front())
                                    / static_cast<double>(m_recentArrivals.size() - 1);
        // The time compared runs from a frame's entry to its exit, so waiting inside the element
        // counts as well as the encoding.
        m_figures.cpuLimited = isCpuLimited(meanEncode, meanInterval);
    }
}

void FrameProbe::onRawCaps(int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_figures.width = width;
    m_figures.height = height;
}

FrameFigures FrameProbe::figures() const
{
    const auto at = now();
    std::lock_guard lock(m_mutex);
    // The rate is worked out on the copy, so the stored figures stay as the pad callbacks left
    // them.
    FrameFigures f = m_figures;
    // Frames out per second over the last two seconds; none until two frames came out, and a
    // stalled branch (nothing for two seconds) reads 0.
    if (m_outputTimes.size() >= 2) {
        if (at - m_outputTimes.back() > std::chrono::seconds(2)) {
            f.fps = 0.0;
        } else {
            const double span = seconds(m_outputTimes.back() - m_outputTimes.front());
            if (span > 0) {
                // Intervals, not frames, are divided by the span: 61 outputs over 2 s give 60 / 2
                // = 30. A zero span, when all times are equal, is skipped to avoid dividing by it.
                f.fps = static_cast<double>(m_outputTimes.size() - 1) / span;
            }
        }
    }
    return f;
}

} // namespace vornix::media
