/*
 * Drives stats and send adaptation against a live sending webrtcbin. The constructor finds the
 * four elements by the names given in the branch string, so the two must change together, and
 * hands them to the frame probe and the send branch control. Each stats request then becomes one
 * asynchronous "get-stats", whose reply is joined with the probe's figures and the RTCP reports
 * before the caller's callback gets it. Payload type 96 ties the branch, the probe and the
 * screen's stats line together.
 */
#pragma once
// A client over the sending webrtcbin of a WebrtcbinPair: real reports through the adapter (with the
// encoder's probe), the real send branch behind the encoding seam. Everything else is plain fields.
#include "FakePeerStatsHost.h"
#include "VornixCore/media/stats/FrameProbe.h"
#include "VornixCore/media/stats/GstStatsAdapter.h"
#include "WebrtcbinPair.h"
#include "support/GstSendBranchControl.h"

#include <memory>

namespace vornix::media::test {

// The branch between the raw picture and "a.", with every element the adaptation drives, and a
// netsim that drops RTP on the way to the network.
inline std::string adaptiveH264Branch()
{
    return "videoscale name=vscale ! capsfilter name=vscalecaps ! videorate name=vrate ! "
           "x264enc name=venc tune=zerolatency speed-preset=ultrafast threads=2 key-int-max=60 bitrate=2000 ! "
           "video/x-h264,profile=constrained-baseline ! rtph264pay pt=96 config-interval=-1 "
           "aggregate-mode=zero-latency ! "
           "netsim name=loss drop-probability=0 ! application/x-rtp,media=video,encoding-name=H264,payload=96 ! a. ";
}

// Gives a null string when the m-line has no transceiver and an empty one while its mid is unset,
// so screenMid() holds a value even before negotiation.
inline QString transceiverMid(GstElement* webrtc, int mline)
{
    GstWebRTCRTPTransceiver* t = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceiver", mline, &t);
    if (!t) {
        return {};
    }
    gchar* mid = nullptr;
    g_object_get(t, "mid", &mid, nullptr);
    QString out = QString::fromUtf8(mid ? mid : "");
    g_free(mid);
    gst_object_unref(t);
    return out;
}

class WebrtcbinStatsHost : public FakePeerStatsHost {
public:
    explicit WebrtcbinStatsHost(WebrtcbinPair& pair, stats::VideoQualityMode mode = stats::VideoQualityMode::fluid)
        : FakePeerStatsHost(mode, 1920)
        , m_pair(pair)
    {
        GstElement* enc = pair.element("venc");
        GstElement* scale = pair.element("vscale");
        GstElement* caps = pair.element("vscalecaps");
        GstElement* rate = pair.element("vrate");
        encoderProbe = FrameProbe::attach(enc, FrameFigures::Role::encoder, {}, 96);
        control = std::make_unique<GstSendBranchControl>(scale, caps, rate, enc);
        for (GstElement* e : {enc, scale, caps, rate}) {
            gst_object_unref(e);
        }
        // A plain pointer into control, which keeps ownership: replacing control means setting
        // sender again.
        sender = control.get();
        mid.reset();
        RtcpReportBook::watch(pair.a, reports);
    }

    std::optional<QString> screenMid() const override { return transceiverMid(m_pair.a, 1); }

    void requestStats(std::function<void(stats::StatReport, double)> done) override
    {
        ++requests;
        // Holds all the reply needs without touching the host; the shared pointers keep the probe
        // and the report book alive until then.
        struct Call {
            std::function<void(stats::StatReport, double)> done;
            std::vector<StatsLine> lines;
            std::shared_ptr<FrameProbe> probe;
            std::shared_ptr<RtcpReportBook> reports;
        };
        StatsLine audio{
            transceiverMid(m_pair.a, 0), QStringLiteral("audio"), 111, QStringLiteral("audio/OPUS"), 48000, 2, {}};
        StatsLine screen{transceiverMid(m_pair.a, 1),
                         QStringLiteral("video"),
                         96,
                         QStringLiteral("video/H264"),
                         90000,
                         std::nullopt,
                         {}};
        auto* call = new Call{std::move(done), {audio, screen}, encoderProbe, reports};
        // The callback owns the Call and frees it, hence no destroy notify. It runs on whichever
        // thread settles the promise, and so does done; the probe's figures are read then, not at
        // the request.
        GstPromise* promise = gst_promise_new_with_change_func(
            [](GstPromise* p, gpointer user) {
                std::unique_ptr<Call> c(static_cast<Call*>(user));
                const GstStructure* reply = gst_promise_get_reply(p);
                auto entries =
                    GstStatsAdapter::fromStructure(reply, c->lines, {c->probe->figures()}, c->reports->reports());
                // Taken before the entries are moved away on the next line.
                const double at = GstStatsAdapter::reportTimestampMs(entries);
                c->done(std::move(entries), at);
            },
            call, nullptr);
        g_signal_emit_by_name(m_pair.a, "get-stats", nullptr, promise);
        gst_promise_unref(promise);
    }

    std::shared_ptr<FrameProbe> encoderProbe;
    std::unique_ptr<GstSendBranchControl> control;
    // Created before the constructor's body runs, which passes it to watch().
    std::shared_ptr<RtcpReportBook> reports = std::make_shared<RtcpReportBook>();

private:
    WebrtcbinPair& m_pair;
};

} // namespace vornix::media::test
