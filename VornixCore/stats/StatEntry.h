#pragma once
// One record of a WebRTC statistics report: an id, a type ("codec", "transport",
// "candidate-pair", "inbound-rtp", "outbound-rtp", "remote-inbound-rtp", ...) and named members,
// named as the published WebRTC statistics name them ("packetsLost", "framesPerSecond", ...).
// The media engine turns its own statistics into a list of these; everything in this folder
// reads only this form.
#include <QHash>
#include <QMap>
#include <QString>

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>
#include <vector>

namespace vornix::stats {

// A member's value: an integer, a real, a text, or a map of reals (for instance seconds per
// quality-limitation reason).
class StatValue {
public:
    using Map = QMap<QString, double>;

    StatValue() = default;
    template <std::integral T>
    requires(!std::same_as<T, bool>) StatValue(T v) // NOLINT: implicit on purpose, fixtures read like the report
    {
        if constexpr (std::is_unsigned_v<T>) {
            if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                m_value = static_cast<double>(v);
                return;
            }
        }
        m_value = static_cast<std::int64_t>(v);
    }
    StatValue(double v) : m_value(v) {}
    StatValue(QString v) : m_value(std::move(v)) {}
    StatValue(const char* v) : m_value(QString::fromUtf8(v)) {}
    StatValue(Map v) : m_value(std::move(v)) {}

    // Any number, as a real.
    std::optional<double> real() const;
    // Only an integral number (an integer, or a real with no fraction inside the 64-bit range).
    std::optional<std::int64_t> integer() const;
    // Any finite number, a fraction dropped.
    std::optional<std::int64_t> truncated() const;
    const QString* text() const { return std::get_if<QString>(&m_value); }
    const Map* map() const { return std::get_if<Map>(&m_value); }

    bool operator==(const StatValue&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, QString, Map> m_value;
};

using StatValues = QHash<QString, StatValue>;

struct StatEntry {
    QString id;
    QString type;
    StatValues values;

    bool operator==(const StatEntry&) const = default;
};

using StatReport = std::vector<StatEntry>;

// Readers of one member. A member is absent when the key is missing or its value is of another kind.
// Entry types as statistics reports name them.
namespace entryType {
inline const QString inboundRTP = QStringLiteral("inbound-rtp");
inline const QString outboundRTP = QStringLiteral("outbound-rtp");
inline const QString remoteInboundRTP = QStringLiteral("remote-inbound-rtp");
inline const QString remoteOutboundRTP = QStringLiteral("remote-outbound-rtp");
inline const QString codec = QStringLiteral("codec");
inline const QString transport = QStringLiteral("transport");
inline const QString candidatePair = QStringLiteral("candidate-pair");
inline const QString localCandidate = QStringLiteral("local-candidate");
inline const QString remoteCandidate = QStringLiteral("remote-candidate");
} // namespace entryType

namespace member {
std::optional<QString> text(const StatValues& values, const QString& key);
std::optional<double> real(const StatValues& values, const QString& key);
std::optional<std::int64_t> integer(const StatValues& values, const QString& key);
std::optional<StatValue::Map> map(const StatValues& values, const QString& key);
// Any number as a 64-bit integer, a fraction dropped (ssrc, frame and line counters).
std::optional<std::int64_t> truncated(const StatValues& values, const QString& key);
// "packetsLost" counted from zero: RTCP reports start at -1 and may dip below zero, which is no
// loss at all. 0 when absent.
std::int64_t packetsLost(const StatValues& values);
// The line's media kind: "kind", or "mediaType" when "kind" is absent.
std::optional<QString> kind(const StatValues& values);
} // namespace member

// The bit rate between two readings of a cumulative byte counter; none when the interval is not
// positive or the counter went backwards (a restarted stream), never a negative rate.
std::optional<std::int64_t> bitrateBps(std::int64_t previousBytes, std::int64_t bytes, double seconds);

} // namespace vornix::stats
