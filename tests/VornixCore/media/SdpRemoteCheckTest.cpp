// The check of remote descriptions before webrtcbin: browsers' offers and answers pass; sections
// sharing a mid, BUNDLE groups that name what is not there, lines GStreamer would read otherwise
// than this check, and later descriptions that move the negotiated m-lines are refused with the
// place at fault.
#include "VornixCore/media/SdpRemoteCheck.h"
#include "BrowserOffers.h"
#include "VornixCore/media/SdpDocument.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace vornix::media;
using namespace vornix::media::test;
using Kind = SdpRemoteCheck::Kind;

namespace {

// `text` with each `from` replaced by `to` (the case fails when `from` is not there).
std::string edited(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The mids of a description's sections, in order.
std::vector<std::string> midsOf(const std::string& text)
{
    std::vector<std::string> mids;
    for (const auto& section : SdpDocument::parse(text).sections) {
        mids.push_back(section.mid().value_or(std::string()));
    }
    return mids;
}

// The mids its BUNDLE group names; empty without one.
std::vector<std::string> bundleOf(const std::string& text)
{
    std::vector<std::string> members;
    for (const auto& line : SdpDocument::parse(text).session) {
        if (line.rfind("a=group:BUNDLE ", 0) == 0) {
            std::istringstream words(line.substr(15));
            for (std::string mid; words >> mid;) {
                members.push_back(mid);
            }
        }
    }
    return members;
}

// The Chromium offer's four sections (audio, two video, data) under mids 0..3, as a local
// description of ours would hold them.
std::string localOffer()
{
    return chromiumOffer();
}

// The offer without its data section, and out of the bundle.
std::string withoutData(const std::string& offer)
{
    return edited(edited(offer, offer.substr(offer.find("m=application")), ""), "BUNDLE 0 1 2 3", "BUNDLE 0 1 2");
}

} // namespace

TEST(SdpRemoteCheck, BrowsersDescriptionsPassWithTheirMidsAndBundle)
{
    for (const std::string& offer : {chromiumOffer(), firefoxOffer()}) {
        const auto why = SdpRemoteCheck::check(offer, Kind::offer, std::nullopt);
        ASSERT_FALSE(why) << why->path << ": " << why->reason;
        EXPECT_EQ(midsOf(offer), (std::vector<std::string>{"0", "1", "2", "3"}));
        EXPECT_EQ(bundleOf(offer), (std::vector<std::string>{"0", "1", "2", "3"}));
    }
    // No group: nothing is bundled. The last line may go without its "\r\n".
    std::string unbundled = edited(chromiumOffer(), "a=group:BUNDLE 0 1 2 3\r\n", "");
    unbundled.resize(unbundled.size() - 2);
    EXPECT_FALSE(SdpRemoteCheck::check(unbundled, Kind::offer, std::nullopt));
    EXPECT_TRUE(bundleOf(unbundled).empty());
    // An answer that rejects a line (port 0, left out of the bundle) keeps the offer's lines.
    const std::string rejecting = edited(
        edited(chromiumOffer(), "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 98 99", "m=video 0 UDP/TLS/RTP/SAVPF 96"),
        "a=group:BUNDLE 0 1 2 3", "a=group:BUNDLE 0 2 3");
    EXPECT_FALSE(SdpRemoteCheck::check(rejecting, Kind::answer, localOffer()));
    // A later offer may add lines after the negotiated ones.
    const std::string more = chromiumOffer() + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:4\r\n";
    EXPECT_FALSE(SdpRemoteCheck::check(more, Kind::offer, localOffer()));
}

TEST(SdpRemoteCheck, WhatWebrtcbinCannotTieToItsLinesIsRefusedWithThePlaceAtFault)
{
    const std::string offer = chromiumOffer();
    struct Case {
        const char* name;
        std::string remote;
        Kind kind;
        std::optional<std::string> local;
        std::string path; // the refusal's path, or its beginning when it ends with '*'
    };
    const Case cases[] = {
        {"three sections under one mid, bundled three times",
         edited(edited(edited(offer, "a=mid:1", "a=mid:0"), "a=mid:2", "a=mid:0"), "a=group:BUNDLE 0 1 2 3",
                "a=group:BUNDLE 0 0 0"),
         Kind::offer, std::nullopt, "sections[1].mid"},
        {"two sections under one mid", edited(offer, "a=mid:3", "a=mid:1"), Kind::offer, std::nullopt,
         "sections[3].mid"},
        {"a section without a mid", edited(offer, "a=mid:2\r\n", ""), Kind::offer, std::nullopt, "sections[2].mid"},
        {"a section with two mids", edited(offer, "a=mid:2\r\n", "a=mid:2\r\na=mid:5\r\n"), Kind::offer, std::nullopt,
         "sections[2].mid"},
        {"an empty mid", edited(offer, "a=mid:2", "a=mid:"), Kind::offer, std::nullopt, "sections[2].mid"},
        {"a mid of two words", edited(offer, "a=mid:2", "a=mid:2 x"), Kind::offer, std::nullopt, "sections[2].mid"},
        {"a mid too long", edited(offer, "a=mid:2", "a=mid:" + std::string(65, 'x')), Kind::offer, std::nullopt,
         "sections[2].mid"},
        {"the group names a mid no section has", edited(offer, "BUNDLE 0 1 2 3", "BUNDLE 0 1 2 3 9"), Kind::offer,
         std::nullopt, "group.BUNDLE[4]"},
        {"the group names a mid twice", edited(offer, "BUNDLE 0 1 2 3", "BUNDLE 0 1 1 2 3"), Kind::offer, std::nullopt,
         "group.BUNDLE[2]"},
        {"the group has an empty member", edited(offer, "BUNDLE 0 1 2 3", "BUNDLE 0  1 2 3"), Kind::offer, std::nullopt,
         "group.BUNDLE[1]"},
        {"the group ends with a space", edited(offer, "BUNDLE 0 1 2 3", "BUNDLE 0 1 2 3 "), Kind::offer, std::nullopt,
         "group.BUNDLE[4]"},
        {"the group names nothing", edited(offer, "a=group:BUNDLE 0 1 2 3", "a=group:BUNDLE"), Kind::offer,
         std::nullopt, "group"},
        {"a second group", edited(offer, "a=group:BUNDLE 0 1 2 3", "a=group:BUNDLE 0 1\r\na=group:BUNDLE 2 3"),
         Kind::offer, std::nullopt, "group"},
        {"a group of another kind", edited(offer, "a=group:BUNDLE 0 1 2 3", "a=group:LS 0 1"), Kind::offer,
         std::nullopt, "group"},
        {"the bundle's first section is rejected", edited(offer, "m=audio 9 ", "m=audio 0 "), Kind::offer, std::nullopt,
         "group.BUNDLE[0]"},
        {"a mid behind a bare line feed", edited(offer, "a=mid:3\r\n", "a=mid:3\na=mid:0\r\n"), Kind::offer,
         std::nullopt, "line *"},
        {"a mid behind a bare carriage return", edited(offer, "a=mid:3\r\n", "a=mid:3\ra=mid:0\r\n"), Kind::offer,
         std::nullopt, "line *"},
        {"a NUL inside a line", edited(offer, "a=mid:3", std::string("a=mid:3\0x", 9)), Kind::offer, std::nullopt,
         "line *"},
        {"a line led by white space", edited(offer, "a=mid:3", " a=mid:0"), Kind::offer, std::nullopt, "line *"},
        {"a mid GStreamer reads past white space", edited(offer, "a=mid:3\r\n", "a= mid:0\r\na=mid:3\r\n"), Kind::offer,
         std::nullopt, "line *"},
        {"an empty line", edited(offer, "a=mid:3\r\n", "a=mid:3\r\n\r\n"), Kind::offer, std::nullopt, "line *"},
        {"nothing but bare line feeds", replacedAll(offer, "\r\n", "\n"), Kind::offer, std::nullopt, "line *"},
        {"no text", std::string(), Kind::offer, std::nullopt, ""},
        {"no media sections", "v=0\r\no=- 1 0 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n", Kind::offer, std::nullopt,
         "sections"},
        {"an answer with a section fewer", withoutData(offer), Kind::answer, localOffer(), "sections"},
        {"an answer with a section more", offer + "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:4\r\n", Kind::answer,
         localOffer(), "sections"},
        {"an answer whose mids swap lines",
         edited(edited(edited(offer, "a=mid:1", "a=mid:x"), "a=mid:2", "a=mid:1"), "a=mid:x", "a=mid:2"), Kind::answer,
         localOffer(), "sections[1].mid"},
        {"a later offer that drops a line", withoutData(offer), Kind::offer, localOffer(), "sections"},
        {"a later offer that turns audio into video", edited(offer, "m=audio 9 ", "m=video 9 "), Kind::offer,
         localOffer(), "sections[0]"},
        {"a later offer that renames a line",
         edited(edited(offer, "a=mid:2", "a=mid:7"), "BUNDLE 0 1 2 3", "BUNDLE 0 1 7 3"), Kind::offer, localOffer(),
         "sections[2].mid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = SdpRemoteCheck::check(c.remote, c.kind, c.local);
        ASSERT_TRUE(refused) << "accepted";
        const auto& why = *refused;
        EXPECT_FALSE(why.reason.empty());
        if (!c.path.empty() && c.path.back() == '*') {
            EXPECT_EQ(why.path.rfind(c.path.substr(0, c.path.size() - 1), 0), 0u) << why.path << ": " << why.reason;
        } else {
            EXPECT_EQ(why.path, c.path) << why.reason;
        }
    }
}
