/*
 * Converts the figures of one phase to JSON and back through a single visitor, phaseFields, which
 * hands each key and member to a callback. toJson writes with it and fromJsonOrThrow reads with
 * it, so a new member needs one line there to work in both directions.
 */
#include "VornixCore/events/PhaseMetrics.h"

namespace vornix::events {

using json::Json;

namespace {

// One list of the members, used by both directions.
template <class Self, class F>
void phaseFields(Self& m, F&& f)
{
    // Self is deduced const when writing and non-const when reading. Since reading requires every
    // key, renaming or adding one makes JSON saved earlier fail to decode.
    f("name", m.name);
    f("fpsAvg", m.fpsAvg);
    f("fpsMin", m.fpsMin);
    f("fpsP5", m.fpsP5);
    f("screenRTTavgMs", m.screenRTTavgMs);
    f("screenRTTmaxMs", m.screenRTTmaxMs);
    f("jbufAvgMs", m.jbufAvgMs);
    f("jbufMaxMs", m.jbufMaxMs);
    f("dropCount", m.dropCount);
    f("freezeCount", m.freezeCount);
    f("freezeDurationS", m.freezeDurationS);
    f("bitrateAvgBps", m.bitrateAvgBps);
    f("bppAvg", m.bppAvg);
    f("encodeAvgMs", m.encodeAvgMs);
    f("decodeAvgMs", m.decodeAvgMs);
}

} // namespace

Json PhaseMetrics::toJson() const
{
    Json out = Json::object();
    phaseFields(*this, [&](const char* key, const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // decay strips the const reference so the type test can match; only doubles can be
        // non-finite.
        if constexpr (std::is_same_v<T, double>) {
            out[key] = json::finiteNumber(v, key);
        } else {
            out[key] = v;
        }
    });
    return out;
}

PhaseMetrics PhaseMetrics::fromJsonOrThrow(const Json& value)
{
    const json::ObjectReader r(value, std::string());
    PhaseMetrics m;
    phaseFields(m, [&](const char* key, auto& v) { v = r.required<std::decay_t<decltype(v)>>(key); });
    return m;
}

} // namespace vornix::events
