/*
 * Writes timing lines to the log for frames, share steps and input events, each stamped from the
 * monotonic clock. Inside a pipeline the lines come from pad probes: watchFrames() reports each
 * buffer and watchPackets() each RTP packet that ends a frame, both attached by watch() and ending
 * in print(). Code without a pad calls note(), mark() or inputMark() directly. The probes let the
 * data pass unchanged and keep no state between frames.
 */
#include "VornixCore/media/stats/FrameTrace.h"

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace vornix::media::frametrace {

namespace {

const std::array<const char*, kStageCount> kStageNames{"captured", "sent", "received", "decoded", "drawn"};

// Builds the line piece by piece in a fixed buffer, n being the length so far. A missing or
// negative time stamp leaves out the pts field.
void print(Stage stage, std::optional<std::int64_t> pts, std::optional<std::uint32_t> rtp = std::nullopt,
           std::uint32_t ssrc = 0)
{
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        platform::Clock::system().monotonicNow().time_since_epoch())
                        .count();
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s%s at=%lld", kFrameTag, stageName(stage), static_cast<long long>(at));
    if (pts && *pts >= 0) {
        n += std::snprintf(line + n, sizeof line - std::size_t(n), " pts=%lld", static_cast<long long>(*pts));
    }
    if (rtp) {
        n += std::snprintf(line + n, sizeof line - std::size_t(n), " rtp=%u ssrc=%u", unsigned(*rtp), unsigned(ssrc));
    }
    // snprintf returns the length it wanted, not what fitted, so the length is held to the 159
    // characters the buffer can carry.
    platform::Log::print(QString::fromLatin1(line, std::min<int>(n, int(sizeof line) - 1)));
}

// GStreamer marks a missing time stamp with an all-ones value, which would turn into -1 when made
// signed; it becomes nullopt instead.
std::optional<std::int64_t> ptsOf(GstBuffer* buffer)
{
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) {
        return std::nullopt;
    }
    return std::int64_t(GST_BUFFER_PTS(buffer));
}

GstPadProbeReturn onFrame(GstPad*, GstPadProbeInfo* info, gpointer stage)
{
    print(Stage(GPOINTER_TO_INT(stage)), ptsOf(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
}

void notePacket(Stage stage, GstBuffer* buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return;
    }
    const bool last = gst_rtp_buffer_get_marker(&rtp);
    const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const std::uint32_t ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    // The three header fields are copied out above because the mapping ends here, before the line
    // is printed.
    gst_rtp_buffer_unmap(&rtp);
    if (last) {
        print(stage, ptsOf(buffer), timestamp, ssrc);
    }
}

GstPadProbeReturn onPacket(GstPad*, GstPadProbeInfo* info, gpointer stage)
{
    const Stage s = Stage(GPOINTER_TO_INT(stage));
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        notePacket(s, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
        // A payloader may push a frame's packets as one list, which a probe for single buffers
        // does not see, so each packet in the list is checked for the marker.
        const guint count = gst_buffer_list_length(list);
        for (guint i = 0; i < count; ++i) {
            notePacket(s, gst_buffer_list_get(list, i));
        }
    }
    return GST_PAD_PROBE_OK;
}

void watch(GstElement* element, const char* padName, Stage stage, GstPadProbeType type, GstPadProbeCallback probe)
{
    if (!enabled() || !element) {
        return;
    }
    gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(element, padName));
    if (pad) {
        // The stage travels inside the user-data pointer as an integer, so there is nothing to
        // free with the probe. The probe's id is not kept: it stays until the pad goes.
        gst_pad_add_probe(pad.get(), type, probe, GINT_TO_POINTER(int(stage)), nullptr);
    }
}

} // namespace

const char* stageName(Stage stage)
{
    return kStageNames[std::size_t(stage)];
}

bool enabled()
{
    static const bool on = qEnvironmentVariable("VORNIX_FRAME_TRACE") == QLatin1String("1");
    return on;
}

// Does not look at enabled() itself, unlike mark() and inputMark(), so the caller has to test the
// flag first.
void note(Stage stage, std::int64_t pts)
{
    print(stage, pts);
}

void mark(const char* step)
{
    if (!enabled()) {
        return;
    }
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        platform::Clock::system().monotonicNow().time_since_epoch())
                        .count();
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s%s at=%lld", kShareTag, step, static_cast<long long>(at));
    platform::Log::print(QString::fromLatin1(line, std::clamp<int>(n, 0, int(sizeof line) - 1)));
}

void inputMark(const char* step, std::initializer_list<std::pair<const char*, std::int64_t>> values)
{
    if (!enabled()) {
        return;
    }
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         platform::Clock::system().monotonicNow().time_since_epoch())
                         .count();
    // A value under the key "at" replaces the current time, so a step can be stamped with its
    // start after it has ended; the loop below then leaves that key out.
    std::int64_t at = now;
    for (const auto& [key, value] : values) {
        if (std::strcmp(key, "at") == 0) {
            at = value;
        }
    }
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s%s at=%lld", kInputTag, step, static_cast<long long>(at));
    for (const auto& [key, value] : values) {
        // Once the text is cut short, n reaches or passes the buffer size and the space left would
        // wrap round to a huge unsigned number; the check stops further values from being written.
        if (std::strcmp(key, "at") != 0 && n > 0 && n < int(sizeof line)) {
            n += std::snprintf(line + n, sizeof line - std::size_t(n), " %s=%lld", key, static_cast<long long>(value));
        }
    }
    platform::Log::print(QString::fromLatin1(line, std::clamp<int>(n, 0, int(sizeof line) - 1)));
}

void watchFrames(GstElement* element, const char* padName, Stage stage)
{
    watch(element, padName, stage, GST_PAD_PROBE_TYPE_BUFFER, onFrame);
}

void watchPackets(GstElement* element, const char* padName, Stage stage)
{
    watch(element, padName, stage, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          onPacket);
}

} // namespace vornix::media::frametrace
