// A received video stream that loses a packet: the app's real send branch encodes a moving
// picture into the receive side's depayloader and decoder, and one packet in the middle never
// arrives. The viewer must not show the pictures decoded against the one that broke, and the
// sender, which otherwise sends a key frame only every few thousand pictures, must be asked for a
// new one, so the picture comes back at once.
#include "VornixCore/media/connection/ReceiveBranch.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "support/ManualClock.h"
#include "tests/support/TestUtil.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

using namespace vornix::media;
using namespace std::chrono_literals;

namespace {

// What the receive side saw, in order: 'K' a key frame reached the decoder, 'D' a delta frame did,
// 'L' the lost packet, 'P' a picture left the decoder.
struct Seen {
    std::mutex mutex;
    std::string order;
    guint32 lostTimestamp = 0;
    int timestamps = 0;
    guint32 lastTimestamp = 0;
    bool dropped = false;

    void add(char c)
    {
        std::lock_guard lock(mutex);
        order.push_back(c);
    }
    std::string read()
    {
        std::lock_guard lock(mutex);
        return order;
    }
};

// Drops the first packet of the twentieth picture.
GstPadProbeReturn loseOnePacket(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    auto* seen = static_cast<Seen*>(user);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
        return GST_PAD_PROBE_OK;
    }
    const guint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    std::lock_guard lock(seen->mutex);
    if (seen->timestamps == 0 || timestamp != seen->lastTimestamp) {
        ++seen->timestamps;
        seen->lastTimestamp = timestamp;
        if (seen->timestamps == 20 && !seen->dropped) {
            seen->dropped = true;
            seen->order.push_back('L');
            return GST_PAD_PROBE_DROP;
        }
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn noteCodedFrame(GstPad*, GstPadProbeInfo* info, gpointer user)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    static_cast<Seen*>(user)->add(GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) ? 'D' : 'K');
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn notePicture(GstPad*, GstPadProbeInfo*, gpointer user)
{
    static_cast<Seen*>(user)->add('P');
    return GST_PAD_PROBE_OK;
}

void addProbe(GstElement* element, const char* pad, GstPadProbeCallback callback, Seen* seen)
{
    GstPad* p = gst_element_get_static_pad(element, pad);
    gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, callback, seen, nullptr);
    gst_object_unref(p);
}

// A picture that moves every frame, so each delta frame depends on the one before.
PixelBuffer movingPicture(int n)
{
    PixelBuffer frame = PixelBuffer::allocate(PixelFormat::I420, 320, 240);
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? 240 : 120;
        const int cols = p == 0 ? 320 : 160;
        std::uint8_t* plane = frame.mutablePlane(p);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                plane[std::size_t(r) * std::size_t(frame.strides[p]) + std::size_t(c)] =
                    std::uint8_t(p == 0 ? ((c + n * 5) ^ (r * 3)) & 0xff : 128 + ((r + n) % 32));
            }
        }
    }
    return frame;
}

// The send branch's packets, one by one (it pushes lists), into the depayloader, decoder and a
// sink; the pipeline stops before what its probes write to goes.
class LossyStream {
public:
    explicit LossyStream(const VideoCodecElements& codec)
    {
        pipeline = gst_pipeline_new(nullptr);
        GstElement* split = gst_element_factory_make("identity", nullptr);
        depayloader = gst_element_factory_make(codec.depayloader.c_str(), nullptr);
        GstElement* decoder = gst_element_factory_make(codec.decoder.c_str(), nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        if (!split || !depayloader || !decoder || !sink) {
            return;
        }
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), split, depayloader, decoder, sink, nullptr);
        if (!gst_element_link_many(split, depayloader, decoder, sink, nullptr)) {
            return;
        }
        prepareVideoDepayloader(depayloader);
        addProbe(depayloader, "sink", loseOnePacket, &seen);
        addProbe(decoder, "sink", noteCodedFrame, &seen);
        addProbe(decoder, "src", notePicture, &seen);
        branch = VideoSendBranch::create(pipeline, codec, 96, "video", clock);
        GstPad* splitSink = gst_element_get_static_pad(split, "sink");
        linked = branch && branch->linkTo(splitSink);
        gst_object_unref(splitSink);
    }
    ~LossyStream()
    {
        branch.reset();
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    Seen seen;
    vornix::platform::ManualClock clock;
    GstElement* pipeline = nullptr;
    GstElement* depayloader = nullptr;
    std::shared_ptr<VideoSendBranch> branch;
    bool linked = false;
};

// The pictures the branch's encoder has put out so far.
std::int64_t encodedBy(const VideoSendBranch& branch)
{
    return branch.frameFigures().value_or(FrameFigures{}).framesOut;
}

} // namespace

TEST(ReceivedVideo, ALostPacketHidesPicturesUntilAKeyFrameTheSenderIsAskedFor)
{
    if (!gst_is_initialized()) {
        gst_init(nullptr, nullptr);
    }
    const std::vector<VideoCodecElements> codecs{{"VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"},
                                                 {"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"},
                                                 {"H264", "x264enc", "rtph264pay", "rtph264depay", "avdec_h264"}};
    for (const VideoCodecElements& codec : codecs) {
        SCOPED_TRACE(codec.name);
        LossyStream stream(codec);
        ASSERT_TRUE(stream.linked);
        ASSERT_NE(gst_element_set_state(stream.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        stream.branch->setFeeding(true);
        stream.branch->setNegotiated(true);

        // Pictures go out until one is shown from a key frame after the loss, or for long after.
        const auto shownAgain = [](const std::string& order) {
            const auto lost = order.find('L');
            const auto key = lost == std::string::npos ? lost : order.find('K', lost);
            return key != std::string::npos && order.find('P', key) != std::string::npos;
        };
        // The branch keeps only the newest waiting picture, so the next goes once the last is
        // encoded (or seems dropped).
        int n = 0;
        std::int64_t encoded = 0;
        auto pushedAt = std::chrono::steady_clock::now();
        const bool recovered = vornix::test::waitUntil(
            [&] {
                const auto now = std::chrono::steady_clock::now();
                if (n < 600 && (n == 0 || encodedBy(*stream.branch) > encoded || now - pushedAt > 500ms)) {
                    encoded = encodedBy(*stream.branch);
                    pushedAt = now;
                    stream.clock.advance(40ms);
                    stream.branch->push(movingPicture(++n));
                }
                return shownAgain(stream.seen.read());
            },
            120000);
        const std::string order = stream.seen.read();
        const auto lost = order.find('L');
        ASSERT_NE(lost, std::string::npos)
            << "no packet was lost: " << order << " encoded " << encodedBy(*stream.branch) << " n " << n;
        EXPECT_TRUE(recovered) << "no key frame after the loss: " << order.substr(lost, 80);
        const auto key = order.find('K', lost);
        // Between the loss and the key frame no picture is shown: each would be decoded against
        // the broken one.
        EXPECT_EQ(order.substr(lost, key == std::string::npos ? 80 : key - lost).find('P'), std::string::npos)
            << order.substr(lost, 80);
    }
}
