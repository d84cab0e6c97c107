// The session-description rewrites and readers, over small SDP fixtures.
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/VideoCodecPolicy.h"
#include "support/SdpTextRewrites.h"

#include <gtest/gtest.h>

#include <limits>

#include <string>
#include <vector>

using namespace vornix::media;
namespace S = vornix::media::SDPOptimizer;

namespace {

// Each line gets a CRLF, the last one too, so a fixture ends the way a real description does.
// Tests that compare whole texts rely on that final line break.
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
    "v=0",
    "o=- 1 0 IN IP4 0.0.0.0",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0 1 2 3",
    "m=audio 9 UDP/TLS/RTP/SAVPF 111",
    "c=IN IP4 0.0.0.0",
    "a=mid:0",
    "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level",
    "a=sendrecv",
    "a=rtpmap:111 opus/48000/2",
    "a=fmtp:111 minptime=10;useinbandfec=1",
    "m=video 9 UDP/TLS/RTP/SAVPF 98 102",
    "c=IN IP4 0.0.0.0",
    "a=mid:1",
    "a=extmap:2 urn:ietf:params:rtp-hdrext:toffset",
    "a=extmap:3/sendrecv http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time",
    "a=extmap:4 urn:3gpp:video-orientation",
    "a=sendrecv",
    "a=msid:screen-stream t1",
    "a=rtpmap:98 VP9/90000",
    "a=fmtp:98 profile-id=0",
    "a=rtpmap:102 H264/90000",
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "m=video 9 UDP/TLS/RTP/SAVPF 104",
    "c=IN IP4 0.0.0.0",
    "a=mid:2",
    "a=extmap:7 urn:ietf:params:rtp-hdrext:toffset",
    "a=sendrecv",
    "a=rtpmap:104 H264/90000",
    "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 0.0.0.0",
    "a=mid:3",
    "a=max-message-size:262144",
});

// The lines come back without their line ends, so a test can look for an exact line with std::find
// and no trailing CR gets in the way.
std::vector<std::string> lines(const std::string& text)
{
    return vornix::test::sdp::splitLines(text);
}

// The section is cut from its a=mid line up to the next m-line. The m-line and whatever stands
// between it and a=mid, such as c=, are not in the result. Lines are joined with a plain LF, so a
// search across two lines uses "\n" and not CRLF. A mid that is not in the text gives an empty
// string.
std::string sectionOf(const std::string& text, const std::string& mid)
{
    std::string out;
    bool in = false;
    for (const auto& l : lines(text)) {
        // An m-line closes the running section before the mid is compared, so the copy stops there
        // until the wanted mid turns up. The comparison takes the whole line: mid "1" does not
        // match "a=mid:10".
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
    // The second argument is false for an offer and true for an answer. The third is the remote
    // offer, which a local offer does not have.
    const std::string out = vornix::test::sdp::optimize(kOffer, false, std::nullopt);
    const auto l = lines(out);
    // Opus: existing keys keep their place and take the required values; the rest follow in order.
    EXPECT_NE(
        std::find(
            l.begin(), l.end(),
            "a=fmtp:111 minptime=10;useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;cbr=0;usedtx=0"),
        l.end());
    // Screen section: b=AS right after the m-line, then the content line.
    auto m = std::find(l.begin(), l.end(), "m=video 9 UDP/TLS/RTP/SAVPF 98 102");
    // This has to be an ASSERT: the next lines read the two entries after the iterator, which must
    // not happen from the end of the vector.
    ASSERT_NE(m, l.end());
    EXPECT_EQ(*(m + 1), "b=AS:50000");
    EXPECT_EQ(*(m + 2), "a=content:slides");
    // Every bundled media section names the mid under the next free id of the whole
    // description; playout delay follows in the first extmap run, with the id after that.
    auto ext4 = std::find(l.begin(), l.end(), "a=extmap:4 urn:3gpp:video-orientation");
    // The ids in kOffer are 1, 2, 3, 4 and 7, the 7 standing in the webcam section. The next free
    // one for the whole description is therefore 8 and not 5, although the screen section itself
    // stops at 4. The mid takes 8 and playout delay 9.
    ASSERT_NE(ext4, l.end());
    EXPECT_EQ(*(ext4 + 1), std::string("a=extmap:8 ") + S::kMidExtensionURI);
    EXPECT_EQ(*(ext4 + 2), std::string("a=extmap:9 ") + S::kPlayoutDelayURI);
    // Bundled sections share one transport, so an extension id has to mean the same thing in each
    // of them. That is why the mid has one id throughout and not a free one per section.
    for (const char* mid : {"0", "1", "2"}) {
        EXPECT_NE(sectionOf(out, mid).find(std::string("a=extmap:8 ") + S::kMidExtensionURI), std::string::npos) << mid;
    }
    EXPECT_EQ(sectionOf(out, "3").find("a=extmap"), std::string::npos) << "the data section carries no RTP";
    // VP9 gets the explicit bitrates; H264 keeps the profile the encoder makes, at level 5.1.
    EXPECT_NE(std::find(l.begin(), l.end(),
                        "a=fmtp:98 "
                        "profile-id=0;x-google-min-bitrate=10000;x-google-start-bitrate=50000;x-google-max-bitrate="
                        "50000;x-google-max-quantization=10"),
              l.end());
    // The last two hex digits are the level: 1f is 31, level 3.1, and 33 is 51, level 5.1. The
    // digits 42e0 before them name the profile and stay as they were.
    EXPECT_NE(sectionOf(out, "1").find("profile-level-id=42e033"), std::string::npos);
    // 640c33 would be a High profile at the same level, which must not replace the baseline one
    // when the level is raised.
    EXPECT_EQ(out.find("640c33"), std::string::npos);
    // The webcam section keeps its H264 profile and gets no screen lines; like every section of
    // the layout it carries its stream id, and like the screen it gets the same playout-delay id.
    const std::string webcam = sectionOf(out, "2");
    // The level is raised in the screen section alone; here 1f stays 1f.
    EXPECT_NE(webcam.find("profile-level-id=42e01f"), std::string::npos);
    EXPECT_EQ(webcam.find("b=AS"), std::string::npos);
    EXPECT_EQ(webcam.find("a=content"), std::string::npos);
    EXPECT_NE(webcam.find("a=msid:webcam-stream webcam-track"), std::string::npos);
    EXPECT_NE(webcam.find(std::string("a=extmap:9 ") + S::kPlayoutDelayURI), std::string::npos);
    EXPECT_NE(sectionOf(out, "0").find("a=msid:audio-stream audio-track"), std::string::npos);
    // The first and the last match are at the same position as long as no second msid line has
    // joined the one kOffer already has.
    EXPECT_EQ(sectionOf(out, "1").find("a=msid:"), sectionOf(out, "1").rfind("a=msid:"))
        << "an existing msid is not doubled";
    EXPECT_EQ(sectionOf(out, "3").find("a=msid"), std::string::npos) << "the data section has no stream";
    // The text still ends with CRLF, and a second pass changes nothing.
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    // A second pass has to recognise its own work: it reuses ids 8 and 9 instead of taking 10 and
    // 11, and adds no further bandwidth, content or msid line. Comparing the whole text catches a
    // repeat of any of these.
    EXPECT_EQ(vornix::test::sdp::optimize(out, false, std::nullopt), out);
}

// The Opus rewrite on its own. It finds the payload type through the rtpmap line, so 109 works
// like 111. Keys already present keep their position and get the required value, and missing keys
// are appended in a fixed order. For example "usedtx;stereo=1" becomes "usedtx=0;stereo=0",
// followed by useinbandfec and the others.
TEST(SDPOptimizer, OpusStepCases)
{
    const struct {
        const char* name;
        std::string in;
        std::string expectedFmtp; // empty: text unchanged
    } cases[] = {
        {"no opus line", sdp({"m=audio 9 RTP/SAVPF 0", "a=rtpmap:0 PCMU/8000"}), ""},
        {"no fmtp: inserted after rtpmap", sdp({"m=audio 9 RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2", "a=sendrecv"}),
         "a=fmtp:111 useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;minptime=10;cbr=0;usedtx=0"},
        {"bare fmtp line", sdp({"a=rtpmap:109 opus/48000/2", "a=fmtp:109"}),
         "a=fmtp:109 useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;minptime=10;cbr=0;usedtx=0"},
        {"a key without value takes the value", sdp({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 usedtx;stereo=1"}),
         "a=fmtp:111 usedtx=0;stereo=0;useinbandfec=1;sprop-stereo=0;maxaveragebitrate=128000;minptime=10;cbr=0"},
        {"the non-standard dtx is dropped", sdp({"a=rtpmap:111 opus/48000/2", "a=fmtp:111 dtx=1;minptime=10"}),
         "a=fmtp:111 minptime=10;useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;cbr=0;usedtx=0"},
    };
    for (const auto& c : cases) {
        const std::string out = vornix::test::sdp::configureOpus(c.in);
        // Without an Opus line the text must come back byte for byte, so the whole text is
        // compared. The other cases look for the one fmtp line.
        if (c.expectedFmtp.empty()) {
            EXPECT_EQ(out, c.in) << c.name;
            continue;
        }
        const auto l = lines(out);
        EXPECT_NE(std::find(l.begin(), l.end(), c.expectedFmtp), l.end()) << c.name << "\n" << out;
    }
    // Bare "\n" line ends are one line to the rewrites: nothing changes.
    const std::string lf = "v=0\na=rtpmap:111 opus/48000/2\nm=video 9 RTP/SAVPF 96\na=rtpmap:96 VP9/90000\n";
    // The Opus and VP9 entries here would be rewritten if the lines ended in CRLF. With bare LF
    // the full rewrite has to return the text as it got it.
    EXPECT_EQ(vornix::test::sdp::optimize(lf, false, std::nullopt), lf);
}

// What the engine's own offer looks like before the rewrite: webrtcbin writes the Opus encoding
// from its caps, no channel count, no extmap lines and (for pads without caps yet) no msid.
TEST(SDPOptimizer, EngineOfferGetsWhatABrowserNeeds)
{
    // The mids are names here, not numbers, and the audio track id appears only inside an a=ssrc
    // line. Neither video section has an msid, so nothing but their order tells the screen from
    // the webcam.
    const std::string raw = sdp({
        "v=0",
        "o=- 1 0 IN IP4 0.0.0.0",
        "s=-",
        "t=0 0",
        "a=group:BUNDLE audio0 video1 video2 application3",
        "m=audio 9 UDP/TLS/RTP/SAVPF 111",
        "c=IN IP4 0.0.0.0",
        "a=setup:actpass",
        "a=mid:audio0",
        "a=sendrecv",
        "a=rtcp-mux",
        "a=rtpmap:111 OPUS/48000",
        "a=ssrc:4242 msid:audio-stream 3f2a",
        "a=ssrc:4242 cname:x",
        "m=video 9 UDP/TLS/RTP/SAVPF 96 97",
        "c=IN IP4 0.0.0.0",
        "a=mid:video1",
        "a=sendrecv",
        "a=rtcp-mux",
        "a=rtpmap:96 VP9/90000",
        "a=rtcp-fb:96 nack",
        "a=rtpmap:97 rtx/90000",
        "a=fmtp:97 apt=96",
        "m=video 9 UDP/TLS/RTP/SAVPF 98",
        "c=IN IP4 0.0.0.0",
        "a=mid:video2",
        "a=sendrecv",
        "a=rtcp-mux",
        "a=rtpmap:98 H264/90000",
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
        "c=IN IP4 0.0.0.0",
        "a=mid:application3",
        "a=sctp-port:5000",
    });
    const std::string out = vornix::test::sdp::optimize(raw, false, std::nullopt);
    const std::string audio = sectionOf(out, "audio0");
    // The encoding is written again as browsers spell it, in lower case and with two channels, and
    // the new fmtp line follows directly. The "\n" in the expected text comes from sectionOf, not
    // from the description.
    EXPECT_NE(audio.find("a=rtpmap:111 opus/48000/2\na=fmtp:111 "
                         "useinbandfec=1;stereo=0;sprop-stereo=0;maxaveragebitrate=128000;minptime=10;cbr=0;usedtx=0"),
              std::string::npos)
        << audio;
    // Without an id in the ssrc lines the audio section would get the default audio-track, as
    // kOffer's does.
    EXPECT_NE(audio.find("a=msid:audio-stream 3f2a"), std::string::npos) << "the track id of the ssrc lines is kept";
    const std::string screen = sectionOf(out, "video1");
    const std::string webcam = sectionOf(out, "video2");
    // The first video section takes the screen's default ids and the second the webcam's, by
    // position.
    EXPECT_NE(screen.find("a=msid:screen-stream screen-track"), std::string::npos) << screen;
    EXPECT_NE(webcam.find("a=msid:webcam-stream webcam-track"), std::string::npos) << webcam;
    // No extmap lines at all: the mid gets id 1 on every bundled media section, playout delay id
    // 2 on both video sections.
    const std::string midExt = std::string("a=extmap:1 ") + S::kMidExtensionURI;
    // With no id in use the count starts at 1, the lowest valid extension id; 0 is not one.
    EXPECT_NE(audio.find(midExt), std::string::npos) << audio;
    EXPECT_NE(screen.find(midExt), std::string::npos) << screen;
    EXPECT_NE(webcam.find(midExt), std::string::npos) << webcam;
    const std::string delay = std::string("a=extmap:2 ") + S::kPlayoutDelayURI;
    EXPECT_NE(screen.find(delay), std::string::npos) << screen;
    EXPECT_NE(webcam.find(delay), std::string::npos) << webcam;
    // Playout delay belongs to the video sections, so audio gets the mid extension and nothing
    // more.
    EXPECT_EQ(audio.find("playout-delay"), std::string::npos);
    EXPECT_EQ(vornix::test::sdp::optimize(out, false, std::nullopt), out);
}

// One-byte header extensions have ids 1 to 14; a=extmap-allow-mixed opens the two-byte range up to
// 255. The id chosen is the one the extension already has, else the largest in use plus one, else
// the lowest free one, else none. Each case checks the choice itself and then the line the full
// rewrite makes of it.
TEST(SDPOptimizer, HeaderExtensionIdsStayWithinTheirRange)
{
    const std::string uri = S::kPlayoutDelayURI;
    // The description has no BUNDLE group, so the rewrite does not give an id to the mid extension
    // first. Playout delay then gets the very id that extensionIdFor names, and one expected value
    // serves both checks.
    auto videoWith = [](const std::vector<std::string>& extmaps, bool twoByte) {
        std::vector<std::string> l = {"v=0"};
        // The attribute stands before the m-line, at session level, where it holds for the whole
        // description.
        if (twoByte) {
            l.push_back("a=extmap-allow-mixed");
        }
        l.push_back("m=video 9 UDP/TLS/RTP/SAVPF 96");
        l.push_back("a=mid:1");
        l.insert(l.end(), extmaps.begin(), extmaps.end());
        l.push_back("a=rtpmap:96 VP8/90000");
        return sdp(l);
    };
    std::vector<std::string> allFourteen;
    // With ids 1 to 14 all taken, largest plus one is 15: outside the one-byte range, yet the next
    // id once two-byte headers are allowed.
    for (int i = 1; i <= 14; ++i) {
        allFourteen.push_back("a=extmap:" + std::to_string(i) + " urn:x:" + std::to_string(i));
    }
    // Traced: with 1 and 14 taken, 14 + 1 is out of range, so the search starts from the bottom
    // and finds 2. In the two-byte range 200 gives 201, while 255 + 1 is too large and 1 is free.
    // The 64-bit edge is there because adding one to that id would overflow a signed integer; ids
    // out of range, negative or unreadable must leave 1 available.
    const struct {
        const char* name;
        std::vector<std::string> extmaps;
        bool twoByte;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"none in use", {}, false, 1},
        {"largest plus one", {"a=extmap:3 urn:x:a", "a=extmap:7 urn:x:b"}, false, 8},
        {"largest is 14: lowest free", {"a=extmap:1 urn:x:a", "a=extmap:14 urn:x:b"}, false, 2},
        {"id with direction counts as taken", {"a=extmap:1/sendrecv urn:x:a", "a=extmap:14 urn:x:b"}, false, 2},
        {"64-bit edge", {"a=extmap:9223372036854775807 urn:x:a"}, false, 1},
        {"beyond 64 bits", {"a=extmap:99999999999999999999 urn:x:a"}, false, 1},
        {"negative", {"a=extmap:-9223372036854775807 urn:x:a"}, false, 1},
        {"all fourteen taken", allFourteen, false, std::nullopt},
        {"all fourteen taken, two-byte allowed", allFourteen, true, 15},
        {"two-byte largest plus one", {"a=extmap:200 urn:x:a"}, true, 201},
        {"two-byte largest is 255", {"a=extmap:255 urn:x:a"}, true, 1},
        {"already present is reused", {"a=extmap:5 urn:x:a", "a=extmap:9 " + uri}, false, 9},
    };
    for (const auto& c : cases) {
        const std::string text = videoWith(c.extmaps, c.twoByte);
        EXPECT_EQ(S::extensionIdFor(SdpDocument::parse(text), uri), c.expected) << c.name;
        // What the rewrite writes: the chosen id, or no line at all.
        const std::string out = vornix::test::sdp::optimize(text, false, std::nullopt);
        std::vector<std::string> delays;
        for (const auto& l : lines(out)) {
            // The search goes by a part of the URI and not by the id, so a line written under a
            // wrong id or written twice is found as well.
            if (l.find("playout-delay") != std::string::npos) {
                delays.push_back(l);
            }
        }
        if (c.expected) {
            // The count is asserted first because the next line reads the first entry. A failure
            // here ends the test, and the remaining cases do not run.
            ASSERT_EQ(delays.size(), 1u) << c.name;
            EXPECT_EQ(delays[0], "a=extmap:" + std::to_string(*c.expected) + " " + uri) << c.name;
        } else {
            // When no id is free the extension is left out altogether; an id beyond the range
            // would make the description invalid.
            EXPECT_TRUE(delays.empty()) << c.name;
        }
    }
}

// In H264 negotiation the two directions may differ in level only if both sides set
// level-asymmetry-allowed=1. The rewrite therefore needs the remote offer, and looks at the
// payload type concerned and not at the section as a whole.
TEST(SDPOptimizer, AnswerLevelIsRaisedOnlyWhereTheOfferAllowsAsymmetry)
{
    // Both payload types have the same profile and level; they differ in that 102 allows asymmetry
    // and 104 does not say so.
    const std::string offer = sdp({"v=0", "m=video 9 RTP/SAVPF 102 104", "a=mid:1",
                                   "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
                                   "a=fmtp:104 packetization-mode=1;profile-level-id=42e01f"});
    // In the first case 42e01f becomes 42e033. In the second the answer itself claims asymmetry,
    // but the offer's 104 does not, so the level stays. In the third the value is not a hex number
    // and is passed on untouched.
    const struct {
        const char* name;
        std::string answerLine;
        std::string expected;
    } cases[] = {
        {"allowed pt", "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
         "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e033"},
        {"offer does not allow it", "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f",
         "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"},
        {"not hex", "a=fmtp:102 level-asymmetry-allowed=1;profile-level-id=42zz1f",
         "a=fmtp:102 level-asymmetry-allowed=1;profile-level-id=42zz1f"},
    };
    for (const auto& c : cases) {
        const std::string answer = sdp({"v=0", "m=video 9 RTP/SAVPF 102", "a=mid:1", c.answerLine});
        std::vector<std::string> fmtp;
        for (const auto& l : lines(vornix::test::sdp::optimize(answer, true, offer))) {
            if (l.rfind("a=fmtp:", 0) == 0)
                fmtp.push_back(l);
        }
        // The answer's line, its level as the case expects (the rewrite may complete the rest).
        ASSERT_EQ(fmtp.size(), 1u) << c.name;
        // The 23 characters are the 17 of "profile-level-id=" and the six hex digits. Cutting them
        // out leaves the comparison independent of other parameters and their order. A line
        // without the key would make substr throw.
        const auto level = [](const std::string& line) { return line.substr(line.find("profile-level-id="), 23); };
        EXPECT_EQ(level(fmtp[0]), level(c.expected)) << c.name << ": " << fmtp[0];
    }
    // An answer without the remote offer keeps its H264 lines.
    const std::string answer =
        sdp({"v=0", "m=video 9 RTP/SAVPF 102", "a=mid:1",
             "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f"});
    // With no offer to consult, nothing shows that the other side allows asymmetry, so the level
    // must not be raised.
    EXPECT_NE(vornix::test::sdp::optimize(answer, true, std::nullopt).find("profile-level-id=42e01f"),
              std::string::npos);
}

// What the readers return for missing or malformed text: a default or a marker word instead of an
// error, so callers need no failure path of their own.
TEST(SDPOptimizer, ReadersAndDefaults)
{
    // 65536 is the size SDP assumes when the attribute is absent, and values that cannot be used
    // fall back to it. A number is taken whole or not at all: "12ab" is not read as 12. Zero means
    // unlimited in SDP and is turned into a finite 5242880, which is 5 MiB.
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
    EXPECT_EQ(vornix::test::sdp::firstVideoCodecPerSection(kOffer), (std::vector<std::string>{"VP9", "H264"}));
    // The m-line lists no payload type, so the rtpmap for 96 belongs to nothing on offer and the
    // section counts as having no codec.
    EXPECT_EQ(vornix::test::sdp::firstVideoCodecPerSection(sdp({"m=video 9 RTP/SAVPF", "a=rtpmap:96 VP8/90000"})),
              (std::vector<std::string>{"none"}));
    // extensionIdFor differs here: for it an id with a direction, such as "1/sendrecv", does count
    // as taken.
    EXPECT_EQ(vornix::test::sdp::maxExtmapId(kOffer), 7); // "3/sendrecv" is not a number
    EXPECT_EQ(vornix::test::sdp::parseBundleGroup(kOffer), (std::vector<std::string>{"0", "1", "2", "3"}));
    // The pairs follow the order of the m-lines, so the data section comes last. Its kind is the
    // media word of the m-line, "application".
    EXPECT_EQ(S::parseMSectionMids(kOffer).back(), (S::MidKind{"3", "application"}));
    EXPECT_EQ(S::extractCandidateType("candidate:1 1 UDP 2015364095 127.0.0.1 35118 typ host"), "host");
    // The type is the word after "typ"; a candidate that ends there has none.
    EXPECT_EQ(S::extractCandidateType("candidate:1 1 UDP 2015364095 127.0.0.1 35118 typ"), "unknown");
    // The protocol is returned in lower case however the candidate spells it. A candidate too
    // short to have one gives "?".
    EXPECT_EQ(S::extractCandidateProtocol("candidate:1 1 TCP 1 127.0.0.1 9 typ host"), "tcp");
    EXPECT_EQ(S::extractCandidateProtocol("candidate:1 1"), "?");
    // Video sections are numbered from 1, leaving out audio and data. The msid part appears only
    // where the section has such a line, so the webcam's entry ends after its direction.
    EXPECT_EQ(vornix::test::sdp::summarizeVideoSections(kOffer),
              "v1:active | sendrecv | msid=screen-stream t1 | v2:active | sendrecv");
    EXPECT_EQ(vornix::test::sdp::summarizeVideoSections(sdp({"m=audio 9 X 0"})), "no video");
}

// The first argument is the local BUNDLE group, the second the remote one, and the third the
// sections with their kinds. A group missing on one side or both is reported first; after that the
// local group is compared with the sections.
TEST(SDPOptimizer, BundleDiagnosis)
{
    const std::vector<S::MidKind> av{{"0", "audio"}, {"1", "video"}};
    const std::vector<S::MidKind> withData{{"0", "audio"}, {"1", "video"}, {"2", "application"}};
    EXPECT_EQ(S::diagnoseBundleFailure({}, {"0"}, av, {}),
              "local SDP missing BUNDLE group (bundlePolicy may not be maxBundle)");
    EXPECT_EQ(S::diagnoseBundleFailure({}, {}, av, {}), "neither side offered BUNDLE (check bundlePolicy config)");
    EXPECT_EQ(S::diagnoseBundleFailure({"0"}, {}, av, {}),
              "remote peer rejected BUNDLE (legacy or incompatible client)");
    // The local group names all three sections, so it counts as complete although the remote one
    // has just "0". With a data section present the SCTP transport is suspected; the next case has
    // none, and the suspicion falls on rtcpMux.
    EXPECT_EQ(S::diagnoseBundleFailure({"0", "1", "2"}, {"0"}, withData, {}),
              "BUNDLE group complete but data channel may use separate SCTP transport");
    EXPECT_EQ(S::diagnoseBundleFailure({"0", "1"}, {"0"}, av, {}),
              "BUNDLE group complete but transports split (possible rtcpMux issue)");
    // The message lists each section left out of the group with its mid and kind, in section
    // order.
    EXPECT_EQ(S::diagnoseBundleFailure({"0"}, {"0"}, withData, {}),
              "partial BUNDLE \u2014 1(video), 2(application) excluded from group");
}

TEST(VideoCodecPolicy, LineOrdersFollowTheTable)
{
    // The order differs from the expected lists on purpose, so that a policy which merely filtered
    // would fail. Two H264 profiles, both spellings of rtx and an RTX entry without apt are
    // included.
    const std::vector<VideoCodecCapability> caps = {
        {"AV1", 35, {}},
        {"VP9", 98, {}},
        {"H264", 102, {{"profile-level-id", "42e01f"}}},
        {"H264", 104, {{"profile-level-id", "640c1f"}}},
        {"VP8", 96, {}},
        {"rtx", 97, {{"apt", "96"}}},
        {"RTX", 103, {{"apt", "102"}}},
        {"red", 110, {}},
        {"ulpfec", 111, {}},
        {"H265", 49, {}},
        {"RTX", 120, {}},
    };
    // The payload type is part of the name so that the two H264 entries and the three rtx entries
    // can be told apart and their order checked.
    auto names = [](const std::vector<VideoCodecCapability>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) {
            out.push_back(c.name + (c.preferredPayloadType ? "/" + std::to_string(*c.preferredPayloadType) : ""));
        }
        return out;
    };
    using V = std::vector<std::string>;
    // VP8 closes the screen list for every peer: one that decodes nothing else still gets the screen.
    EXPECT_EQ(names(VideoCodecPolicy::screen(caps, PreferredCodec::av1, RemoteClientKind::mac)),
              (V{"AV1/35", "VP9/98", "H264/102", "H264/104", "VP8/96", "rtx/97", "RTX/103", "red/110", "ulpfec/111",
                 "RTX/120"}));
    // The preferred codec moves to the front as a group, 102 before 104 as in the input, and the
    // others keep their order behind it. The rtx, red and ulpfec entries follow the codecs in
    // input order, and H265 is dropped from the list.
    EXPECT_EQ(names(VideoCodecPolicy::screen(caps, PreferredCodec::h264, RemoteClientKind::web)),
              (V{"H264/102", "H264/104", "AV1/35", "VP9/98", "VP8/96", "rtx/97", "RTX/103", "red/110", "ulpfec/111",
                 "RTX/120"}));
    // The webcam takes no preference: H264, then VP8. AV1, VP9 and H265 are dropped, while the
    // rtx, red and ulpfec entries all stay.
    EXPECT_EQ(names(VideoCodecPolicy::webcam(caps)),
              (V{"H264/102", "H264/104", "VP8/96", "rtx/97", "RTX/103", "red/110", "ulpfec/111", "RTX/120"}));
    // The encoder order is a ranking of its own: H264 comes after VP8 here, while in the line
    // lists above it comes before.
    EXPECT_EQ(VideoCodecPolicy::supportedEncoderOrder({"VP8", "VP9", "H264", "AV1"}), (V{"AV1", "VP9", "VP8", "H264"}));
}

} // namespace
