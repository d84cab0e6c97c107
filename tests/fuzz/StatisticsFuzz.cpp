// A run of statistics reports, written as JSON: [[{"id":..,"type":..,"values":{..}}, ..], ..].
// Each report goes through the parser, the samplers and the rates; counters may sit anywhere in
// the 64-bit range and reals may be huge, tiny or negative. Built with UBSan, any overflow fails.
#include "FuzzSupport.h"

#include "VornixCore/json/JsonLimits.h"
#include "VornixCore/stats/AudioIntervalSampler.h"
#include "VornixCore/stats/SessionMetrics.h"
#include "VornixCore/stats/StatsParser.h"

#include <cmath>
#include <string_view>

using namespace vornix::stats;
using nlohmann::json;

namespace {

// Maps a JSON value to a StatValue by its kind. A boolean, null or array has no counterpart and
// gives nullopt, and reportOf() then leaves that key out of the entry.
std::optional<StatValue> valueOf(const json& v)
{
    // Must come before the integer test, because is_number_integer() also holds for unsigned
    // numbers: 18446744073709551615 would be read as int64 and become -1.
    if (v.is_number_unsigned()) {
        return StatValue(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) {
        return StatValue(v.get<std::int64_t>());
    }
    if (v.is_number_float()) {
        return StatValue(v.get<double>());
    }
    if (v.is_string()) {
        return StatValue(QString::fromStdString(v.get<std::string>()));
    }
    if (v.is_object()) {
        // Only numeric members are kept, as doubles, so integers above 2^53 may be rounded. An
        // object with no numbers still gives an empty map, not nullopt.
        StatValue::Map map;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it->is_number()) {
                map.insert(QString::fromStdString(it.key()), it->get<double>());
            }
        }
        return StatValue(std::move(map));
    }
    return std::nullopt;
}

// The harness's own reading of the input must not throw: a non-text member reads as empty.
QString stringMember(const json& object, const char* name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Anything but an array gives an empty report, which still goes through the parser and samplers.
// Entries that are not objects are skipped; those without an id or type stay, with empty strings,
// and repeated ids stay separate.
StatReport reportOf(const json& entries)
{
    StatReport report;
    if (!entries.is_array()) {
        return report;
    }
    for (const json& e : entries) {
        if (!e.is_object()) {
            continue;
        }
        StatEntry entry;
        entry.id = stringMember(e, "id");
        entry.type = stringMember(e, "type");
        if (const auto values = e.find("values"); values != e.end() && values->is_object()) {
            for (auto it = values->begin(); it != values->end(); ++it) {
                if (auto v = valueOf(*it)) {
                    entry.values.insert(QString::fromStdString(it.key()), *v);
                }
            }
        }
        report.push_back(std::move(entry));
    }
    return report;
}

// Absent passes and only NaN fails; the range is not checked, so a negative or infinite value
// passes too.
void checkPercent(const std::optional<double>& v, const char* what)
{
    vornix::fuzz::check(!v || !std::isnan(*v), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto doc = vornix::json::parseWithin(std::string_view(reinterpret_cast<const char*>(data), size), {});
    if (!doc || !doc->is_array()) {
        return 0;
    }
    // Made once per input and outside the loop, so whatever they keep from one report meets the
    // next, and the next input starts afresh.
    StatsParser parser;
    parser.screenMid = QStringLiteral("1");
    parser.knownTrackIds = {QStringLiteral("screen")};
    VideoLineLossSampler lossSampler;
    AudioIntervalSampler audioSampler;
    ScreenLineWatch watch;
    SessionMetrics metrics;
    // One second before the time the averages below are asked for.
    metrics.connectedAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC);
    double uptime = 0;
    std::optional<std::int64_t> previousBytes;
    for (const json& entries : *doc) {
        const StatReport report = reportOf(entries);
        const DetailedStats detailed = parser.parseDetailedStats(report);
        checkPercent(detailed.packetLoss, "the detailed loss is a number");
        QualitySignals quality;
        // Runs first because its result feeds the screen step; both fill the same quality, so the
        // loss is checked after the second.
        const auto remote = parser.collectTransportAndRemoteInbound(report, quality);
        parser.collectScreenStreamSignals(report, remote, quality);
        checkPercent(quality.loss, "the screen loss is a number");
        checkPercent(lossSampler.sample(report), "the line loss is a number");
        (void)watch.check(parser, report);
        for (const StatEntry& e : report) {
            (void)StatsParser::carriesFrames(e);
        }
        if (const auto audio = parser.parseAudioStats(report)) {
            // Advances only on reports with audio: of three reports whose middle one has none, the
            // samples fall at 1.0 and 2.0.
            uptime += 1.0;
            if (const auto snapshot = audioSampler.sample(*audio, uptime, uptime)) {
                checkPercent(snapshot->packetLoss, "the audio loss is a number");
            }
            // Needs counts from two successive audio reports: 500, absent, 900 gives no rate,
            // since the absent count replaces 500. The tiny interval pushes rates past 64-bit
            // integers: 1000 bytes over 1e-300 is 1e303.
            if (previousBytes && audio->bytesReceived) {
                (void)bitrateBps(*previousBytes, *audio->bytesReceived, 1.0);
                (void)bitrateBps(*previousBytes, *audio->bytesReceived, 1e-300);
            }
            previousBytes = audio->bytesReceived;
        }
        // Added before the calls below, so these see every length from a single sample upwards.
        metrics.bytesSentSamples.push_back(detailed.bytesSent);
        metrics.bytesReceivedSamples.push_back(detailed.bytesReceived);
        (void)metrics.avgBitrateBps(QDateTime::fromSecsSinceEpoch(1001, Qt::UTC));
        (void)metrics.summary(QDateTime::fromSecsSinceEpoch(1001, Qt::UTC));
    }
    return 0;
}
