// Two real clients on loopback meeting what other WebRTC stacks do: an answer that rejects a line
// the way a browser writes it, several codecs offered per video line, and a notice sent before the
// channel it travels on is open.
#include "WebRTCClientFixture.h"

#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpDocument.h"
#include "VornixCore/media/stats/FrameProbe.h"

#include <string>
#include <vector>

using namespace vornix::media;
using namespace vornix::media::test;
using vornix::test::spin;
using vornix::test::waitUntil;

namespace {

// The answer as a browser writes it when it rejects m-line `mline`: port 0, inactive, a placeholder
// codec, no transport attributes or media lines, and the section out of the BUNDLE group.
QString rejectedAsABrowserDoes(const QString& answer, std::size_t mline)
{
    SdpDocument doc = SdpDocument::parse(answer.toStdString());
    SdpSection& s = doc.sections.at(mline);
    const std::string mid = s.mid().value_or("");
    auto tokens = SDPOptimizer::tokens(s.mLine());
    std::vector<std::string> kept{tokens[0] + " 0 " + tokens[2] + " 0", "c=IN IP4 0.0.0.0"};
    if (!mid.empty()) {
        kept.push_back("a=mid:" + mid);
    }
    kept.push_back("a=inactive");
    kept.push_back("a=rtpmap:0 PCMU/8000");
    if (s.lines.back().empty()) {
        kept.push_back(""); // the last section keeps the text's final line break
    }
    s.lines = kept;
    for (auto& line : doc.session) {
        if (line.rfind("a=group:BUNDLE ", 0) == 0) {
            std::string group = "a=group:BUNDLE";
            for (const auto& m : SDPOptimizer::tokens(line.substr(15))) {
                if (m != mid) {
                    group += " " + m;
                }
            }
            line = group;
        }
    }
    return QString::fromStdString(doc.text());
}

} // namespace

TEST_F(ClientPairTest, AnAnswerThatRejectsTheWebcamLineIsTakenAndTheScreenStillFlows)
{
    setupBoth();
    auto offer = QCoro::waitFor(host->createOffer());
    ASSERT_TRUE(offer);
    ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(*offer)));
    auto answer = QCoro::waitFor(viewer->createAnswer());
    ASSERT_TRUE(answer);
    const QString rejecting = rejectedAsABrowserDoes(answer->sdp, 2);
    ASSERT_TRUE(SdpDocument::parse(rejecting.toStdString()).sections.at(2).isRejected()) << rejecting.toStdString();
    ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(SessionDescription{SdpType::answer, rejecting})))
        << rejecting.toStdString();
    waitConnected();

    // A camera on the rejected line goes nowhere and disturbs nothing; the screen arrives.
    auto camera = std::make_shared<FrameVideoTrack>(QStringLiteral("webcam0"));
    EXPECT_TRUE(host->addWebcamTrack(camera));
    EXPECT_TRUE(host->webcamTransceiver()->isUnused());
    ASSERT_TRUE(host->addVideoTrack());
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto renderer = std::make_shared<CountingRenderer>();
    viewer->addRenderer(renderer, viewerDelegate->screenTracks.front());
    for (int i = 0; i < 600 && renderer->count() < 10; ++i) {
        host->pushFrame(testPicture(i, 640, 360), 0);
        camera->deliver(*testPicture(i, 320, 240));
        spin(33);
    }
    EXPECT_GE(renderer->count(), 10);
    // Nothing feeds the rejected line's encoder, which accepts no frame then.
    EXPECT_FALSE(host->webcamTransceiver()->videoBranch()->isFeeding());
    EXPECT_EQ(host->webcamTransceiver()->videoBranch()->frameFigures().value_or(FrameFigures{}).framesIn, 0)
        << "the rejected line's encoder was fed";
    EXPECT_TRUE(hostDelegate->mediaErrors.empty());
}

TEST_F(ClientPairTest, EachVideoLineOffersEveryCodecItsListHasHereAndTheAnswerChoosesOne)
{
    setupBoth();
    auto offer = QCoro::waitFor(host->createOffer());
    ASSERT_TRUE(offer);
    const SdpDocument doc = SdpDocument::parse(offer->sdp.toStdString());
    auto codecsOf = [](const SdpSection& s) {
        std::vector<std::string> names;
        for (const auto& pt : s.formats()) {
            const std::string map = s.rtpmap(pt).value_or(std::string("?"));
            const std::string name(std::string_view(map).substr(0, map.find('/')));
            if (name != "rtx") {
                names.push_back(name);
            }
        }
        return names;
    };
    // A mac peer: the screen line VP9, H264 and VP8 last (for a peer that has nothing else), the
    // webcam line H264 then VP8.
    EXPECT_EQ(codecsOf(*doc.nthOfKind("video", 0)), (std::vector<std::string>{"VP9", "H264", "VP8"}))
        << offer->sdp.toStdString();
    EXPECT_EQ(codecsOf(*doc.nthOfKind("video", 1)), (std::vector<std::string>{"H264", "VP8"}))
        << offer->sdp.toStdString();
    ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(*offer)));
    auto answer = QCoro::waitFor(viewer->createAnswer());
    ASSERT_TRUE(answer);
    // The answering engine picks by the same lists: one codec per line.
    const SdpDocument answered = SdpDocument::parse(answer->sdp.toStdString());
    EXPECT_EQ(codecsOf(*answered.nthOfKind("video", 0)), std::vector<std::string>{"VP9"});
    EXPECT_EQ(codecsOf(*answered.nthOfKind("video", 1)), std::vector<std::string>{"H264"});
    ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));
    waitConnected();
    EXPECT_EQ(host->webcamTransceiver()->codecName(), "H264");
    EXPECT_EQ(host->screenTransceiver()->videoBranch()->codecName(), "VP9");
}

// What waits for a channel to open: the latency channel's notices, and ink and the request for
// control, which a viewer can make from a share's first picture, before the channels open.
TEST_F(ClientPairTest, NoticesAndInkSentBeforeTheirChannelsOpenReachThePeerOnceTheyOpen)
{
    setupBoth();
    const QByteArray fromHost = R"({"type":"mute-status","muted":true})";
    const QByteArray fromViewer = R"({"type":"mute-status","muted":false})";
    host->sendLatencyData(fromHost);     // the channel exists but is not open
    viewer->sendLatencyData(fromViewer); // the peer has not even made it yet
    const QByteArray inkBegin = R"({"type":"ink_begin","id":"s1"})";
    const QByteArray inkEnd = R"({"type":"ink_end","id":"s1"})";
    viewer->sendInkData(inkBegin);
    viewer->sendInkData(inkEnd);
    viewer->sendRemoteControlState(true);
    negotiate();
    waitConnected();
    auto arrived = [](const RecordingDelegate& d, const char* channel, const QByteArray& message) {
        const auto it = d.received.find(channel);
        return it != d.received.end() && std::find(it->second.begin(), it->second.end(), message) != it->second.end();
    };
    EXPECT_TRUE(waitUntil([&] { return arrived(*viewerDelegate, "latency", fromHost); }));
    EXPECT_TRUE(waitUntil([&] { return arrived(*hostDelegate, "latency", fromViewer); }));
    EXPECT_TRUE(
        waitUntil([&] { return arrived(*hostDelegate, "ink", inkBegin) && arrived(*hostDelegate, "ink", inkEnd); }));
    EXPECT_TRUE(waitUntil([&] { return arrived(*hostDelegate, "control", R"({"remoteControl":true})"); }));
}

// The offering side's preferred codec leads its offer and the answering side keeps that order:
// the screen runs in it both ways.
TEST_F(ClientPairTest, TheOfferersCodecOrderDecidesAndTheScreenRunsInItBothWays)
{
    host->setPreferredCodecValue(vornix::stats::PreferredCodec::h264); // the host offers H264, then VP9
    setupBoth();
    negotiate();
    waitConnected();
    EXPECT_EQ(host->screenTransceiver()->codecName(), "H264");
    EXPECT_EQ(host->screenTransceiver()->videoBranch()->codecName(), "H264");
    EXPECT_EQ(viewer->screenTransceiver()->codecName(), "H264");
    ASSERT_TRUE(host->addVideoTrack());
    ASSERT_TRUE(viewer->addVideoTrack());
    host->deliverRemoteScreenTrack();
    viewer->deliverRemoteScreenTrack();
    ASSERT_TRUE(waitUntil([&] { return viewerDelegate->screenTracks.size() == 1; }));
    auto atViewer = std::make_shared<CountingRenderer>();
    viewer->addRenderer(atViewer, viewerDelegate->screenTracks.front());
    auto atHost = std::make_shared<CountingRenderer>();
    bool hostAttached = false;
    for (int i = 0; i < 600 && (atViewer->count() < 10 || atHost->count() < 10); ++i) {
        host->pushFrame(testPicture(i, 640, 360), 0);
        viewer->pushFrame(testPicture(i, 640, 360), 0);
        if (!hostAttached && !hostDelegate->screenTracks.empty()) {
            host->addRenderer(atHost, hostDelegate->screenTracks.front());
            hostAttached = true;
        }
        spin(33);
    }
    EXPECT_GE(atViewer->count(), 10);
    EXPECT_GE(atHost->count(), 10) << "the answering side's screen did not arrive";
}
