// The shared screen's first picture through the app's own send branch (VP9 at 1920x1080, the
// direct path's 50 Mbit/s): from the moment the first captured picture is pushed to its first
// packet leaving the payloader, on a fresh branch each sample, as a call's first share finds it.
//
//   before   the encoder's threads by the machine's count (hardware_concurrency, up to eight) and
//            nothing readied: the encoder starts at the first picture
//   threads  the threads by the processors this process may use, nothing readied
//   at once  readied as the share is decided and the picture pushed right after (a capture that
//            takes no time to start: the picture waits for the encoder's start)
//   ready    readied, and the picture pushed once the encoder is ready (a capture that starts in
//            the time the encoder does); also the readying's own time
//
// Run it under `taskset -c 0,1` too: the machine's count and the usable one differ there.
//
//   build/bench/bench_ShareStartBench [samples]     (default 10)
#include "MachineLoad.h"
#include "Platform/Processors.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SendBranch.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "support/TestUtil.h"

#include <QCoreApplication>

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace vornix;
using Steady = std::chrono::steady_clock;

namespace {

double msSince(Steady::time_point from, Steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A 1920x1080 screen-like picture: a light background with dark text-like strokes.
media::PixelBuffer screenPicture()
{
    media::PixelBuffer p = media::PixelBuffer::allocate(media::PixelFormat::BGRx, 1920, 1080);
    auto* bytes = const_cast<std::uint8_t*>(p.data->data());
    std::uint32_t seed = 12345;
    for (int y = 0; y < 1080; ++y) {
        for (int x = 0; x < 1920; ++x) {
            std::uint8_t* px = bytes + std::size_t(y) * std::size_t(p.strides[0]) + std::size_t(x) * 4;
            seed = seed * 1664525u + 1013904223u;
            const bool stroke = (y % 24) > 6 && (y % 24) < 18 && (seed >> 28) < 5 && (x % 400) < 330;
            px[0] = stroke ? 30 : 245;
            px[1] = stroke ? 30 : std::uint8_t(240 - y / 20);
            px[2] = stroke ? 40 : 235;
            px[3] = 255;
        }
    }
    return p;
}

struct Sample {
    double pushToSent = -1; // ms
    double readying = -1;   // prepare to ready, ms
};

// One fresh branch into a sink; the first packet's arrival is noted on the sink's thread.
Sample runOnce(const media::PixelBuffer& picture, bool oldThreads, bool prepare, bool waitReady)
{
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    platform::ManualClock clock;
    auto branch = media::VideoSendBranch::create(pipeline, {"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"}, 96,
                                                 media::SDPOptimizer::kScreenStreamId, clock);
    Sample s;
    if (!branch) {
        gst_object_unref(pipeline);
        return s;
    }
    if (oldThreads) {
        GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            auto* e = GST_ELEMENT(g_value_get_object(&item));
            if (GstElementFactory* f = gst_element_get_factory(e);
                f && g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)), "vp9enc")) {
                g_object_set(e, "threads", std::clamp(int(std::thread::hardware_concurrency()), 2, 8), nullptr);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    static std::atomic<std::int64_t> firstPacketNs{0};
    firstPacketNs.store(0);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(
        sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), // a frame's packets
        [](GstPad*, GstPadProbeInfo*, gpointer) {
            std::int64_t none = 0;
            firstPacketNs.compare_exchange_strong(none, Steady::now().time_since_epoch().count());
            return GST_PAD_PROBE_OK;
        },
        nullptr, nullptr);
    branch->linkTo(sinkPad);
    gst_object_unref(sinkPad);
    media::SendEncoding encoding;
    encoding.maxBitrate = 50'000'000;
    encoding.maxFramerate = 30;
    branch->setParameters(encoding);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    branch->setFeeding(true);
    branch->setNegotiated(true);
    // A call's source runs long before it shares (a source that starts clears what was pushed
    // before): wait for its stream to start, then a little more.
    GstElement* source = nullptr;
    {
        GstIterator* it = gst_bin_iterate_sources(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            source = GST_ELEMENT(g_value_get_object(&item));
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    }
    test::waitUntil(
        [source] {
            GstPad* src = source ? gst_element_get_static_pad(source, "src") : nullptr;
            GstEvent* start = src ? gst_pad_get_sticky_event(src, GST_EVENT_STREAM_START, 0) : nullptr;
            if (start) {
                gst_event_unref(start);
            }
            if (src) {
                gst_object_unref(src);
            }
            return start != nullptr;
        },
        60000);
    test::waitUntil([] { return false; }, 300);

    platform::LogCapture log;
    const auto decided = Steady::now();
    if (prepare) {
        branch->prepare(picture.width, picture.height);
        if (waitReady) {
            test::waitUntil([&] { return log.contains(QStringLiteral("encoder ready for ")); }, 60000);
            s.readying = msSince(decided, Steady::now());
        }
    }
    clock.advance(std::chrono::milliseconds(40));
    const auto pushed = Steady::now();
    branch->push(picture);
    if (test::waitUntil([] { return firstPacketNs.load() != 0; }, 60000)) {
        s.pushToSent = msSince(pushed, Steady::time_point(Steady::duration(firstPacketNs.load())));
    }
    branch.reset();
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return s;
}

void print(const char* name, std::vector<double> v)
{
    v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
    if (v.empty()) {
        std::printf("  %-44s no samples\n", name);
        return;
    }
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    std::printf("  %-44s n=%-3zu median %7.1f ms   p95 %7.1f   min %7.1f   max %7.1f   load %s\n", name, v.size(),
                at(0.5), at(0.95), v.front(), v.back(), bench::loadAverage().constData());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    bench::printLoad("at the start");
    std::printf("encoder threads: before %d (machine), now %d (usable processors)\n",
                std::clamp(int(std::thread::hardware_concurrency()), 2, 8),
                std::clamp(int(platform::usableProcessors()), 1, 8));
    const media::PixelBuffer picture = screenPicture();
    std::vector<double> before, threads, atOnce, ready, readying;
    for (int i = 0; i < samples; ++i) {
        before.push_back(runOnce(picture, true, false, false).pushToSent);
        threads.push_back(runOnce(picture, false, false, false).pushToSent);
        atOnce.push_back(runOnce(picture, false, true, false).pushToSent);
        const Sample r = runOnce(picture, false, true, true);
        ready.push_back(r.pushToSent);
        readying.push_back(r.readying);
    }
    std::printf("first picture pushed to its first packet sent, VP9 1920x1080 (%d samples each):\n", samples);
    print("before: machine's threads, not readied", before);
    print("usable threads, not readied", threads);
    print("readied, picture pushed at once", atOnce);
    print("readied, picture pushed once ready", ready);
    print("  (readying: share decided to encoder ready)", readying);
    bench::printLoad("at the end");
    return 0;
}
