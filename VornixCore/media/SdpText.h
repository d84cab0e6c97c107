#pragma once
// Text helpers shared by the description rewrites and the description readers.
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/SdpDocument.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace vornix::media::SDPOptimizer::text {

inline bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

inline bool contains(const std::string& s, const std::string& needle)
{
    return s.find(needle) != std::string::npos;
}

inline void log(const std::string& line)
{
    VUru::log(QString::fromStdString(line));
}

inline std::string join(const std::vector<std::string>& parts, const std::string& sep)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += parts[i];
    }
    return out;
}

// The text between a prefix and the first space (or the rest when there is none).
inline std::string payloadTypeOf(const std::string& line, const std::string& prefix, bool wholeRestWithoutSpace)
{
    const std::string rest = line.substr(prefix.size());
    const auto space = rest.find(' ');
    if (space == std::string::npos) {
        return wholeRestWithoutSpace ? rest : std::string();
    }
    return rest.substr(0, space);
}

inline bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

inline std::string lowered(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

inline std::vector<std::string> splitOn(const std::string& text, const std::string& sep)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto pos = text.find(sep, start);
        if (pos == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, pos - start));
        start = pos + sep.size();
    }
}

template <typename Fn>
inline void forEachLine(const SdpDocument& doc, Fn fn)
{
    for (const auto& line : doc.session) {
        fn(line);
    }
    for (const auto& s : doc.sections) {
        for (const auto& line : s.lines) {
            fn(line);
        }
    }
}

// Where an attribute of a section goes when it has no neighbour of its own kind: after the mid
// line, else after the last line with content.
inline std::size_t attributeInsertPosition(const std::vector<std::string>& lines)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (startsWith(lines[i], "a=mid:")) {
            return i + 1;
        }
    }
    std::size_t end = lines.size();
    while (end > 1 && lines[end - 1].empty()) {
        --end;
    }
    return end;
}

inline bool anyContains(const std::vector<std::string>& lines, const std::string& needle)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return contains(l, needle); });
}

} // namespace vornix::media::SDPOptimizer::text
