#pragma once
// Bounds for what a peer sends that ends up in a log: its text is cut short, and a line written
// for each of its messages is written only for the first few and then every so many.
#include <QString>

#include <cstdint>

namespace vornix::events {

// Peer text as a log or event may hold it: at most `max` characters, the rest counted.
inline QString peerText(const QString& text, qsizetype max = 80)
{
    if (text.size() <= max) {
        return text;
    }
    return text.left(max) + QStringLiteral("… (%1 more characters)").arg(text.size() - max);
}

// Counts occurrences; says which ones deserve a line: the first `first`, then every `every`th.
struct EveryNth {
    std::uint64_t first = 5;
    std::uint64_t every = 1000;
    std::uint64_t count = 0;

    bool next()
    {
        ++count;
        return count <= first || count % every == 0;
    }
};

} // namespace vornix::events
