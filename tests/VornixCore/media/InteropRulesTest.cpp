// The engine's real offers and answers, as webrtcbin makes them and the rewrite leaves them, meet
// what a browser's WebRTC stack expects.
#include "BrowserSdpRules.h"
#include "WebRTCClientFixture.h"

#include "VornixCore/media/OfferLayout.h"
#include "support/LogCapture.h"

using namespace vornix::media;
using namespace vornix::media::test;

namespace {

TEST_F(ClientPairTest, OfferAndAnswerOnTheWireAreWhatABrowserExpects)
{
    setupBoth();
    auto offer = QCoro::waitFor(host->createOffer());
    ASSERT_TRUE(offer);
    vornix::platform::LogCapture log; // from here on only the viewer writes negotiation lines
    ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(*offer)));
    auto answer = QCoro::waitFor(viewer->createAnswer());
    // The answering side's order: the offer is set, its lines turned to send-receive, then the
    // answer is rewritten.
    const QStringList lines = log.lines();
    auto indexOf = [&](const QString& fragment) {
        for (int i = 0; i < lines.size(); ++i) {
            if (lines[i].contains(fragment)) {
                return i;
            }
        }
        return -1;
    };
    const int success = indexOf(QStringLiteral("[WebRTC] setRemoteDescription SUCCESS"));
    const int sendRecv = indexOf(QStringLiteral("[WebRTC] Set all transceivers to sendRecv (viewer/answerer)"));
    const int rewritten = indexOf(QStringLiteral("[WebRTC] SDP optimized: playout-delay=false"));
    EXPECT_TRUE(success >= 0 && success < sendRecv && sendRecv < rewritten) << log.dump().toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Set all transceivers to sendRecv")), 1);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(QCoro::waitFor(host->setRemoteDescription(*answer)));

    const std::string offerText = offer->sdp.toStdString();
    const std::string answerText = answer->sdp.toStdString();
    EXPECT_EQ(browserRuleViolations(offerText), std::vector<std::string>{}) << offerText;
    EXPECT_EQ(browserRuleViolations(answerText, &offerText), std::vector<std::string>{}) << answerText;

    // The answering side turned the lines it made from the offer to send-receive before answering.
    const SdpDocument answerDoc = SdpDocument::parse(answerText);
    for (const auto& s : answerDoc.sections) {
        if (s.kind() == "audio" || s.isVideo()) {
            EXPECT_EQ(s.direction(), "sendrecv") << s.mLine();
        }
    }
    // What the wire carries is what the engines set: the local descriptions are the rewritten ones.
    EXPECT_EQ(host->peerConnection()->localDescription()->sdp.contains("opus/48000/2"), true);
    waitConnected();
}

TEST(OfferLayout, OnlyTheFixedLayoutIsAdopted)
{
    auto offerWith = [](const std::vector<std::string>& mLines) {
        std::string text = "v=0\r\n";
        for (const auto& m : mLines) {
            text += m + "\r\na=mid:x\r\n";
        }
        return SdpDocument::parse(text);
    };
    using R = LayoutRole;
    const std::string a = "m=audio 9 UDP/TLS/RTP/SAVPF 111";
    const std::string v = "m=video 9 UDP/TLS/RTP/SAVPF 96";
    const std::string d = "m=application 9 UDP/DTLS/SCTP webrtc-datachannel";
    const std::string rejected = "m=video 0 UDP/TLS/RTP/SAVPF 96";
    const struct {
        const char* name;
        std::vector<std::string> mLines;
        std::vector<R> roles; // empty: refused
    } cases[] = {
        {"the layout", {a, v, v, d}, {R::audio, R::screen, R::webcam, R::data}},
        {"a browser's order", {v, a, d, v}, {R::screen, R::audio, R::data, R::webcam}},
        {"fewer lines", {a, d}, {R::audio, R::data}},
        {"extra lines of each kind",
         {a, a, v, v, v, d, d},
         {R::audio, R::outside, R::screen, R::webcam, R::outside, R::data, R::outside}},
        {"unknown kind", {a, "m=text 9 RTP/AVP 98", v}, {R::audio, R::outside, R::screen}},
        {"a rejected line takes no slot", {a, rejected, v, v}, {R::audio, R::outside, R::screen, R::webcam}},
        {"no media", {}, {}},
        {"too many sections", std::vector<std::string>(OfferLayout::kMaxSections + 1, v), {}},
    };
    for (const auto& c : cases) {
        const auto plan = OfferLayout::plan(offerWith(c.mLines));
        EXPECT_EQ(plan.accepted, !c.roles.empty()) << c.name;
        EXPECT_EQ(plan.reason.empty(), plan.accepted) << c.name;
        std::vector<R> roles;
        for (const auto& p : plan.sections) {
            roles.push_back(p.role);
        }
        if (plan.accepted) {
            EXPECT_EQ(roles, c.roles) << c.name;
        }
    }
}

// A real offer with a third video line and a second audio line: the extras are answered inactive
// and the layout's lines are answered as usual.
TEST_F(ClientPairTest, LinesOutsideTheLayoutAreAnsweredInactive)
{
    setupBoth();
    auto offer = QCoro::waitFor(host->createOffer());
    ASSERT_TRUE(offer);
    SdpDocument doc = SdpDocument::parse(offer->sdp.toStdString());
    ASSERT_EQ(doc.sections.size(), 4u);
    SdpSection extraVideo = doc.sections[2];
    SdpSection extraAudio = doc.sections[0];
    for (auto* extra : {&extraVideo, &extraAudio}) {
        for (auto& line : extra->lines) {
            if (line.rfind("a=mid:", 0) == 0) {
                line += "-extra";
            }
            if (line.rfind("a=msid:", 0) == 0 || line.rfind("a=ssrc", 0) == 0) {
                line.clear(); // a line of its own, no stream of the layout
            }
        }
        std::erase(extra->lines, std::string());
        extra->lines.push_back(""); // the text still ends with CRLF
    }
    doc.sections.push_back(extraVideo);
    doc.sections.push_back(extraAudio);
    for (auto& line : doc.session) {
        if (line.rfind("a=group:BUNDLE ", 0) == 0) {
            line += " " + *extraVideo.mid() + " " + *extraAudio.mid();
        }
    }
    // The last original section lost its final empty piece position: keep one CRLF at the end only.
    std::erase(doc.sections[3].lines, std::string());
    std::erase(doc.sections[4].lines, std::string());
    SessionDescription modified{SdpType::offer, QString::fromStdString(doc.text())};
    vornix::platform::LogCapture log;
    ASSERT_TRUE(QCoro::waitFor(viewer->setRemoteDescription(modified)));
    EXPECT_EQ(log.count(QStringLiteral("is outside the call's layout; answered inactive")), 2)
        << log.dump().toStdString();
    auto answer = QCoro::waitFor(viewer->createAnswer());
    ASSERT_TRUE(answer);
    const SdpDocument answered = SdpDocument::parse(answer->sdp.toStdString());
    ASSERT_EQ(answered.sections.size(), 6u) << answer->sdp.toStdString();
    for (int i : {0, 1, 2}) {
        EXPECT_EQ(answered.sections[std::size_t(i)].direction(), "sendrecv") << i;
    }
    for (int i : {4, 5}) {
        const auto& s = answered.sections[std::size_t(i)];
        EXPECT_TRUE(s.direction() == "inactive" || s.isRejected()) << s.mLine() << " " << s.direction().value_or("-");
    }
    // The lines of the layout are the client's own, the webcam's among them.
    EXPECT_TRUE(viewer->hasPreNegotiatedWebcam());
}

// An offer no peer of ours makes is refused before webrtcbin sees it, with a line saying why.
TEST_F(ClientPairTest, AnOfferWithTooManySectionsIsRefused)
{
    setupBoth();
    auto offer = QCoro::waitFor(host->createOffer());
    ASSERT_TRUE(offer);
    SdpDocument doc = SdpDocument::parse(offer->sdp.toStdString());
    doc.sections.back().lines.pop_back(); // the empty piece behind the final "\r\n" goes last again
    while (doc.sections.size() <= OfferLayout::kMaxSections) {
        doc.sections.push_back(doc.sections[1]);
        // Each under a mid of its own: sections sharing one are refused for that first.
        for (auto& line : doc.sections.back().lines) {
            if (line.rfind("a=mid:", 0) == 0) {
                line = "a=mid:extra" + std::to_string(doc.sections.size());
            }
        }
    }
    doc.sections.back().lines.emplace_back();
    vornix::platform::LogCapture log;
    EXPECT_FALSE(QCoro::waitFor(
        viewer->setRemoteDescription(SessionDescription{SdpType::offer, QString::fromStdString(doc.text())})));
    EXPECT_TRUE(log.contains(QStringLiteral("[WebRTC] Remote offer refused: 17 media sections (at most 16)")))
        << log.dump().toStdString();
    EXPECT_FALSE(viewer->hasRemoteDescription());
    EXPECT_FALSE(viewer->screenTransceiver());
}

} // namespace
