#pragma once
// JSON text a hostile peer, service or file could send: nesting built as text, so the test never
// holds a deep value itself.
#include <string>

namespace vornix::test {

// `depth` arrays (or objects, each level under the key "a") around `inner`.
inline std::string nestedJson(int depth, bool objects = false, const std::string& inner = "1")
{
    std::string out;
    out.reserve(static_cast<size_t>(depth) * (objects ? 6 : 2) + inner.size());
    for (int i = 0; i < depth; ++i) {
        out += objects ? "{\"a\":" : "[";
    }
    out += inner;
    for (int i = 0; i < depth; ++i) {
        out += objects ? '}' : ']';
    }
    return out;
}

// The depth a contact used to crash the app with (a 120 KB frame).
inline constexpr int crashDepth = 60000;

} // namespace vornix::test
