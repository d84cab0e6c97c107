// Descriptions as other WebRTC stacks write them: the codecs a local offer gives each video line,
// the codec an answer chose, a browser's answer that rejects a line, the stream ids of a section
// and header extensions offered in one direction only.
#include "VornixCore/media/SdpInterop.h"
#include "BrowserOffers.h"
#include "VornixCore/media/SDPOptimizer.h"
#include "support/SdpTextRewrites.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace vornix::media;
using namespace vornix::media::test;
namespace S = vornix::media::SDPOptimizer;

namespace {

std::string sdp(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines) {
        out += l + "\r\n";
    }
    return out;
}

// A local offer as webrtcbin makes it: audio, screen (VP9 with retransmission), webcam (H264
// without), data.
const std::string kLocalOffer = sdp({
    "v=0",
    "o=- 1 0 IN IP4 0.0.0.0",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE video0 video1 video2 application3",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "a=mid:video0",
    "a=rtpmap:111 OPUS/48000/2",
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97",
    "a=mid:video1",
    "a=sendrecv",
    "a=rtpmap:96 VP9/90000",
    "a=rtcp-fb:96 nack",
    "a=rtcp-fb:96 nack pli",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "a=ssrc:11 msid:screen-stream screen",
    "m=video 9 UDP/TLS/RTP/SAVPF 98",
    "a=mid:video2",
    "a=sendrecv",
    "a=rtpmap:98 H264/90000",
    "a=fmtp:98 packetization-mode=1",
    "a=rtcp-fb:98 ccm fir",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "a=mid:application3",
});

// A browser's answer to that offer when it cannot take H264: the webcam section is rejected the
// way the standard allows under BUNDLE (port 0, inactive, a placeholder codec, no transport).
const std::string kBrowserAnswer = sdp({
    "v=0",
    "o=- 2 2 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE video0 video1 application3",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "a=mid:video0",
    "a=ice-ufrag:Ab1c",
    "a=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd",
    "a=fingerprint:sha-256 AA:BB",
    "a=setup:active",
    "a=sendrecv",
    "a=msid:browser-audio track-a",
    "a=rtpmap:111 opus/48000/2",
    "m=video 9 UDP/TLS/RTP/SAVPF 96 97",
    "a=mid:video1",
    "a=ice-ufrag:Ab1c",
    "a=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd",
    "a=fingerprint:sha-256 AA:BB",
    "a=setup:active",
    "a=sendrecv",
    "a=rtpmap:96 VP9/90000",
    "a=rtpmap:97 rtx/90000",
    "a=fmtp:97 apt=96",
    "m=video 0 UDP/TLS/RTP/SAVPF 0",
    "c=IN IP4 0.0.0.0",
    "a=mid:video2",
    "a=inactive",
    "a=rtpmap:0 PCMU/8000",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "a=mid:application3",
    "a=ice-ufrag:Ab1c",
    "a=ice-pwd:pwdpwdpwdpwdpwdpwdpwdpwd",
    "a=fingerprint:sha-256 AA:BB",
    "a=setup:active",
});

std::vector<std::string> linesOf(const SdpSection& s, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const auto& l : s.lines) {
        if (l.rfind(prefix, 0) == 0) {
            out.push_back(l);
        }
    }
    return out;
}

} // namespace

TEST(SdpInterop, EachVideoLineOffersTheRestOfItsCodecsUnderPayloadTypesFreeInTheWholeOffer)
{
    SdpDocument doc = SdpDocument::parse(kLocalOffer);
    S::offerMoreCodecs(doc, 0, {"VP9", "H264", "VP8"});
    S::offerMoreCodecs(doc, 1, {"H264", "VP8"});
    const SdpSection& screen = *doc.nthOfKind("video", 0);
    const SdpSection& webcam = *doc.nthOfKind("video", 1);
    // The linked codec stays first; the others follow in the list's order, each with its own
    // retransmission format where the first codec has one.
    EXPECT_EQ(screen.formats(), (std::vector<std::string>{"96", "97", "99", "100", "101", "102"}));
    EXPECT_EQ(screen.rtpmap("99"), "H264/90000");
    EXPECT_EQ(screen.rtpmap("100"), "rtx/90000");
    EXPECT_EQ(screen.rtpmap("101"), "VP8/90000");
    EXPECT_EQ(linesOf(screen, "a=fmtp:100"), std::vector<std::string>{"a=fmtp:100 apt=99"});
    EXPECT_EQ(linesOf(screen, "a=rtcp-fb:101"),
              (std::vector<std::string>{"a=rtcp-fb:101 nack", "a=rtcp-fb:101 nack pli"}));
    EXPECT_EQ(linesOf(screen, "a=fmtp:99").size(), 1u);
    EXPECT_NE(linesOf(screen, "a=fmtp:99").front().find("packetization-mode=1"), std::string::npos);
    // The webcam's extra codec takes the next free type: none repeats across the lines.
    EXPECT_EQ(webcam.formats(), (std::vector<std::string>{"98", "103"}));
    EXPECT_EQ(webcam.rtpmap("103"), "VP8/90000");
    EXPECT_EQ(linesOf(webcam, "a=rtcp-fb:103"), std::vector<std::string>{"a=rtcp-fb:103 ccm fir"});
    // Each codec's lines stay in the codec block, before the section's other attributes.
    EXPECT_EQ(screen.lines.back(), "a=ssrc:11 msid:screen-stream screen");

    // Offering again adds nothing; unknown names and missing sections are ignored.
    const std::string once = doc.text();
    S::offerMoreCodecs(doc, 0, {"VP9", "H264", "VP8", "AV1", "H265"});
    S::offerMoreCodecs(doc, 5, {"VP8"});
    EXPECT_EQ(doc.text(), once);
}

TEST(SdpInterop, TheAnsweredCodecIsTheFirstFormatOfALiveSectionOnly)
{
    const SdpDocument answer = SdpDocument::parse(kBrowserAnswer);
    EXPECT_EQ(S::answeredCodec(answer.sections[1]), (S::AnsweredCodec{"VP9", 96, true}));
    EXPECT_EQ(S::answeredCodec(answer.sections[2]), std::nullopt) << "a rejected line runs no codec";
    EXPECT_EQ(S::answeredCodec(answer.sections[3]), std::nullopt);
    // The diagnostic line of the negotiated codecs names no placeholder for a rejected line.
    EXPECT_EQ(S::firstVideoCodecPerSection(answer), (std::vector<std::string>{"VP9", "none"}));
}

TEST(SdpInterop, ARejectedSectionTakesTheBundleTransportAndStaysRejected)
{
    SdpDocument doc = SdpDocument::parse(kBrowserAnswer);
    EXPECT_EQ(S::completeRejectedSections(doc), 1);
    const SdpSection& rejected = doc.sections[2];
    EXPECT_TRUE(rejected.isRejected());
    EXPECT_EQ(rejected.attribute("ice-ufrag"), "Ab1c");
    EXPECT_EQ(rejected.attribute("ice-pwd"), "pwdpwdpwdpwdpwdpwdpwdpwd");
    EXPECT_EQ(rejected.attribute("setup"), "active");
    EXPECT_EQ(rejected.attribute("fingerprint"), "sha-256 AA:BB");
    EXPECT_EQ(rejected.direction(), "inactive");
    EXPECT_EQ(linesOf(rejected, "a=inactive").size(), 1u);
    // The live sections are untouched, and a second pass changes nothing.
    const SdpDocument original = SdpDocument::parse(kBrowserAnswer);
    EXPECT_EQ(doc.sections[1].lines, original.sections[1].lines);
    const std::string once = doc.text();
    EXPECT_EQ(S::completeRejectedSections(doc), 0);
    EXPECT_EQ(doc.text(), once);

    // Without any section carrying a transport there is nothing to copy.
    SdpDocument bare = SdpDocument::parse(sdp({"v=0", "m=video 0 UDP/TLS/RTP/SAVPF 0", "a=mid:x"}));
    EXPECT_EQ(S::completeRejectedSections(bare), 0);
}

TEST(SdpInterop, StreamIdsComeFromTheMsidLinesOrTheSsrcLines)
{
    const struct {
        std::vector<std::string> lines;
        std::vector<std::string> ids;
    } cases[] = {
        {{"m=audio 9 RTP/AVP 111", "a=msid:browser-audio track-a"}, {"browser-audio"}},
        {{"m=audio 9 RTP/AVP 111", "a=msid:- track-a"}, {}},
        {{"m=audio 9 RTP/AVP 111", "a=ssrc:5 cname:x", "a=ssrc:5 msid:s1 t1"}, {"s1"}},
        {{"m=audio 9 RTP/AVP 111", "a=msid:a t", "a=msid:b t2", "a=msid:a t3"}, {"a", "b"}},
        {{"m=audio 9 RTP/AVP 111"}, {}},
    };
    for (const auto& c : cases) {
        const SdpDocument doc = SdpDocument::parse(sdp(c.lines));
        EXPECT_EQ(S::streamIdsOf(doc.sections.front()), c.ids) << c.lines.back();
    }
}

namespace {

// The answer to a browser's offer, as webrtcbin writes it before the rewrite: the offered
// sections with one codec each, and an extension of its own that nobody offered.
std::string engineAnswerTo(const SdpDocument& offer)
{
    std::vector<std::string> l = {"v=0", "o=- 7 0 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0 1 2 3"};
    for (const auto& section : offer.sections) {
        const std::string mid = section.mid().value_or("");
        if (section.kind() == "audio") {
            const std::string pt = section.formats().front();
            l.insert(l.end(), {"m=audio 9 UDP/TLS/RTP/SAVPF " + pt, "a=mid:" + mid, "a=sendrecv",
                               "a=rtpmap:" + pt + " OPUS/48000", "a=fmtp:" + pt + " dtx=0;useinbandfec=1"});
        } else if (section.isVideo()) {
            const std::string pt = section.formats().front();
            l.insert(l.end(), {"m=video 9 UDP/TLS/RTP/SAVPF " + pt, "a=mid:" + mid,
                               "a=extmap:12 http://www.webrtc.org/experiments/rtp-hdrext/abs-capture-time",
                               "a=sendrecv", "a=rtpmap:" + pt + " " + section.rtpmap(pt).value_or("VP8/90000")});
        } else {
            l.insert(l.end(), {"m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "a=mid:" + mid});
        }
    }
    return sdpText(l);
}

} // namespace

// Which header extensions each answer keeps: of what the offer named for the section, only
// those the engine implements (the mid, transport-wide sequence numbers), under the offered
// id, answered the other way when offered one way; never one the offer did not name (playout
// delay, the engine's own), never one it does not implement (audio level, orientation, ...).
TEST(SdpInterop, AnAnswerKeepsOnlyTheOfferedExtensionsTheEngineImplements)
{
    const std::string twcc = S::kTransportCcURI;
    const std::string mid = S::kMidExtensionURI;
    const std::string oneWay = sdpText({
        "v=0",
        "a=group:BUNDLE 0 1",
        "m=audio 9 UDP/TLS/RTP/SAVPF 111",
        "a=mid:0",
        "a=extmap:3/sendonly " + mid,
        "a=rtpmap:111 opus/48000/2",
        "m=video 9 UDP/TLS/RTP/SAVPF 96",
        "a=mid:1",
        "a=extmap:3/inactive " + mid,
        "a=extmap:7/recvonly " + twcc,
        "a=extmap:6/recvonly " + std::string(S::kPlayoutDelayURI),
        "a=rtpmap:96 VP8/90000",
    });
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        std::string offer;
        std::map<std::string, V> expected; // extmap lines of the answer, per mid
    } cases[] = {
        {"Chromium (15 offered)",
         chromiumOffer(),
         {{"0", V{"a=extmap:3 " + twcc, "a=extmap:4 " + mid}},
          {"1", V{"a=extmap:3 " + twcc, "a=extmap:4 " + mid}},
          {"2", V{"a=extmap:3 " + twcc, "a=extmap:4 " + mid}},
          {"3", V{}}}},
        {"Firefox ESR without H264 (11 offered)",
         firefoxOffer(),
         {{"0", V{"a=extmap:3 " + mid}},
          {"1", V{"a=extmap:3 " + mid, "a=extmap:7 " + twcc}},
          {"2", V{"a=extmap:3 " + mid, "a=extmap:7 " + twcc}},
          {"3", V{}}}},
        {"offered one way or inactive",
         oneWay,
         {{"0", V{"a=extmap:3/recvonly " + mid}}, {"1", V{"a=extmap:7/sendonly " + twcc}}}},
    };
    for (const auto& c : cases) {
        const SdpDocument offer = SdpDocument::parse(c.offer);
        const std::string answer = vornix::test::sdp::optimize(engineAnswerTo(offer), true, c.offer);
        const SdpDocument doc = SdpDocument::parse(answer);
        for (const auto& [sectionMid, extmaps] : c.expected) {
            const SdpSection* section = doc.sectionWithMid(sectionMid);
            ASSERT_TRUE(section) << c.name << " " << sectionMid;
            EXPECT_EQ(linesOf(*section, "a=extmap:"), extmaps) << c.name << ", section " << sectionMid << "\n"
                                                               << answer;
        }
        EXPECT_EQ(answer.find("playout-delay"), std::string::npos) << c.name;
        // Opus: RFC 7587's "usedtx", never the "dtx" no peer reads.
        EXPECT_NE(answer.find("usedtx=0"), std::string::npos) << c.name;
        for (auto at = answer.find("dtx="); at != std::string::npos; at = answer.find("dtx=", at + 1)) {
            EXPECT_TRUE(at >= 3 && answer.compare(at - 3, 3, "use") == 0) << c.name << ": a bare dtx parameter";
        }
        EXPECT_EQ(vornix::test::sdp::optimize(answer, true, c.offer), answer)
            << c.name << ": a second pass changes nothing";
    }
}
