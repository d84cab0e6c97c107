/*
 * Moves a voice buffer onto another pipeline's timeline: the target's running time is read under
 * its lock, the caller's StampState is kept or re-anchored against it, and a new buffer takes the
 * next stamp.
 */
#include "VornixCore/media/audio/VoiceStamps.h"

#include "VornixCore/media/audio/AudioDeviceProvider.h"

namespace vornix::media {

namespace {

constexpr GstClockTime kStampLead = 20 * GST_MSECOND;
constexpr GstClockTime kStampSlack = 200 * GST_MSECOND;

GstClockTime runningTimeOf(GstElement* element)
{
    // Only a playing element has its base time: before that a stamp would land far in the future
    // and hold up the mixer until the clock caught up with it.
    GST_OBJECT_LOCK(element);
    const bool playing =
        GST_STATE(element) == GST_STATE_PLAYING && GST_STATE_PENDING(element) == GST_STATE_VOID_PENDING;
    // The reference taken under the lock keeps the clock alive once a state change can drop it
    // from the element.
    GstClock* clock = playing && element->clock != nullptr ? GST_CLOCK(gst_object_ref(element->clock)) : nullptr;
    const GstClockTime base = element->base_time;
    GST_OBJECT_UNLOCK(element);
    if (clock == nullptr) {
        return GST_CLOCK_TIME_NONE;
    }
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    // Times are unsigned, so a clock still behind the base time would wrap to a huge value; it
    // counts as 0.
    return now > base ? now - base : 0;
}

} // namespace

GstBuffer* restampedCopy(GstBuffer* buffer, bool silence, GstElement* target, StampState& stamps)
{
    const GstClockTime now = runningTimeOf(target);
    if (!GST_CLOCK_TIME_IS_VALID(now)) {
        return nullptr;
    }
    // With now at 1000 ms, a next stamp from 800 to 1220 ms continues the run; anything outside
    // restarts at 1020 ms.
    if (stamps.target != target || !GST_CLOCK_TIME_IS_VALID(stamps.next) || stamps.next + kStampSlack < now
        || stamps.next > now + kStampLead + kStampSlack) {
        stamps.target = target;
        stamps.next = now + kStampLead;
    }
    const gsize size = gst_buffer_get_size(buffer);
    GstBuffer* copy = nullptr;
    if (silence) {
        copy = gst_buffer_new_allocate(nullptr, size, nullptr);
        if (copy == nullptr) {
            return nullptr;
        }
        gst_buffer_memset(copy, 0, 0, size);
    } else {
        copy = gst_buffer_copy(buffer);
    }
    // Two bytes per mono sample: 960 bytes are 480 samples, or 10 ms at 48 kHz.
    const GstClockTime duration = gst_util_uint64_scale(size / 2, GST_SECOND, kVoiceSampleRate);
    GST_BUFFER_PTS(copy) = stamps.next;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(copy) = duration;
    GST_BUFFER_OFFSET(copy) = GST_BUFFER_OFFSET_NONE;
    // Silence advances the run too, so toggling mute leaves no gap.
    stamps.next += duration;
    return copy;
}

} // namespace vornix::media
