#pragma once
// What a browser's WebRTC stack needs from a description we send: checked on the engine's real
// offers and answers (loopback) and before they are handed to a browser (interop test).
#include "VornixCore/media/SDPOptimizer.h"
#include "VornixCore/media/SdpDocument.h"

#include <map>
#include <string>
#include <vector>

namespace vornix::media::test {

// Every rule the description breaks, one readable line each; empty when it passes.
inline std::vector<std::string> browserRuleViolations(const std::string& text)
{
    namespace S = SDPOptimizer;
    std::vector<std::string> out;
    const SdpDocument doc = SdpDocument::parse(text);
    const long long limit = doc.allowsTwoByteExtensions() ? 255 : 14;
    std::map<std::string, std::string> idOfUri;
    std::map<std::string, std::string> uriOfId;
    const auto bundle = S::parseBundleGroup(doc);
    int audio = 0;
    int video = 0;
    for (const auto& s : doc.sections) {
        const std::string kind = s.isVideo() ? "video" : s.kind();
        const std::string where = kind + " section " + s.mid().value_or("?");
        if (s.isRejected()) {
            continue;
        }
        if (s.mid() && std::find(bundle.begin(), bundle.end(), *s.mid()) == bundle.end()) {
            out.push_back(where + ": not in the BUNDLE group");
        }
        for (const auto& value : s.attributes("extmap")) {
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
            idOfUri[uri] = idText;
            uriOfId[idText] = uri;
        }
        const std::string expectedStream = kind == "audio" && audio == 0   ? S::kAudioStreamId
                                           : kind == "video" && video == 0 ? S::kScreenStreamId
                                           : kind == "video" && video == 1 ? S::kWebcamStreamId
                                                                           : "";
        if (kind == "audio") {
            ++audio;
        } else if (kind == "video") {
            ++video;
        }
        if (kind != "audio" && kind != "video") {
            continue;
        }
        for (const auto& group : s.attributes("ssrc-group")) {
            if ((group + " ").find(" 0 ") != std::string::npos) {
                out.push_back(where + ": SSRC group with SSRC 0: " + group);
            }
        }
        const auto msid = s.attribute("msid");
        if (!msid || msid->rfind(expectedStream + " ", 0) != 0) {
            out.push_back(where + ": a=msid is \"" + msid.value_or("(none)") + "\", expected stream " + expectedStream);
        }
        const std::string direction = s.direction().value_or("sendrecv");
        const bool sends = direction == "sendrecv" || direction == "sendonly";
        // A browser maps what arrives to a stream by the line's SSRCs and their msid.
        if (sends && s.attributes("ssrc").empty()) {
            out.push_back(where + ": sends but has no a=ssrc");
        }
        for (const auto& ssrc : s.attributes("ssrc")) {
            const auto at = ssrc.find(" msid:");
            if (at != std::string::npos && ssrc.compare(at + 6, expectedStream.size() + 1, expectedStream + " ") != 0) {
                out.push_back(where + ": a=ssrc:" + ssrc + " names another stream than " + expectedStream);
            }
        }
        if (kind == "audio") {
            bool opus = false;
            for (const auto& pt : s.formats()) {
                const auto map = s.rtpmap(pt);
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
                    if ((";" + fmtp + ";").find(";" + p.key + "=" + p.value + ";") == std::string::npos) {
                        out.push_back(where + ": Opus fmtp lacks " + p.key + "=" + p.value);
                    }
                }
            }
            if (!opus) {
                out.push_back(where + ": no Opus");
            }
        } else {
            bool delay = false;
            for (const auto& value : s.attributes("extmap")) {
                delay = delay || value.find("/playout-delay") != std::string::npos;
            }
            if (!delay) {
                out.push_back(where + ": no playout-delay extension");
            }
        }
    }
    return out;
}

inline std::string joinViolations(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& line : v) {
        out += "  " + line + "\n";
    }
    return out;
}

} // namespace vornix::media::test
