/*
 * Cuts a description into a session part and media sections, answers questions about them by
 * scanning their lines, and joins the lines into text again. Nothing is cached, so a reader sees
 * an edit to the lines on its next call. The section readers count on lines[0] being the "m="
 * line, which parse() ensures; a section built by hand needs one before it is queried.
 */
#include "VornixCore/media/SdpDocument.h"

namespace vornix::media {

namespace {

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// "a\r\nb\r\n" gives "a", "b" and an empty last piece, which lets text() restore the final line
// break. Empty text gives one empty line.
std::vector<std::string> splitCrlf(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find("\r\n", start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + 2;
    }
}

std::vector<std::string> spaceTokens(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // Each turn moves start at least one past the old position, so the loop ends; at start equal
    // to the size it adds nothing. Runs of spaces yield no empty tokens.
    while (start <= line.size()) {
        auto pos = line.find(' ', start);
        if (pos == std::string::npos) {
            pos = line.size();
        }
        if (pos > start) {
            out.push_back(line.substr(start, pos - start));
        }
        start = pos + 1;
    }
    return out;
}

} // namespace

std::string SdpSection::kind() const
{
    const std::string rest = mLine().substr(2);
    return rest.substr(0, rest.find(' '));
}

bool SdpSection::isVideo() const
{
    return startsWith(mLine(), "m=video");
}

bool SdpSection::isRejected() const
{
    // Port 0 with "a=bundle-only" is a section that shares the bundle's transport, not a rejected one.
    const auto toks = spaceTokens(mLine());
    return toks.size() >= 2 && toks[1] == "0" && !attribute("bundle-only");
}

std::vector<std::string> SdpSection::formats() const
{
    auto toks = spaceTokens(mLine());
    // The first three tokens are the media, the port and the protocol: "m=video 9
    // UDP/TLS/RTP/SAVPF 96 97" gives 96 and 97.
    if (toks.size() <= 3) {
        return {};
    }
    return {toks.begin() + 3, toks.end()};
}

std::optional<std::string> SdpSection::attribute(std::string_view name) const
{
    const std::string prefix = "a=" + std::string(name);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto& line = lines[i];
        // Only the whole line or the name followed by a colon counts, so asking for "mid" does not
        // pick up a longer name that begins with it.
        if (line == prefix) {
            return std::string();
        }
        if (startsWith(line, prefix + ":")) {
            return line.substr(prefix.size() + 1);
        }
    }
    return std::nullopt;
}

std::vector<std::string> SdpSection::attributes(std::string_view name) const
{
    const std::string prefix = "a=" + std::string(name) + ":";
    std::vector<std::string> out;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (startsWith(lines[i], prefix)) {
            out.push_back(lines[i].substr(prefix.size()));
        }
    }
    return out;
}

std::optional<std::string> SdpSection::direction() const
{
    // The order of this list decides, not the order in the section: with both "a=inactive" and
    // "a=sendonly" present the result is "sendonly".
    for (const char* d : {"sendrecv", "sendonly", "recvonly", "inactive"}) {
        if (attribute(d)) {
            return std::string(d);
        }
    }
    return std::nullopt;
}

std::optional<std::string> SdpSection::rtpmap(const std::string& pt) const
{
    for (const auto& value : attributes("rtpmap")) {
        // The value comes without its "a=rtpmap:" prefix, so "111 opus/48000/2" splits into the
        // payload type and its encoding.
        const auto toks = spaceTokens(value);
        if (toks.size() >= 2 && toks[0] == pt) {
            return toks[1];
        }
    }
    return std::nullopt;
}

std::size_t SdpSection::endOfContent() const
{
    std::size_t end = lines.size();
    // Stops at 1 so the "m=" line always counts as content. For an "m=" line, a mid line and an
    // empty piece the result is 2, and a line inserted there stays ahead of the final line break.
    while (end > 1 && lines[end - 1].empty()) {
        --end;
    }
    return end;
}

SdpDocument SdpDocument::parse(const std::string& text)
{
    SdpDocument doc;
    for (auto& line : splitCrlf(text)) {
        if (startsWith(line, "m=")) {
            doc.sections.push_back(SdpSection{{std::move(line)}});
        } else if (doc.sections.empty()) {
            doc.session.push_back(std::move(line));
        } else {
            doc.sections.back().lines.push_back(std::move(line));
        }
    }
    return doc;
}

std::vector<std::string> SdpDocument::allLines() const
{
    std::vector<std::string> out = session;
    for (const auto& s : sections) {
        out.insert(out.end(), s.lines.begin(), s.lines.end());
    }
    return out;
}

std::string SdpDocument::text() const
{
    std::string out;
    bool first = true;
    auto append = [&](const std::string& line) {
        // The break goes before every line but the very first, across session and sections alike,
        // so an empty session part adds no leading break.
        if (!first) {
            out += "\r\n";
        }
        first = false;
        out += line;
    };
    for (const auto& line : session) {
        append(line);
    }
    for (const auto& s : sections) {
        for (const auto& line : s.lines) {
            append(line);
        }
    }
    return out;
}

SdpSection* SdpDocument::nthOfKind(std::string_view kind, int n)
{
    // Casting const away is sound because this overload runs on a non-const document.
    return const_cast<SdpSection*>(static_cast<const SdpDocument*>(this)->nthOfKind(kind, n));
}

const SdpSection* SdpDocument::nthOfKind(std::string_view kind, int n) const
{
    int seen = 0;
    for (const auto& s : sections) {
        const bool match = kind == "video" ? s.isVideo() : s.kind() == kind;
        // seen grows only on a match, so n = 1 passes over the first matching section and returns
        // the second. A negative n never matches and gives null.
        if (match && seen++ == n) {
            return &s;
        }
    }
    return nullptr;
}

const SdpSection* SdpDocument::sectionWithMid(const std::string& mid) const
{
    for (const auto& s : sections) {
        // A section without a mid compares unequal to any string, even an empty one. If two
        // sections share a mid, the first is returned.
        if (s.mid() == mid) {
            return &s;
        }
    }
    return nullptr;
}

bool SdpDocument::allowsTwoByteExtensions() const
{
    for (const auto& line : session) {
        if (line == "a=extmap-allow-mixed") {
            return true;
        }
    }
    // One section carrying the attribute is enough to allow the larger ids for the whole
    // description.
    for (const auto& s : sections) {
        if (s.attribute("extmap-allow-mixed")) {
            return true;
        }
    }
    return false;
}

} // namespace vornix::media
