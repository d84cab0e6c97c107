#pragma once
// On the host, one overlay draws one remote cursor, yet samples come from every viewer and from
// the host's own clock (positions of a remote pointer the host does not inject). The gate follows
// one source while it is active, refuses its stale samples, and lets another take over only after
// a quiet second, except that a viewer takes over from the host clock at once. The label keeps the
// name beside the cursor in step with the followed source. Plain values: the caller passes time in.
#include <QString>

#include <limits>
#include <optional>
#include <variant>

namespace vornix::collaboration {

class RemoteCursorSampleGate {
public:
    static constexpr double quietPeriod = 1.0;

    struct Viewer {
        QString userId;
        friend bool operator==(const Viewer&, const Viewer&) = default;
    };
    struct HostClock {
        friend bool operator==(const HostClock&, const HostClock&) = default;
    };
    using Source = std::variant<Viewer, HostClock>;

    enum class Verdict { take, takeAfterReset, drop };

    // `stamp` is the sample's time in its source's clock; `now` the caller's time, seconds.
    Verdict admit(const Source& source, double stamp, double now);

private:
    std::optional<Source> m_active;
    double m_lastStamp = -std::numeric_limits<double>::infinity();
    double m_lastTaken = -std::numeric_limits<double>::infinity();
};

class RemoteCursorLabel {
public:
    explicit RemoteCursorLabel(QString initial) : m_text(std::move(initial)) {}

    const std::optional<QString>& peerId() const { return m_peerId; }
    const QString& text() const { return m_text; }

    // False only when the label was last taken from this peer with a known name.
    bool needsName(const QString& peerId) const;
    // The new text to show, or nothing when it stays.
    std::optional<QString> taken(const QString& peerId, const std::optional<QString>& knownName,
                                 const QString& fallback);

private:
    std::optional<QString> m_peerId;
    QString m_text;
    bool m_isKnown = false;
};

} // namespace vornix::collaboration
