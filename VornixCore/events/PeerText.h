#pragma once
// Bounds for what a peer sends that ends up in a log: its text is cut short, and a line written
// for each of its messages is written only for the first few and then every so many.
#include <QString>

#include <cstdint>
#include <optional>

namespace vornix::events {

// Peer text as a log or event may hold it: at most `max` characters, the rest counted.
inline QString peerText(const QString& text, qsizetype max = 80)
{
    if (text.size() <= max) {
        return text;
    }
    return text.left(max) + QStringLiteral("… (%1 more characters)").arg(text.size() - max);
}

// Text from outside (the service or a peer) as a window or a log line may show it: control
// characters made spaces, at most `max` characters, cut with an ellipsis. Names get `maxName`,
// messages and reasons `maxMessage`: a 200,000-character error text would take the interface
// seconds to lay out and fill the log.
inline constexpr qsizetype maxName = 64;
inline constexpr qsizetype maxMessage = 300;
inline QString shownText(const QString& text, qsizetype max)
{
    QString out = text.size() > max ? text.left(max) : text;
    if (out.size() < text.size() && !out.isEmpty() && out.back().isHighSurrogate()) {
        out.chop(1);
    }
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control) {
            c = QLatin1Char(' ');
        }
    }
    if (out.size() < text.size()) {
        out += QStringLiteral("…");
    }
    return out;
}
inline std::optional<QString> shownText(const std::optional<QString>& text, qsizetype max)
{
    return text ? std::optional<QString>(shownText(*text, max)) : std::nullopt;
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
