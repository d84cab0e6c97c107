#pragma once
// Limits on JSON that comes from outside (peers, the service, files read back), checked before
// nlohmann builds a value. nlohmann's parser is iterative, but copying, dumping and comparing a
// value recurse once per level, so a deep document must never become a value at all.
//
// Header-only and free of Qt so the development service and the fuzz targets use the same check.
#include "VornixCore/json/Decoded.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace vornix::json {

// Deepest nesting of arrays and objects accepted anywhere outside JSON enters.
inline constexpr int maxDepth = 64;
// Largest JSON document accepted from the network (account answers, data-channel messages, the
// development service's request bodies). A data-channel message may carry up to 5 MB of
// clipboard content, so this leaves room for that and its escaping.
inline constexpr std::size_t maxDocumentBytes = 12 * 1024 * 1024;
// One signalling frame: a session description with its candidates is a few tens of kilobytes.
inline constexpr std::size_t maxSignalingFrameBytes = 256 * 1024;
// Incoming WebSocket frame and message size on the signalling socket (client and development
// service). Above the frame limit, so a frame between the two is dropped and the connection lives;
// anything larger is refused by the socket itself (close code 1009).
inline constexpr long long maxSignalingSocketBytes = 512 * 1024;
static_assert(maxSignalingSocketBytes > static_cast<long long>(maxSignalingFrameBytes));
// Our own files read back (session logs, their index): a long call writes a few megabytes an hour.
inline constexpr std::size_t maxStoredFileBytes = 256 * 1024 * 1024;

struct Limits {
    std::size_t maxBytes = maxDocumentBytes;
    int maxDepth = json::maxDepth;
};

// Deepest nesting of arrays and objects in `text`, counting brackets outside strings (exact for
// valid JSON). Stops at the first level past `limit` and returns limit + 1.
inline int nestingDepth(std::string_view text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) {
                return limit + 1;
            }
            deepest = depth > deepest ? depth : deepest;
            break;
        case ']':
        case '}':
            depth = depth > 0 ? depth - 1 : 0; // unbalanced text is the parser's to refuse
            break;
        default: break;
        }
    }
    return deepest;
}

// Parses a whole document within `limits`, or refuses the document naming the limit it broke.
// Never throws.
inline Decoded<nlohmann::json> parseWithin(std::string_view text, Limits limits)
{
    if (text.size() > limits.maxBytes) {
        return refusedDocument(Refusal::tooLarge);
    }
    if (nestingDepth(text, limits.maxDepth) > limits.maxDepth) {
        return refusedDocument(Refusal::tooDeep);
    }
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) {
        return refusedDocument(Refusal::notJson);
    }
    return value;
}

} // namespace vornix::json
