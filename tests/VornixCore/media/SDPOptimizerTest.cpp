// The session-description rewrites and readers, over small SDP fixtures.
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/VideoCodecPolicy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vornix::media;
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

// An offer the way the engine makes one: audio, screen (VP9 + H264), webcam (H264), data.
const std::string kOffer = sdp({
    "v=0", "o=- 1 0 IN IP4 0.0.0.0", "s=-", "t=0 0", "a=group:BUNDLE 0 1 2 3",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 0.0.0.0", "a=mid:0", "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "a=sendrecv", "a=rtpmap:111 opus/48000/2", "a=fmtp:111 minptime=10;useinbandfec=1",
    "m=video 9 UDP/TLS/RTP/SAVPF 98 102", "c=IN IP4 0.0.0.0", "a=mid:1", "a=extmap:2 urn:ietf:params:rtp-hdrext:toffset",
    "a=extmap:3/sendrecv http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", "a=extmap:4 urn:3gpp:video-orientation",
    "a=sendrecv", "a=msid:screen-stream t1", "a=rtpmap:98 VP9/90000", "a=fmtp:98 profile-id=0", "a=rtpmap:102 H264/90000",
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "m=video 9 UDP/TLS/RTP/SAVPF 104", "c=IN IP4 0.0.0.0", "a=mid:2", "a=extmap:7 urn:ietf:params:rtp-hdrext:toffset", "a=sendrecv",
    "a=rtpmap:104 H264/90000", "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "c=IN IP4 0.0.0.0", "a=mid:3", "a=max-message-size:262144",
});

std::vector<std::string> lines(const std::string& text)
{
    return S::splitLines(text);
}

std::string sectionOf(const std::string& text, const std::string& mid)
{
    std::string out;
    bool in = false;
    for (const auto& l : lines(text)) {
        if (l.rfind("m=", 0) == 0) {
            in = false;
        }
        if (l == "a=mid:" + mid) {
            in = true;
        }
        if (in) {
            out += l + "\n";
        }
    }
    return out;
}

TEST(SDPOptimizer, RewrittenOfferHasOpusParametersAndAScreenSectionForScreenContent)
{
    const std::string out = S::optimize(kOffer, false, std::nullopt);
    const auto l = lines(out);
    // Opus: existing keys keep their place and take the required values; the rest follow in order.
    EXPECT_NE(std::find(l.begin(), l.end(), "a=fmtp:111 minptime=10;useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;cbr=0;dtx=0"),
              l.end());
    // Screen section: b=AS right after the m-line, then the content line.
    auto m = std::find(l.begin(), l.end(), "m=video 9 UDP/TLS/RTP/SAVPF 98 102");
    ASSERT_NE(m, l.end());
    EXPECT_EQ(*(m + 1), "b=AS:50000");
    EXPECT_EQ(*(m + 2), "a=content:slides");
    // Playout delay after the first extmap run, with the next free id of the whole description.
    auto ext4 = std::find(l.begin(), l.end(), "a=extmap:4 urn:3gpp:video-orientation");
    ASSERT_NE(ext4, l.end());
    EXPECT_EQ(*(ext4 + 1), std::string("a=extmap:8 ") + S::kPlayoutDelayURI);
    // VP9 gets the explicit bitrates; H264 is upgraded to 640c33.
    EXPECT_NE(std::find(l.begin(), l.end(),
                        "a=fmtp:98 profile-id=0;x-google-min-bitrate=10000;x-google-start-bitrate=50000;x-google-max-bitrate=50000;x-google-max-quantization=10"),
              l.end());
    EXPECT_NE(sectionOf(out, "1").find("profile-level-id=640c33"), std::string::npos);
    // The webcam section is left alone.
    EXPECT_EQ(sectionOf(out, "2"), sectionOf(kOffer, "2"));
    // The text still ends with CRLF, and a second pass changes nothing.
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    EXPECT_EQ(S::optimize(out, false, std::nullopt), out);
}

TEST(SDPOptimizer, OpusStepCases)
{
    const struct {
        const char* name;
        std::string in;
        std::string expectedFmtp; // empty: text unchanged
    } cases[] = {
        {"no opus line", sdp({"m=audio 9 RTP/SAVPF 0", "a=rtpmap:0 PCMU/8000"}), ""},
        {"no fmtp: inserted after rtpmap", sdp({"m=audio 9 RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", "a=sendrecv"}),
         "a=fmtp:111 useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;minptime=10;cbr=0;dtx=0"},
        {"bare fmtp line", sdp({"a=rtpmap:109 opus/48000/2", "a=fmtp:109"}),
         "a=fmtp:109 useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;minptime=10;cbr=0;dtx=0"},
        {"key without value kept", sdp({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx;stereo=1"}),
         "a=fmtp:111 usedtx;stereo=0;useinbandfec=1;sprop-stereo=0;maxaveragebitrate=128000;minptime=10;cbr=0;dtx=0"},
    };
    for (const auto& c : cases) {
        const std::string out = S::configureOpus(c.in);
        if (c.expectedFmtp.empty()) {
            EXPECT_EQ(out, c.in) << c.name;
            continue;
        }
        const auto l = lines(out);
        EXPECT_NE(std::find(l.begin(), l.end(), c.expectedFmtp), l.end()) << c.name << "\n" << out;
    }
    // Bare "\n" line ends are one line to the rewrites: nothing changes.
    const std::string lf = "v=0\na=rtpmap:111 opus/48000/2\nm=video 9 RTP/SAVPF 96\na=rtpmap:96 VP9/90000\n";
    EXPECT_EQ(S::optimize(lf, false, std::nullopt), lf);
}

TEST(SDPOptimizer, AnswerLevelIsRaisedOnlyWhereTheOfferAllowsAsymmetry)
{
    const std::string offer = sdp({"v=0", "m=video 9 RTP/SAVPF 102 104", "a=mid:1",
                                   "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                                   "a=fmtp:104 packetization-mode=1;profile-level-id=42e01f"});
    const struct {
        const char* name;
        std::string answerLine;
        std::string expected;
    } cases[] = {
        {"allowed pt", "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
         "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e033"},
        {"offer does not allow it", "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
         "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
        {"not hex", "a=fmtp:102 level-asymmetry-allowed=1;profile-level-id=42zz1f", "a=fmtp:102 level-asymmetry-allowed=1;profile-level-id=42zz1f"},
    };
    for (const auto& c : cases) {
        const std::string section = sdp({"m=video 9 RTP/SAVPF 102", "a=mid:1", c.answerLine});
        const auto l = lines(S::raiseH264Level(section, offer));
        EXPECT_EQ(l[2], c.expected) << c.name;
    }
    // An answer without the remote offer keeps its H264 lines.
    const std::string answer = sdp({"v=0", "m=video 9 RTP/SAVPF 102", "a=mid:1",
                                    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"});
    EXPECT_NE(S::optimize(answer, true, std::nullopt).find("profile-level-id=42e01f"), std::string::npos);
}

TEST(SDPOptimizer, ReadersAndDefaults)
{
    const struct {
        const char* name;
        std::optional<std::string> text;
        std::int64_t expected;
    } sizes[] = {
        {"absent", std::nullopt, 65536},
        {"missing attribute", sdp({"v=0"}), 65536},
        {"262144", sdp({"a=max-message-size:262144"}), 262144},
        {"zero means no limit", sdp({"a=max-message-size:0"}), 5242880},
        {"negative", sdp({"a=max-message-size:-5"}), 65536},
        {"not a number", sdp({"a=max-message-size:12ab"}), 65536},
        {"bare LF and padding", std::string("v=0\na=max-message-size:  1000  \n"), 1000},
        {"overflow", sdp({"a=max-message-size:99999999999999999999"}), 65536},
    };
    for (const auto& c : sizes) {
        EXPECT_EQ(S::maxMessageSize(c.text), c.expected) << c.name;
    }
    EXPECT_EQ(S::firstVideoCodecPerSection(kOffer), (std::vector<std::string>{"VP9", "H264"}));
    EXPECT_EQ(S::firstVideoCodecPerSection(sdp({"m=video 9 RTP/SAVPF", "a=rtpmap:96 VP8/90000"})), (std::vector<std::string>{"none"}));
    EXPECT_EQ(S::maxExtmapId(kOffer), 7); // "3/sendrecv" is not a number
    EXPECT_EQ(S::parseBundleGroup(kOffer), (std::vector<std::string>{"0", "1", "2", "3"}));
    EXPECT_EQ(S::parseMSectionMids(kOffer).back(), (S::MidKind{"3", "application"}));
    EXPECT_EQ(S::extractCandidateType("candidate:1 1 UDP 2015364095 127.0.0.1 35118 typ host"), "host");
    EXPECT_EQ(S::extractCandidateType("candidate:1 1 UDP 2015364095 127.0.0.1 35118 typ"), "unknown");
    EXPECT_EQ(S::extractCandidateProtocol("candidate:1 1 TCP 1 127.0.0.1 9 typ host"), "tcp");
    EXPECT_EQ(S::extractCandidateProtocol("candidate:1 1"), "?");
    EXPECT_EQ(S::summarizeVideoSections(kOffer), "v1:active | sendrecv | msid=screen-stream t1 | v2:active | sendrecv");
    EXPECT_EQ(S::summarizeVideoSections(sdp({"m=audio 9 X 0"})), "no video");
}

TEST(SDPOptimizer, BundleDiagnosis)
{
    const std::vector<S::MidKind> av{{"0", "audio"}, {"1", "video"}};
    const std::vector<S::MidKind> withData{{"0", "audio"}, {"1", "video"}, {"2", "application"}};
    EXPECT_EQ(S::diagnoseBundleFailure({}, {"0"}, av, {}), "local SDP missing BUNDLE group (bundlePolicy may not be maxBundle)");
    EXPECT_EQ(S::diagnoseBundleFailure({}, {}, av, {}), "neither side offered BUNDLE (check bundlePolicy config)");
    EXPECT_EQ(S::diagnoseBundleFailure({"0"}, {}, av, {}), "remote peer rejected BUNDLE (legacy or incompatible client)");
    EXPECT_EQ(S::diagnoseBundleFailure({"0", "1", "2"}, {"0"}, withData, {}),
              "BUNDLE group complete but data channel may use separate SCTP transport");
    EXPECT_EQ(S::diagnoseBundleFailure({"0", "1"}, {"0"}, av, {}), "BUNDLE group complete but transports split (possible rtcpMux issue)");
    EXPECT_EQ(S::diagnoseBundleFailure({"0"}, {"0"}, withData, {}), "partial BUNDLE \u2014 1(video), 2(application) excluded from group");
}

TEST(VideoCodecPolicy, LineOrdersFollowTheTable)
{
    const std::vector<VideoCodecCapability> caps = {
        {"AV1", 35, {}},  {"VP9", 98, {}},  {"H264", 102, {{"profile-level-id", "42e01f"}}}, {"H264", 104, {{"profile-level-id", "640c1f"}}},
        {"VP8", 96, {}},  {"rtx", 97, {{"apt", "96"}}}, {"RTX", 103, {{"apt", "102"}}}, {"red", 110, {}}, {"ulpfec", 111, {}},
        {"H265", 49, {}}, {"RTX", 120, {}},
    };
    auto names = [](const std::vector<VideoCodecCapability>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) {
            out.push_back(c.name + (c.preferredPayloadType ? "/" + std::to_string(*c.preferredPayloadType) : ""));
        }
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(names(VideoCodecPolicy::screen(caps, PreferredCodec::av1, RemoteClientKind::mac)),
              (V{"AV1/35", "VP9/98", "H264/102", "H264/104", "RTX/103", "red/110", "ulpfec/111", "RTX/120"}));
    EXPECT_EQ(names(VideoCodecPolicy::screen(caps, PreferredCodec::h264, RemoteClientKind::web)),
              (V{"H264/102", "H264/104", "AV1/35", "VP9/98", "VP8/96", "rtx/97", "RTX/103", "red/110", "ulpfec/111", "RTX/120"}));
    EXPECT_EQ(names(VideoCodecPolicy::webcam(caps)),
              (V{"H264/102", "H264/104", "VP8/96", "rtx/97", "RTX/103", "red/110", "ulpfec/111", "RTX/120"}));
    EXPECT_EQ(VideoCodecPolicy::supportedEncoderOrder({"VP8", "VP9", "H264", "AV1"}), (V{"AV1", "VP9", "VP8", "H264"}));
}

} // namespace
