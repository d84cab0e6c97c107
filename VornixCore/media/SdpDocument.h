#pragma once
// One session description, parsed once: the session part and the media sections as lines.
// Every read and rewrite works on this model; the text is made again only where it leaves.
// Lines are cut at "\r\n" only, empty pieces kept, so text() gives back exactly what parse() got
// (an SDP that ended with "\r\n" still does; text with bare "\n" is one line and never matches a
// section rule).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::media {

struct SdpSection {
    std::vector<std::string> lines; // lines[0] is the "m=" line

    const std::string& mLine() const { return lines.front(); }
    // "audio", "video", "application", ...: the text after "m=" up to the first space.
    std::string kind() const;
    bool isVideo() const; // the m-line begins "m=video"
    // Port 0 without "a=bundle-only": a rejected section.
    bool isRejected() const;
    // Payload types (or the format list) of the m-line: token 4 onwards.
    std::vector<std::string> formats() const;
    // The value of the first "a=<name>:" line, or "" for a bare "a=<name>"; none without one.
    std::optional<std::string> attribute(std::string_view name) const;
    std::vector<std::string> attributes(std::string_view name) const;
    std::optional<std::string> mid() const { return attribute("mid"); }
    // The direction attribute ("sendrecv", "recvonly", ...), none when absent.
    std::optional<std::string> direction() const;
    // The encoding of payload type `pt` as written in its rtpmap ("opus/48000/2"), none without one.
    std::optional<std::string> rtpmap(const std::string& pt) const;
    // Position after the last line of the section that is not the empty piece behind a final "\r\n".
    std::size_t endOfContent() const;
};

struct SdpDocument {
    std::vector<std::string> session; // everything before the first "m=" line
    std::vector<SdpSection> sections;

    static SdpDocument parse(const std::string& text);
    std::string text() const;

    // Every line, session part first (a copy; for readers that walk the whole text).
    std::vector<std::string> allLines() const;
    // The n-th (from 0) section of a kind, or null.
    SdpSection* nthOfKind(std::string_view kind, int n);
    const SdpSection* nthOfKind(std::string_view kind, int n) const;
    // The section of the given mid, or null.
    const SdpSection* sectionWithMid(const std::string& mid) const;
    // Whether the description allows two-byte header extensions (RFC 8285 "a=extmap-allow-mixed").
    bool allowsTwoByteExtensions() const;
};

} // namespace vornix::media
