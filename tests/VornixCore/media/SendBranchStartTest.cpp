// A share's send branch readies its encoder before the first picture: the encoder starts for the
// prepared size while nothing is captured yet, a blank picture goes through it and is dropped
// there, and the first real picture of that size starts nothing again, leaves as a key frame and is
// the only picture sent. A picture of another size starts the encoder again (the check can fail).
#include "Platform/Clock.h"
#include "VornixCore/media/MediaEngine.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SendBranch.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "support/LogCapture.h"
#include "support/LogCheck.h"
#include "support/SendBranchRig.h"
#include "support/TestUtil.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QSize>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace vornix::media;
using vornix::platform::LogCapture;

namespace {

// The screen's send branch into a sink that keeps the time stamp of every frame's packets sent, on
// a pipeline whose running time starts ten seconds in, as a call's has long passed its first
// frame's time by the time it shares (the blank picture is stamped one frame in).
class ScreenBranch : public vornix::test::SendBranchRig {
public:
    explicit ScreenBranch(const VideoCodecElements& codec) : SendBranchRig(codec, SDPOptimizer::kScreenStreamId)
    {
        if (!branch) {
            return;
        }
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        // A payloader sends a frame's packets as one list.
        gst_pad_add_probe(
            sinkPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer self) {
                auto* b = static_cast<ScreenBranch*>(self);
                GstBuffer* first = (info->type & GST_PAD_PROBE_TYPE_BUFFER)
                                       ? GST_PAD_PROBE_INFO_BUFFER(info)
                                       : gst_buffer_list_get(GST_PAD_PROBE_INFO_BUFFER_LIST(info), 0);
                std::lock_guard lock(b->m_lock);
                b->m_sentPts.push_back(first ? GST_BUFFER_PTS(first) : GST_CLOCK_TIME_NONE);
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(sinkPad);
        GstClock* system = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), system);
        gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
        gst_element_set_base_time(pipeline, gst_clock_get_time(system) - 10 * GST_SECOND);
        gst_object_unref(system);
        playing = gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        // A source that starts clears what was pushed into it before: a share comes to a branch
        // whose source runs, so the test waits for its stream to start as a call's has.
        playing = playing && vornix::test::waitUntil([&] { return streamStarted(); }, 60000);
    }

    bool streamStarted() const
    {
        bool started = false;
        GstIterator* sources = gst_bin_iterate_sources(GST_BIN(pipeline));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(sources, &item) == GST_ITERATOR_OK) {
            GstPad* src = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "src");
            if (GstEvent* start = src ? gst_pad_get_sticky_event(src, GST_EVENT_STREAM_START, 0) : nullptr) {
                gst_event_unref(start);
                started = true;
            }
            if (src) {
                gst_object_unref(src);
            }
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(sources);
        return started;
    }

    std::vector<GstClockTime> sentPts() const
    {
        std::lock_guard lock(m_lock);
        return m_sentPts;
    }

    bool playing = false;

private:
    mutable std::mutex m_lock; // the sink's streaming thread adds, the test reads
    std::vector<GstClockTime> m_sentPts;
};

// The branch's encoder start and ready lines, in the order logged.
QStringList encoderSteps(const LogCapture& log)
{
    QStringList steps;
    for (const QString& line : log.lines()) {
        for (const char* step : {"encoder starts for ", "encoder ready for "}) {
            if (const qsizetype at = line.indexOf(QLatin1String(step)); at >= 0) {
                steps << line.mid(at);
            }
        }
    }
    return steps;
}

} // namespace

TEST(SendBranchStart, ThePreparedEncoderTakesTheFirstPictureWithoutStartingAgain)
{
    const VideoCodecElements vp9{"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"};
    const VideoCodecElements vp8{"VP8", "vp8enc", "rtpvp8pay", "rtpvp8depay", "vp8dec"};
    struct Case {
        const char* name;
        VideoCodecElements codec;
        QSize pushed;
        QStringList steps;
    };
    const QStringList ready{QStringLiteral("encoder starts for 640x360"), QStringLiteral("encoder ready for 640x360")};
    const std::vector<Case> cases{
        {"VP9, the prepared size", vp9, QSize(640, 360), ready},
        {"VP8, the prepared size", vp8, QSize(640, 360), ready},
        {"VP9, another size", vp9, QSize(320, 180), ready + QStringList{QStringLiteral("encoder starts for 320x180")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScreenBranch screen(c.codec);
        ASSERT_TRUE(screen.branch && screen.linked && screen.playing);
        VideoSendBranch& branch = *screen.branch;
        branch.setFeeding(true);
        branch.setNegotiated(true);

        branch.prepare(640, 360);
        ASSERT_TRUE(vornix::test::waitUntil([&] { return log.contains(QStringLiteral("encoder ready for ")); }, 60000))
            << log.dump().toStdString();
        EXPECT_EQ(encoderSteps(log), ready);
        // The blank picture counts as no frame.
        ASSERT_TRUE(branch.frameFigures());
        EXPECT_EQ(branch.frameFigures()->framesIn, 0);
        EXPECT_EQ(branch.frameFigures()->framesOut, 0);

        // The first captured picture, as a screen gives it.
        screen.clock.advance(std::chrono::milliseconds(40));
        ASSERT_TRUE(branch.push(PixelBuffer::allocate(PixelFormat::BGRx, c.pushed.width(), c.pushed.height())));
        ASSERT_TRUE(vornix::test::waitUntil([&] { return !screen.sentPts().empty(); }, 60000))
            << log.dump().toStdString();
        // Every line of the picture's start is logged before the picture is encoded.
        EXPECT_EQ(encoderSteps(log), c.steps);
        const FrameFigures figures = branch.frameFigures().value_or(FrameFigures{});
        EXPECT_EQ(figures.framesIn, 1);
        EXPECT_EQ(figures.framesOut, 1);
        EXPECT_EQ(figures.keyFrames, 1);
        // Only the real picture reached the connection: no packet carries the blank one's stamp.
        for (const GstClockTime pts : screen.sentPts()) {
            EXPECT_GT(pts, GST_SECOND);
        }
    }
}

// A second share of the same size in the same call finds the encoder running: nothing is encoded
// for it, and the first picture goes straight in.
TEST(SendBranchStart, AnEncoderAlreadyRunningAtTheSizeIsNotWarmedAgain)
{
    LogCapture log;
    ScreenBranch screen({"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"});
    ASSERT_TRUE(screen.branch && screen.linked && screen.playing);
    VideoSendBranch& branch = *screen.branch;
    branch.setFeeding(true);
    branch.setNegotiated(true);
    branch.prepare(320, 180);
    ASSERT_TRUE(vornix::test::waitUntil([&] { return log.contains(QStringLiteral("encoder ready for ")); }, 60000))
        << log.dump().toStdString();
    screen.clock.advance(std::chrono::milliseconds(40));
    ASSERT_TRUE(branch.push(PixelBuffer::allocate(PixelFormat::BGRx, 320, 180)));
    ASSERT_TRUE(vornix::test::waitUntil([&] { return !screen.sentPts().empty(); }, 60000));

    // The share stops and starts again.
    branch.setFeeding(false);
    branch.setFeeding(true);
    branch.prepare(320, 180);
    screen.clock.advance(std::chrono::milliseconds(40));
    ASSERT_TRUE(branch.push(PixelBuffer::allocate(PixelFormat::BGRx, 320, 180)));
    ASSERT_TRUE(
        vornix::test::waitUntil([&] { return branch.frameFigures().value_or(FrameFigures{}).framesOut >= 2; }, 60000));
    EXPECT_EQ(log.count(QStringLiteral("encoder ready for ")), 1);
    EXPECT_EQ(log.count(QStringLiteral("encoder starts for ")), 1);
    EXPECT_EQ(branch.frameFigures().value_or(FrameFigures{}).framesIn, 2);
}

namespace {

// Each target-bitrate the encoder was given, with whether the test's own thread gave it.
struct BitrateSets {
    std::mutex lock;
    std::vector<std::pair<bool, int>> sets; // (set on the asking thread, bit/s)
    std::thread::id asker = std::this_thread::get_id();
};

GstElement* findEncoder(GstElement* pipeline, const char* factory)
{
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    GstElement* found = nullptr;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(element);
        if (f && g_strcmp0(GST_OBJECT_NAME(f), factory) == 0) {
            found = element;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found; // the pipeline holds it
}

} // namespace

// The congestion control's rate reaches the encoder on its own thread, with the next picture: set
// from the asking (main) thread it would wait on the encoder's lock, which the encoder holds through
// a whole frame and through its start, seconds on a busy machine. Between shares too, when no
// picture is on its way.
TEST(SendBranchStart, ARateAskedBetweenPicturesReachesTheEncoderWithTheNextPicture)
{
    for (const bool feeding : {false, true}) {
        SCOPED_TRACE(feeding ? "while feeding" : "between shares");
        ScreenBranch screen({"VP9", "vp9enc", "rtpvp9pay", "rtpvp9depay", "vp9dec"});
        ASSERT_TRUE(screen.branch && screen.linked && screen.playing);
        VideoSendBranch& branch = *screen.branch;
        GstElement* encoder = findEncoder(screen.pipeline, "vp9enc");
        ASSERT_NE(encoder, nullptr);
        BitrateSets seen;
        const gulong handler = g_signal_connect(
            encoder, "notify::target-bitrate", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                auto* s = static_cast<BitrateSets*>(data);
                gint bitrate = 0;
                g_object_get(object, "target-bitrate", &bitrate, nullptr);
                std::lock_guard lock(s->lock);
                s->sets.emplace_back(std::this_thread::get_id() == s->asker, bitrate);
            }),
            &seen);
        branch.setFeeding(feeding);
        branch.setNegotiated(true);

        branch.setSendLimit(300000, 1.0, 0, true);
        EXPECT_EQ(branch.encoderTargetBitrate(), 300000);

        branch.setFeeding(true);
        screen.clock.advance(std::chrono::milliseconds(40));
        ASSERT_TRUE(branch.push(PixelBuffer::allocate(PixelFormat::BGRx, 320, 180)));
        ASSERT_TRUE(vornix::test::waitUntil(
            [&] {
                std::lock_guard lock(seen.lock);
                return std::any_of(seen.sets.begin(), seen.sets.end(), [](auto s) { return s.second == 300000; });
            },
            60000));
        {
            std::lock_guard lock(seen.lock);
            for (const auto& [onAsker, bitrate] : seen.sets) {
                EXPECT_FALSE(onAsker) << "the asking thread set " << bitrate << " bit/s on the encoder";
            }
        }
        g_signal_handler_disconnect(encoder, handler);
    }
}
