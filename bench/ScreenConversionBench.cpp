// A 1920x1080 screen picture (BGRx) made I420 for the encoder: processor milliseconds per frame of
// the send branch's own one-pass conversion, beside GStreamer's videoconvert (two threads, as the
// branch used it before) on the same pictures. Both on a picture that changes wholly each frame.
// Prints figures with the machine's load; asserts nothing.
//
//   build/bench/bench_ScreenConversionBench [frames]   (default 120)
#include "MachineLoad.h"

#include "VornixCore/media/gst/GstSupport.h"
#include "VornixCore/media/video/ScreenToI420.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace vornix::media;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Four-byte pixels with no row padding, so a row is 7680 bytes. The picture depends on x, y and n
// alone, so both conversions can be given identical bytes.
std::vector<std::uint8_t> screenPicture(int n)
{
    std::vector<std::uint8_t> bytes(std::size_t(kWidth) * 4 * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = bytes.data() + (std::size_t(y) * kWidth + std::size_t(x)) * 4;
            // Dark blocks 7 pixels wide and 13 high fall on every fifth step of the sum, and n
            // moves them on. The block at the top left is dark for n = 0 but light for n = 1 to 3.
            const bool ink = ((x / 7 + y / 13 + n) % 5) == 0;
            // Each ramp stays within a byte: blue reaches at most 249, green 239, and red falls no
            // lower than 191.
            p[0] = ink ? 40 : std::uint8_t(200 + (x + n) % 50);
            p[1] = ink ? 40 : std::uint8_t(180 + (y + n) % 60);
            p[2] = ink ? 60 : std::uint8_t(230 - (x + y) % 40);
            p[3] = 0;
        }
    }
    return bytes;
}

// The clock adds up the processor time of all the process's threads, so work a pipeline does on
// its own threads is counted though the caller only waits for it.
double processCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A steady clock has no meaningful zero, so only the difference between two readings says
// anything.
double wallMs()
{
    return double(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                   .count())
           / 1e6;
}

// Both values are averages per frame; they stay zero when nothing could be measured.
struct Figure {
    double cpuMs = 0;
    double wallMs = 0;
};

// Runs the conversion on the calling thread, into one output buffer reused for all frames, so no
// allocation falls inside the timed loop.
Figure ownConversion(const std::vector<std::vector<std::uint8_t>>& pictures, int frames)
{
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 3 / 2);
    // Full-size luma comes first, then the two chroma planes at half width and half height. Luma
    // takes 2073600 bytes, so the second plane starts there and the third a quarter of that
    // further on, at 2592000; the whole buffer is 3110400 bytes.
    const I420Planes planes{out.data(),
                            kWidth,
                            out.data() + std::size_t(kWidth) * kHeight,
                            kWidth / 2,
                            out.data() + std::size_t(kWidth) * kHeight * 5 / 4,
                            kWidth / 2};
    const double cpu = processCpuMs(), wall = wallMs();
    for (int i = 0; i < frames; ++i) {
        convertScreenToI420(pictures[std::size_t(i) % pictures.size()].data(), kWidth * 4, kWidth, kHeight, planes);
    }
    return {(processCpuMs() - cpu) / frames, (wallMs() - wall) / frames};
}

// Feeds one picture at a time and waits for its result before the next, so the wall time per frame
// is a full trip through the pipeline, with no overlap between frames.
Figure videoconvert(const std::vector<std::vector<std::uint8_t>>& pictures, int frames)
{
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=in is-live=false format=time ! videoconvert n-threads=2 ! video/x-raw,format=I420 ! "
        "appsink name=out sync=false max-buffers=4",
        &error);
    if (!pipeline) {
        std::printf("videoconvert: no pipeline (%s)\n", error ? error->message : "?");
        g_clear_error(&error);
        return {};
    }
    GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    // The caps must agree with kWidth, kHeight and the byte layout of screenPicture(), as the raw
    // buffers carry no description of their own.
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx,width=1920,height=1080,framerate=30/1");
    gst_app_src_set_caps(GST_APP_SRC(in), caps);
    gst_caps_unref(caps);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    const auto push = [&](int i) {
        const auto& p = pictures[std::size_t(i) % pictures.size()];
        GstBuffer* b = gst_buffer_new_memdup(p.data(), p.size());
        // Timestamps advance at 30 frames a second, so picture 3 is stamped 100 ms. With
        // sync=false the sink doesn't wait for them, and the loop runs as fast as the conversion
        // allows.
        GST_BUFFER_PTS(b) = GstClockTime(i) * GST_SECOND / 30;
        // The push takes over the buffer's reference, so it isn't released here. The pull then
        // blocks until the converted picture arrives.
        gst_app_src_push_buffer(GST_APP_SRC(in), b);
        if (GstSample* s = gst_app_sink_pull_sample(GST_APP_SINK(out))) {
            gst_sample_unref(s);
        }
    };
    push(0); // negotiation
    // The copy into a buffer is the caller's, not the conversion's: timed apart and taken off.
    const double copyCpu = processCpuMs();
    for (int i = 0; i < frames; ++i) {
        GstBuffer* b = gst_buffer_new_memdup(pictures[0].data(), pictures[0].size());
        gst_buffer_unref(b);
    }
    const double copyMs = (processCpuMs() - copyCpu) / frames;
    const double cpu = processCpuMs(), wall = wallMs();
    // Counting starts at 1 because picture 0 went through before the clocks were read; the
    // timestamps carry on from it.
    for (int i = 1; i <= frames; ++i) {
        push(i);
    }
    Figure f{(processCpuMs() - cpu) / frames - copyMs, (wallMs() - wall) / frames - copyMs};
    // The pipeline must be brought down to NULL before its last reference goes, which also ends
    // its streaming threads. The two elements looked up by name hold references of their own.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(pipeline);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    vornix::bench::printLoad("as the bench starts");
    // Text that isn't a number reads as 0 and is raised to 1, which keeps the per-frame division
    // valid.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    gst::initialize();
    std::vector<std::vector<std::uint8_t>> pictures;
    // Four pictures are made ahead and cycled through, so drawing them costs the timed loops
    // nothing; with 120 frames each is used 30 times.
    for (int n = 0; n < 4; ++n) {
        pictures.push_back(screenPicture(n));
    }
    std::printf("\n=== Screen picture to I420, 1920x1080 BGRx, %d frames ===\n", frames);
    const Figure own = ownConversion(pictures, frames);
    std::printf("send branch's one-pass conversion: %.2f ms of processor, %.2f ms of wall time per frame (load %s)\n",
                own.cpuMs, own.wallMs, vornix::bench::loadAverage().constData());
    const Figure gstFigure = videoconvert(pictures, frames);
    std::printf("videoconvert, two threads:         %.2f ms of processor, %.2f ms of wall time per frame (load %s)\n",
                gstFigure.cpuMs, gstFigure.wallMs, vornix::bench::loadAverage().constData());
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
