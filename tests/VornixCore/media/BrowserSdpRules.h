/*
 * Parses a session description and walks its media sections in order, adding a line to a list for
 * each requirement a section fails, so one call reports several faults at once. Extension ids and
 * the counts of audio and video lines carry over from section to section, which makes the result
 * depend on section order. Passing the offer switches to the rules for an answer: extensions are
 * then compared with the offered section of the same mid, and the offer-only demands are skipped.
 * The resulting list can be joined into one indented text for a message.
 */
#pragma once
// What a browser's WebRTC stack needs from a description we send: checked on the engine's real
// offers and answers (loopback) and before they are handed to a browser (interop test).
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpDocument.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vornix::media::test {

// Every rule the description breaks, one readable line each; empty when it passes. An answer is
// checked against the offer it answers (`offer`), an offer with none.
inline std::vector<std::string> browserRuleViolations(const std::string& text, const std::string* offer = nullptr)
{
    namespace S = SDPOptimizer;
    std::vector<std::string> out;
    const SdpDocument doc = SdpDocument::parse(text);
    const std::optional<SdpDocument> offered =
        offer ? std::optional<SdpDocument>(SdpDocument::parse(*offer)) : std::nullopt;
    // One-byte RTP header extensions have room for ids 1 to 14 only; the two-byte form goes up to
    // 255.
    const long long limit = doc.allowsTwoByteExtensions() ? 255 : 14;
    // Both maps live outside the section loop because bundled sections share one transport, where
    // an id must mean the same extension throughout. Audio with "3 urn:a" followed by video with
    // "4 urn:a" is reported as two ids for urn:a.
    std::map<std::string, std::string> idOfUri;
    std::map<std::string, std::string> uriOfId;
    const auto bundle = S::parseBundleGroup(doc);
    int audio = 0;
    int video = 0;
    for (const auto& s : doc.sections) {
        const std::string kind = s.isVideo() ? "video" : s.kind();
        const std::string where = kind + " section " + s.mid().value_or("?");
        // A rejected section is skipped before the counters below, so it uses up no stream: the
        // next live video line is still held to the screen's stream id.
        if (s.isRejected()) {
            continue;
        }
        if (s.mid() && std::find(bundle.begin(), bundle.end(), *s.mid()) == bundle.end()) {
            out.push_back(where + ": not in the BUNDLE group");
        }
        for (const auto& value : s.attributes("extmap")) {
            // The id ends at a space or at a slash, since a direction may follow it: "3/sendonly
            // urn:a" gives "3". The URI is all that follows the first space.
            const std::string idText = value.substr(0, value.find_first_of(" /"));
            const std::string uri = value.find(' ') == std::string::npos ? "" : value.substr(value.find(' ') + 1);
            const auto id = S::parseInteger(idText);
            if (!id || *id < 1 || *id > limit) {
                out.push_back(where + ": header-extension id " + idText + " outside 1.." + std::to_string(limit));
            }
            if (idOfUri.count(uri) && idOfUri[uri] != idText) {
                out.push_back(where + ": " + uri + " has two ids");
            }
            if (uriOfId.count(idText) && uriOfId[idText] != uri) {
                out.push_back(where + ": id " + idText + " names two extensions");
            }
            // The latest pairing replaces the earlier one even after a conflict, so later sections
            // are compared with the most recent one seen.
            idOfUri[uri] = idText;
            uriOfId[idText] = uri;
            // An offer may ask for the playout delay (the rewrite adds it for the peer's sender);
            // an answer never carries it.
            if (!S::isImplementedExtension(uri) && (offered || uri != S::kPlayoutDelayURI)) {
                out.push_back(where + ": names " + uri + ", which the engine does not implement");
            }
            if (offered) {
                // The offered section is found by mid, not by position. If the mid is absent or
                // unknown to the offer, no names are found and each extension of this section is
                // reported.
                const SdpSection* o = s.mid() ? offered->sectionWithMid(*s.mid()) : nullptr;
                bool named = false;
                for (const auto& v : o ? o->attributes("extmap") : std::vector<std::string>{}) {
                    named = named || (v.find(' ') != std::string::npos && v.substr(v.find(' ') + 1) == uri);
                }
                if (!named) {
                    out.push_back(where + ": answers " + uri + ", which the offer did not name");
                }
            }
        }
        // Bundled media shares one transport, and the mid extension lets the receiver assign
        // packets to their section. Only offers are held to this.
        if (!offered && (kind == "audio" || kind == "video") && s.mid()
            && std::find(bundle.begin(), bundle.end(), *s.mid()) != bundle.end()) {
            bool mid = false;
            for (const auto& v : s.attributes("extmap")) {
                mid = mid || v.find(S::kMidExtensionURI) != std::string::npos;
            }
            if (!mid) {
                out.push_back(where + ": bundled without the mid extension");
            }
        }
        // Chosen before the counters move, so they still hold the number of earlier live lines of
        // this kind: the first video line is the screen, the second the webcam.
        const std::string expectedStream = kind == "audio" && audio == 0   ? S::kAudioStreamId
                                           : kind == "video" && video == 0 ? S::kScreenStreamId
                                           : kind == "video" && video == 1 ? S::kWebcamStreamId
                                                                           : "";
        if (kind == "audio") {
            ++audio;
        } else if (kind == "video") {
            ++video;
        }
        // Other kinds, such as the data channel, stop here: they had the bundle and extension
        // checks, but carry no codecs or media streams.
        if (kind != "audio" && kind != "video") {
            continue;
        }
        // A browser sends transport-wide feedback only for packets that carry the transport-wide
        // sequence number, so a line that asks for the feedback names the extension; an offer's
        // video asks for the receiver estimate, which this engine both sends and keeps to.
        if (!offered && S::asksForTransportFeedback(s)) {
            bool numbered = false;
            for (const auto& v : s.attributes("extmap")) {
                numbered = numbered || v.find(S::kTransportCcURI) != std::string::npos;
            }
            if (!numbered) {
                out.push_back(where + ": asks for transport-cc feedback without the transport-wide-cc extension");
            }
            const auto feedback = s.attributes("rtcp-fb");
            for (const auto& fb : feedback) {
                const std::string pt = fb.substr(0, fb.find(' '));
                // The whole value must match for the same payload type: "96 transport-cc" needs
                // "96 goog-remb", and an entry for 97 does not count.
                const bool remb = std::find(feedback.begin(), feedback.end(), pt + " goog-remb") != feedback.end();
                if (kind == "video" && fb == pt + " transport-cc" && !remb) {
                    out.push_back(where + ": video codec " + pt + " offered without goog-remb");
                }
            }
        }
        for (const auto& group : s.attributes("ssrc-group")) {
            // The added space lets a zero in last place match too: "FID 1234 0" is caught, while
            // "FID 1234 10" is not.
            if ((group + " ").find(" 0 ") != std::string::npos) {
                out.push_back(where + ": SSRC group with SSRC 0: " + group);
            }
        }
        const auto msid = s.attribute("msid");
        // The trailing space makes the stream id match as a whole word, not as the start of a
        // longer id.
        if (!msid || msid->rfind(expectedStream + " ", 0) != 0) {
            out.push_back(where + ": a=msid is \"" + msid.value_or("(none)") + "\", expected stream " + expectedStream);
        }
        // A section without a direction line counts as sendrecv, the default in SDP, and so must
        // list its SSRCs.
        const std::string direction = s.direction().value_or("sendrecv");
        const bool sends = direction == "sendrecv" || direction == "sendonly";
        // A browser maps what arrives to a stream by the line's SSRCs and their msid.
        if (sends && s.attributes("ssrc").empty()) {
            out.push_back(where + ": sends but has no a=ssrc");
        }
        for (const auto& ssrc : s.attributes("ssrc")) {
            const auto at = ssrc.find(" msid:");
            // The 6 skips " msid:", and the extra character compared is the space after the stream
            // id. Lines with other attributes, such as cname, pass.
            if (at != std::string::npos && ssrc.compare(at + 6, expectedStream.size() + 1, expectedStream + " ") != 0) {
                out.push_back(where + ": a=ssrc:" + ssrc + " names another stream than " + expectedStream);
            }
        }
        if (kind == "audio") {
            bool opus = false;
            for (const auto& pt : s.formats()) {
                const auto map = s.rtpmap(pt);
                // Both spellings are let in here so that "OPUS/48000/2" is reported by the exact
                // comparison below instead of as missing Opus.
                if (!map || (map->rfind("opus", 0) != 0 && map->rfind("OPUS", 0) != 0)) {
                    continue;
                }
                opus = true;
                if (*map != "opus/48000/2") {
                    out.push_back(where + ": Opus written as " + *map);
                }
                std::string fmtp;
                for (const auto& f : s.attributes("fmtp")) {
                    if (f.rfind(pt + " ", 0) == 0) {
                        fmtp = f.substr(pt.size() + 1);
                    }
                }
                for (const auto& p : S::opusSdpParams()) {
                    // Semicolons on both sides make the match cover a whole parameter:
                    // "sprop-stereo=1" does not pass for "stereo=1". Without an fmtp line, each
                    // parameter is reported as lacking.
                    if ((";" + fmtp + ";").find(";" + p.key + "=" + p.value + ";") == std::string::npos) {
                        out.push_back(where + ": Opus fmtp lacks " + p.key + "=" + p.value);
                    }
                }
            }
            if (!opus) {
                out.push_back(where + ": no Opus");
            }
            for (const auto& f : s.attributes("fmtp")) {
                // The leading semicolon keeps "usedtx=" from matching. Each fmtp line of the
                // section is looked at, whatever its payload type.
                if ((";" + f.substr(f.find(' ') + 1) + ";").find(";dtx=") != std::string::npos) {
                    out.push_back(where + ": Opus fmtp names dtx, which RFC 7587 calls usedtx");
                }
            }
        } else {
            for (const auto& pt : s.formats()) {
                const auto map = s.rtpmap(pt);
                // Other formats in the section are passed over, and a video line without H264
                // breaks no rule here.
                if (!map || map->rfind("H264/", 0) != 0) {
                    continue;
                }
                std::string fmtp;
                for (const auto& f : s.attributes("fmtp")) {
                    if (f.rfind(pt + " ", 0) == 0) {
                        fmtp = f;
                    }
                }
                if (fmtp.find("profile-level-id=") == std::string::npos) {
                    out.push_back(where + ": H264 " + pt + " without profile-level-id");
                } else if (fmtp.find("profile-level-id=640c") != std::string::npos) {
                    out.push_back(where + ": H264 " + pt + " claims the High profile the encoder never makes");
                }
            }
        }
    }
    return out;
}

// Puts each violation on its own line, indented by two spaces; an empty list gives an empty
// string.
inline std::string joinViolations(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& line : v) {
        out += "  " + line + "\n";
    }
    return out;
}

} // namespace vornix::media::test
