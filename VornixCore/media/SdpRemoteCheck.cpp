/*
 * Checks a remote description and refuses it at the first rule it breaks, with a path to the place
 * and a reason. The raw text is checked line by line before it is parsed; then each section's mid
 * is read, the BUNDLE group is matched against those mids, and, if a local description is given,
 * the sections are compared with it. The order matters, since the later steps use the mids
 * collected earlier and rely on their being unique. An empty result means that no rule was broken.
 */
#include "VornixCore/media/SdpRemoteCheck.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string_view>

namespace vornix::media::SdpRemoteCheck {

namespace {

using json::refused;

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// RFC 4566 token characters: a mid is one token (the BUNDLE group splits at spaces).
bool isTokenChar(char c)
{
    // strchr also finds the terminating NUL of its string, so this relies on plainLines having
    // refused any NUL before a mid gets here.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
           || std::strchr("!#$%&'*+-.^_`{|}~", c) != nullptr;
}

std::string inQuotes(const std::string& s)
{
    return "\"" + s + "\"";
}

std::string sectionPath(std::size_t i)
{
    return "sections[" + std::to_string(i) + "]";
}

// Every line a "<letter>=" line ended by "\r\n" (the last may go without), so that this check and
// GStreamer's parser see the same lines. Refuses at the first that is not.
std::optional<json::Refused> plainLines(const std::string& text)
{
    if (text.empty()) {
        return refused(std::string(), "empty description");
    }
    std::size_t start = 0;
    for (std::size_t n = 1; start < text.size(); ++n) {
        auto end = text.find("\r\n", start);
        // With no further "\r\n" the rest of the text is the last line. A text that ends in "\r\n"
        // instead leaves start at text.size(), so the loop stops without seeing an empty line.
        const bool last = end == std::string::npos;
        if (last) {
            end = text.size();
        }
        const std::string_view line(text.data() + start, end - start);
        const std::string path = "line " + std::to_string(n);
        if (line.empty()) {
            return refused(path, "empty line");
        }
        // The length 3 is given because the set contains a NUL, at which a view made from the
        // plain literal would end. A lone "\r" or "\n" is still inside the line here, since only
        // the pair splits lines.
        if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            return refused(path, "a bare line break or NUL inside the line");
        }
        // The size test comes first so that both characters can be read. A line of just two
        // characters, such as "s=", passes.
        if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') {
            return refused(path, "not a \"<letter>=\" line");
        }
        // GStreamer skips white space before an attribute's name and a section's kind.
        if ((line[0] == 'a' || line[0] == 'm') && line.size() > 2
            && std::isspace(static_cast<unsigned char>(line[2]))) {
            return refused(path, "white space after \"" + std::string(line.substr(0, 2)) + "\"");
        }
        start = last ? text.size() : end + 2;
    }
    return std::nullopt;
}

// The one a=mid of a section, or why it has none that webrtcbin can tie to it.
json::Decoded<std::string> midOf(const SdpSection& section, std::size_t i)
{
    const std::string path = sectionPath(i) + ".mid";
    std::optional<std::string> mid;
    for (std::size_t l = 1; l < section.lines.size(); ++l) {
        const std::string& line = section.lines[l];
        // A bare "a=mid" counts as a mid line with an empty value, so it is refused as empty, or
        // as a second mid, rather than overlooked.
        if (line != "a=mid" && !startsWith(line, "a=mid:")) {
            continue;
        }
        if (mid) {
            return refused(path, "more than one a=mid line");
        }
        mid = line.size() > 6 ? line.substr(6) : std::string();
    }
    if (!mid) {
        return refused(path, "missing");
    }
    if (mid->empty()) {
        return refused(path, "empty");
    }
    if (mid->size() > kMaxMidLength) {
        return refused(path, "longer than " + std::to_string(kMaxMidLength) + " characters");
    }
    if (!std::all_of(mid->begin(), mid->end(), isTokenChar)) {
        return refused(path, "not a single token");
    }
    return *mid;
}

// The members of the session's BUNDLE group (none without a group), each an existing mid named once.
json::Decoded<std::vector<std::string>> bundleOf(const SdpDocument& doc, const std::map<std::string, std::size_t>& mids)
{
    std::optional<std::string> group;
    // Only the session part is searched, as that is where SDP places group lines.
    for (const std::string& line : doc.session) {
        if (line != "a=group" && !startsWith(line, "a=group:")) {
            continue;
        }
        // webrtcbin reads the first group only; a second could bundle what it never checks.
        if (group) {
            return refused("group", "more than one a=group line");
        }
        group = line.size() > 8 ? line.substr(8) : std::string();
    }
    if (!group) {
        // A description without a group is accepted; the empty list differs from a refusal.
        return std::vector<std::string>{};
    }
    constexpr std::string_view kBundle = "BUNDLE ";
    if (!startsWith(*group, kBundle)) {
        return refused("group", "not a BUNDLE group with members");
    }
    std::vector<std::string> members;
    std::size_t start = kBundle.size();
    // Splits at single spaces, so doubled or trailing ones show up as empty members: "BUNDLE 0 1 "
    // is refused at "group.BUNDLE[2]". The loop either refuses or adds at least one member, so
    // front() below is valid.
    while (true) {
        auto end = group->find(' ', start);
        const bool last = end == std::string::npos;
        if (last) {
            end = group->size();
        }
        const std::string mid = group->substr(start, end - start);
        const std::string path = "group.BUNDLE[" + std::to_string(members.size()) + "]";
        if (mid.empty()) {
            return refused(path, "empty mid");
        }
        if (!mids.contains(mid)) {
            return refused(path, inQuotes(mid) + " names no section");
        }
        if (std::find(members.begin(), members.end(), mid) != members.end()) {
            return refused(path, inQuotes(mid) + " named twice");
        }
        members.push_back(mid);
        if (last) {
            break;
        }
        start = end + 1;
    }
    // The first member's section carries the bundle's transport.
    if (doc.sections[mids.at(members.front())].isRejected()) {
        return refused("group.BUNDLE[0]", inQuotes(members.front()) + " is a rejected section");
    }
    return members;
}

// A later description keeps the m-lines negotiated so far: webrtcbin made a transceiver and its pads
// for each, by index and mid.
std::optional<json::Refused> keepsLocalLines(const SdpDocument& remote, const std::vector<std::string>& mids, Kind kind,
                                             const std::string& localText)
{
    const SdpDocument local = SdpDocument::parse(localText);
    const std::size_t have = remote.sections.size();
    const std::size_t held = local.sections.size();
    // An answer has to match the offer section for section, while a later offer may add sections
    // but not drop any: with 3 held, an offer of 4 passes and one of 2 is refused.
    if (kind == Kind::answer && have != held) {
        return refused("sections", std::to_string(have) + " sections answer an offer of " + std::to_string(held));
    }
    if (kind == Kind::offer && have < held) {
        return refused("sections",
                       std::to_string(have) + " sections, fewer than the " + std::to_string(held) + " negotiated");
    }
    // Compares the sections both sides have, by position; those a new offer adds at the end have
    // no local counterpart.
    for (std::size_t i = 0; i < std::min(have, held); ++i) {
        const std::string was = local.sections[i].kind();
        const std::string is = remote.sections[i].kind();
        if (is != was) {
            return refused(sectionPath(i), "a " + inQuotes(is) + " section where " + inQuotes(was) + " was negotiated");
        }
        const auto localMid = local.sections[i].mid();
        // A local section without a mid sets no condition. Here mids has one entry per remote
        // section, so i is in range.
        if (localMid && *localMid != mids[i]) {
            return refused(sectionPath(i) + ".mid",
                           inQuotes(mids[i]) + " where " + inQuotes(*localMid) + " was negotiated");
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<json::Refused> check(const std::string& remote, Kind kind, const std::optional<std::string>& local)
{
    // Has to come before parsing, so that the parser's reading of the lines can't differ from the
    // one checked here.
    if (auto why = plainLines(remote)) {
        return why;
    }
    const SdpDocument doc = SdpDocument::parse(remote);
    if (doc.sections.empty()) {
        return refused("sections", "no media sections");
    }
    std::vector<std::string> mids;
    // Maps each mid to its section index, both to name the earlier section when a mid repeats and
    // to let bundleOf look up its members.
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < doc.sections.size(); ++i) {
        auto mid = midOf(doc.sections[i], i);
        if (!mid) {
            return mid.refusal();
        }
        if (const auto other = seen.find(*mid); other != seen.end()) {
            return refused(sectionPath(i) + ".mid",
                           inQuotes(*mid) + " is the mid of section " + std::to_string(other->second) + " too");
        }
        // The map takes its copy first, because the next line moves the string away.
        seen.emplace(*mid, i);
        mids.push_back(std::move(*mid));
    }
    if (auto bundle = bundleOf(doc, seen); !bundle) {
        return bundle.refusal();
    }
    // Without a local description there is nothing negotiated to keep, so the checks on the remote
    // text alone decide.
    if (local) {
        return keepsLocalLines(doc, mids, kind, *local);
    }
    return std::nullopt;
}

} // namespace vornix::media::SdpRemoteCheck
