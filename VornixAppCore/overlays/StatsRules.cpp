/*
 * Turns the display strings of LiveStats into tints and lays out the rows from which the two
 * statistics views build themselves. The tint functions read a number back out of a string, or
 * match the string exactly, and pick a StatTint; colorOf then maps that to a colour to paint with.
 * Latency text that can't be read gives a neutral or caller-chosen tint instead of an error. The
 * views find their labels again by the row keys, so a key changed here must change in
 * StatsViews.cpp too.
 */
#include "VornixAppCore/overlays/StatsRules.h"

#include "VornixAppCore/ui/Theme.h"

namespace vornix::overlays {

using stats::LiveStats;

namespace {

std::optional<double> strictNumber(const QString& text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    for (const QChar c : text) {
        if (c.isSpace()) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<double> millisecondsIn(const QString& text)
{
    if (!text.endsWith(QStringLiteral("ms"))) {
        return std::nullopt;
    }
    // Exactly the two characters of the unit are dropped. "49ms" leaves "49"; "49 ms" leaves "49 "
    // and a bare "ms" leaves nothing, and strictNumber refuses both.
    return strictNumber(text.chopped(2));
}

// Both ends of the orange band belong to it: "49.9ms" is green, "50ms" and "100ms" are orange,
// "101ms" is red. The fallback is a parameter because the popover passes its label colour and the
// card passes white.
StatTint e2eTint(const QString& e2eMs, StatTint otherwise)
{
    const auto ms = millisecondsIn(e2eMs);
    if (!ms) {
        return otherwise;
    }
    if (*ms < 50) {
        return StatTint::green;
    }
    return *ms <= 100 ? StatTint::orange : StatTint::red;
}

// The match is case-sensitive, so "relay" would count as direct. The popover passes its label
// colour for direct, the card green.
StatTint connectionTint(const QString& connectionType, StatTint direct)
{
    return connectionType == QStringLiteral("RELAY") ? StatTint::orange : direct;
}

// The unknown text also ends up green here, unlike the latency tints, which have a neutral colour
// for it.
StatTint encoderTint(const QString& encoderLimit)
{
    if (encoderLimit == QStringLiteral("bandwidth")) {
        return StatTint::orange;
    }
    if (encoderLimit == QStringLiteral("cpu")) {
        return StatTint::red;
    }
    return StatTint::green;
}

StatTint screenLatencyTint(const QString& text)
{
    QString rest = text;
    // The unit is optional here, unlike in millisecondsIn: "150ms" and "150" both read as 150 and
    // give yellow. A space is still refused by strictNumber, so "150 ms" gives white.
    rest.remove(QStringLiteral("ms"));
    const auto ms = strictNumber(rest);
    if (!ms) {
        return StatTint::white;
    }
    if (*ms < 100) {
        return StatTint::green;
    }
    // 200 itself is already red, whereas the upper limit in e2eTint still belongs to the middle
    // colour.
    return *ms < 200 ? StatTint::yellow : StatTint::red;
}

QColor colorOf(StatTint tint)
{
    // There is no default case, so a compiler can warn when a new StatTint has no colour. The
    // return after the switch covers a value outside the enumerators.
    switch (tint) {
    case StatTint::label: return ui::theme::textPrimary();
    case StatTint::white: return QColor(Qt::white);
    case StatTint::green: return ui::theme::success();
    case StatTint::orange: return ui::theme::warning();
    case StatTint::yellow: return QColor(255, 204, 0);
    case StatTint::red: return ui::theme::danger();
    }
    return ui::theme::textPrimary();
}

const std::vector<StatRow>& popoverSummaryRows()
{
    // Built on the first call and kept for the life of the program, so callers may hold the
    // reference. The lambdas capture nothing, which is what lets them convert to the plain
    // function pointer in StatRow.
    static const std::vector<StatRow> rows{
        {QStringLiteral("connection"), QStringLiteral("Connection"),
         [](const LiveStats& s) { return s.connectionType + QStringLiteral(" \u00b7 ") + s.transport; }},
        {QStringLiteral("rtt"), QStringLiteral("RTT"), [](const LiveStats& s) { return s.rtt; }},
        {QStringLiteral("e2e"), QStringLiteral("E2E Latency"), [](const LiveStats& s) { return s.e2eMs; }},
    };
    return rows;
}

const std::vector<StatRow>& popoverDetailRows()
{
    // The popover keeps these rows and the summary rows in one label table, so no key may appear
    // in both lists. That is why the summary joins the transport to "connection" while the plain
    // value has its own "transport" key here. The null value of "latencySep" makes the popover
    // draw a line there.
    static const std::vector<StatRow> rows{
        {QStringLiteral("codec"), QStringLiteral("Codec"), [](const LiveStats& s) { return s.codec; }},
        {QStringLiteral("resolution"), QStringLiteral("Resolution"), [](const LiveStats& s) { return s.resolution; }},
        {QStringLiteral("fps"), QStringLiteral("FPS"), [](const LiveStats& s) { return s.fps; }},
        {QStringLiteral("bitrate"), QStringLiteral("Bitrate"), [](const LiveStats& s) { return s.bitrate; }},
        {QStringLiteral("loss"), QStringLiteral("Pkt Loss"), [](const LiveStats& s) { return s.packetLoss; }},
        {QStringLiteral("jitter"), QStringLiteral("Jitter"), [](const LiveStats& s) { return s.jitter; }},
        {QStringLiteral("transport"), QStringLiteral("Transport"), [](const LiveStats& s) { return s.transport; }},
        {QStringLiteral("sent"), QStringLiteral("Sent"), [](const LiveStats& s) { return s.bytesSent; }},
        {QStringLiteral("received"), QStringLiteral("Received"), [](const LiveStats& s) { return s.bytesReceived; }},
        {QStringLiteral("resScale"), QStringLiteral("Res Scale"), [](const LiveStats& s) { return s.resScale; }},
        {QStringLiteral("encoder"), QStringLiteral("Encoder"), [](const LiveStats& s) { return s.encoderLimit; }},
        {QStringLiteral("controlRtt"), QStringLiteral("Ctrl RTT"), [](const LiveStats& s) { return s.controlRtt; }},
        {QStringLiteral("latencySep"), QString(), nullptr},
        {QStringLiteral("encode"), QStringLiteral("Encode"), [](const LiveStats& s) { return s.encodeMs; }},
        {QStringLiteral("decode"), QStringLiteral("Decode"), [](const LiveStats& s) { return s.decodeMs; }},
        {QStringLiteral("jitterBuf"), QStringLiteral("Jitter Buf"), [](const LiveStats& s) { return s.jitterBufMs; }},
        {QStringLiteral("network"), QStringLiteral("Network"), [](const LiveStats& s) { return s.networkMs; }},
    };
    return rows;
}

const std::vector<StatRow>& overlayRows()
{
    // Two rows have no value function: "latencySep", which becomes a line, and "screenRtt", which
    // gets a label filled by updateScreenLatency. The card therefore has to tell the separator by
    // its key and not by the missing function. These keys only need to be unique within this list,
    // since the card has its own label table.
    static const std::vector<StatRow> rows{
        {QStringLiteral("codec"), QStringLiteral("Codec"), [](const LiveStats& s) { return s.codec; }},
        {QStringLiteral("resolution"), QStringLiteral("Resolution"), [](const LiveStats& s) { return s.resolution; }},
        {QStringLiteral("fps"), QStringLiteral("FPS"), [](const LiveStats& s) { return s.fps; }},
        {QStringLiteral("bitrate"), QStringLiteral("Bitrate"), [](const LiveStats& s) { return s.bitrate; }},
        {QStringLiteral("rtt"), QStringLiteral("Video RTT"), [](const LiveStats& s) { return s.rtt; }},
        {QStringLiteral("controlRtt"), QStringLiteral("Ctrl RTT"), [](const LiveStats& s) { return s.controlRtt; }},
        {QStringLiteral("loss"), QStringLiteral("Pkt Loss"), [](const LiveStats& s) { return s.packetLoss; }},
        {QStringLiteral("jitter"), QStringLiteral("Jitter"), [](const LiveStats& s) { return s.jitter; }},
        {QStringLiteral("connection"), QStringLiteral("Connection"),
         [](const LiveStats& s) { return s.connectionType; }},
        {QStringLiteral("transport"), QStringLiteral("Transport"), [](const LiveStats& s) { return s.transport; }},
        {QStringLiteral("sent"), QStringLiteral("Sent"), [](const LiveStats& s) { return s.bytesSent; }},
        {QStringLiteral("received"), QStringLiteral("Received"), [](const LiveStats& s) { return s.bytesReceived; }},
        {QStringLiteral("resScale"), QStringLiteral("Res Scale"), [](const LiveStats& s) { return s.resScale; }},
        {QStringLiteral("encoder"), QStringLiteral("Encoder"), [](const LiveStats& s) { return s.encoderLimit; }},
        {QStringLiteral("latencySep"), QString(), nullptr},
        {QStringLiteral("screenRtt"), QStringLiteral("Screen RTT"), nullptr},
        {QStringLiteral("encode"), QStringLiteral("Encode"), [](const LiveStats& s) { return s.encodeMs; }},
        {QStringLiteral("decode"), QStringLiteral("Decode"), [](const LiveStats& s) { return s.decodeMs; }},
        {QStringLiteral("jitterBuf"), QStringLiteral("Jitter Buf"), [](const LiveStats& s) { return s.jitterBufMs; }},
        {QStringLiteral("network"), QStringLiteral("Network"), [](const LiveStats& s) { return s.networkMs; }},
        {QStringLiteral("e2e"), QStringLiteral("E2E (est)"), [](const LiveStats& s) { return s.e2eMs; }},
    };
    return rows;
}

} // namespace vornix::overlays
