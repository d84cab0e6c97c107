#include "VornixCore/media/stats/FrameTrace.h"

#include "Platform/Clock.h"
#include "Platform/Log.h"
#include "VornixCore/media/gst/GstSupport.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace vornix::media::frametrace {

namespace {

const std::array<const char*, 5> kStageNames{"captured", "sent", "received", "decoded", "drawn"};
constexpr char kTag[] = "[FrameTrace] ";
constexpr char kMarkTag[] = "[ShareTrace] ";
constexpr char kInputTag[] = "[InputTrace] ";

const char* stageName(Stage stage)
{
    return kStageNames[std::size_t(stage)];
}

void print(Stage stage, std::optional<std::int64_t> pts, std::optional<std::uint32_t> rtp = std::nullopt,
           std::uint32_t ssrc = 0)
{
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        platform::Clock::system().monotonicNow().time_since_epoch())
                        .count();
    char line[160];
    int n = std::snprintf(line, sizeof line, "%s%s at=%lld", kTag, stageName(stage), static_cast<long long>(at));
    if (pts && *pts >= 0) {
        n += std::snprintf(line + n, sizeof line - std::size_t(n), " pts=%lld", static_cast<long long>(*pts));
    }
    if (rtp) {
        n += std::snprintf(line + n, sizeof line - std::size_t(n), " rtp=%u ssrc=%u", unsigned(*rtp), unsigned(ssrc));
    }
    platform::Log::print(QString::fromLatin1(line, std::min<int>(n, int(sizeof line) - 1)));
}

std::optional<std::int64_t> ptsOf(GstBuffer* buffer)
{
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) {
        return std::nullopt;
    }
    return std::int64_t(GST_BUFFER_PTS(buffer));
}

GstPadProbeReturn onFrame(GstPad*, GstPadProbeInfo* info, gpointer stage)
{
    print(Stage(GPOINTER_TO_INT(stage)), ptsOf(GST_PAD_PROBE_INFO_BUFFER(info)));
    return GST_PAD_PROBE_OK;
}

void notePacket(Stage stage, GstBuffer* buffer)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!buffer || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        return;
    }
    const bool last = gst_rtp_buffer_get_marker(&rtp);
    const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    const std::uint32_t ssrc = gst_rtp_buffer_get_ssrc(&rtp);
    gst_rtp_buffer_unmap(&rtp);
    if (last) {
        print(stage, ptsOf(buffer), timestamp, ssrc);
    }
}

GstPadProbeReturn onPacket(GstPad*, GstPadProbeInfo* info, gpointer stage)
{
    const Stage s = Stage(GPOINTER_TO_INT(stage));
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        notePacket(s, GST_PAD_PROBE_INFO_BUFFER(info));
    } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info)) {
        const guint count = gst_buffer_list_length(list);
        for (guint i = 0; i < count; ++i) {
            notePacket(s, gst_buffer_list_get(list, i));
        }
    }
    return GST_PAD_PROBE_OK;
}

void watch(GstElement* element, const char* padName, Stage stage, GstPadProbeType type, GstPadProbeCallback probe)
{
    if (!enabled() || !element) {
        return;
    }
    gst::ObjectPtr<GstPad> pad(gst_element_get_static_pad(element, padName));
    if (pad) {
        gst_pad_add_probe(pad.get(), type, probe, GINT_TO_POINTER(int(stage)), nullptr);
    }
}

// The most frequent difference between a `to` record's time stamp and those of the `from` records
// up to a second before it; 0 without any pair. Ties go to the smaller difference.
std::int64_t learnShift(const std::vector<Record>& records, Stage from, Stage to)
{
    constexpr std::int64_t kWindowNs = 1'000'000'000;
    std::vector<const Record*> froms;
    for (const Record& r : records) {
        if (r.stage == from && r.pts) {
            froms.push_back(&r);
        }
    }
    std::stable_sort(froms.begin(), froms.end(), [](const Record* x, const Record* y) { return x->at < y->at; });
    std::map<std::int64_t, int> counts;
    for (const Record& r : records) {
        if (r.stage != to || !r.pts) {
            continue;
        }
        auto it = std::lower_bound(froms.begin(), froms.end(), r.at - kWindowNs,
                                   [](const Record* x, std::int64_t at) { return x->at < at; });
        for (; it != froms.end() && (*it)->at <= r.at; ++it) {
            ++counts[*r.pts - *(*it)->pts];
        }
    }
    std::int64_t best = 0;
    int bestCount = 0;
    for (const auto& [shift, count] : counts) {
        if (count > bestCount || (count == bestCount && std::llabs(shift) < std::llabs(best))) {
            best = shift;
            bestCount = count;
        }
    }
    return best;
}

const Record* firstWhere(const std::vector<Record>& records, auto&& matches)
{
    const Record* found = nullptr;
    for (const Record& r : records) {
        if (matches(r) && (!found || r.at < found->at)) {
            found = &r;
        }
    }
    return found;
}

} // namespace

bool enabled()
{
    static const bool on = qEnvironmentVariable("VORNIX_FRAME_TRACE") == QLatin1String("1");
    return on;
}

void note(Stage stage, std::int64_t pts)
{
    print(stage, pts);
}

void mark(const char* step)
{
    if (!enabled()) {
        return;
    }
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        platform::Clock::system().monotonicNow().time_since_epoch())
                        .count();
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s%s at=%lld", kMarkTag, step, static_cast<long long>(at));
    platform::Log::print(QString::fromLatin1(line, std::clamp<int>(n, 0, int(sizeof line) - 1)));
}

void inputMark(const char* step, std::initializer_list<std::pair<const char*, std::int64_t>> values)
{
    if (!enabled()) {
        return;
    }
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         platform::Clock::system().monotonicNow().time_since_epoch())
                         .count();
    std::int64_t at = now;
    for (const auto& [key, value] : values) {
        if (std::strcmp(key, "at") == 0) {
            at = value;
        }
    }
    char line[256];
    int n = std::snprintf(line, sizeof line, "%s%s at=%lld", kInputTag, step, static_cast<long long>(at));
    for (const auto& [key, value] : values) {
        if (std::strcmp(key, "at") != 0 && n > 0 && n < int(sizeof line)) {
            n += std::snprintf(line + n, sizeof line - std::size_t(n), " %s=%lld", key, static_cast<long long>(value));
        }
    }
    platform::Log::print(QString::fromLatin1(line, std::clamp<int>(n, 0, int(sizeof line) - 1)));
}

std::optional<std::int64_t> InputMark::value(QStringView key) const
{
    for (const auto& [k, v] : values) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

namespace {

// The words after `tag` of each line of `output` that carries it.
template <std::size_t N, typename Take>
void forEachTagged(QStringView output, const char (&tag)[N], Take take)
{
    for (const QStringView line : output.split(u'\n')) {
        if (const qsizetype at = line.indexOf(QLatin1String(tag)); at >= 0) {
            take(line.mid(at + qsizetype(N) - 1).trimmed().split(u' ', Qt::SkipEmptyParts));
        }
    }
}

} // namespace

std::vector<InputMark> parseInputMarks(QStringView output)
{
    std::vector<InputMark> marks;
    forEachTagged(output, kInputTag, [&](const QList<QStringView>& words) {
        if (words.size() < 2 || !words[1].startsWith(u"at=")) {
            return;
        }
        InputMark mark{words[0].toString(), 0, {}};
        bool good = true;
        for (qsizetype i = 1; i < words.size() && good; ++i) {
            const qsizetype eq = words[i].indexOf(u'=');
            bool ok = false;
            const qlonglong v = eq > 0 ? words[i].mid(eq + 1).toLongLong(&ok) : 0;
            good = ok;
            if (!ok) {
                break;
            }
            if (i == 1) {
                good = v >= 0;
                mark.at = v;
            } else {
                mark.values.emplace_back(words[i].left(eq).toString(), v);
            }
        }
        if (good) {
            marks.push_back(std::move(mark));
        }
    });
    return marks;
}

std::vector<Mark> parseMarks(QStringView output)
{
    std::vector<Mark> marks;
    forEachTagged(output, kMarkTag, [&](const QList<QStringView>& words) {
        if (words.size() != 2 || !words[1].startsWith(u"at=")) {
            return;
        }
        bool ok = false;
        const qlonglong at = words[1].mid(3).toLongLong(&ok);
        if (ok && at >= 0) {
            marks.push_back({words[0].toString(), at});
        }
    });
    return marks;
}

void watchFrames(GstElement* element, const char* padName, Stage stage)
{
    watch(element, padName, stage, GST_PAD_PROBE_TYPE_BUFFER, onFrame);
}

void watchPackets(GstElement* element, const char* padName, Stage stage)
{
    watch(element, padName, stage, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
          onPacket);
}

std::optional<Record> parseLine(QStringView line)
{
    const qsizetype tag = line.indexOf(QLatin1String(kTag));
    if (tag < 0) {
        return std::nullopt;
    }
    const QList<QStringView> words =
        line.mid(tag + qsizetype(sizeof kTag) - 1).trimmed().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return std::nullopt;
    }
    Record record;
    const auto stage = std::find_if(kStageNames.begin(), kStageNames.end(),
                                    [&](const char* name) { return words.front() == QLatin1String(name); });
    if (stage == kStageNames.end()) {
        return std::nullopt;
    }
    record.stage = Stage(stage - kStageNames.begin());
    bool hasAt = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf(u'=');
        if (eq <= 0) {
            return std::nullopt;
        }
        const QStringView key = words[i].left(eq);
        const QStringView value = words[i].mid(eq + 1);
        bool ok = false;
        if (key == u"at" || key == u"pts") {
            const qlonglong v = value.toLongLong(&ok);
            if (!ok || v < 0) {
                return std::nullopt;
            }
            (key == u"at" ? record.at : record.pts.emplace()) = v;
            hasAt = hasAt || key == u"at";
        } else if (key == u"rtp" || key == u"ssrc") {
            const uint v = value.toUInt(&ok);
            if (!ok) {
                return std::nullopt;
            }
            (key == u"rtp" ? record.rtp : record.ssrc) = std::uint32_t(v);
        }
        // Other keys: a later writer's additions, passed over.
    }
    if (!hasAt) {
        return std::nullopt;
    }
    return record;
}

std::vector<Record> parseOutput(QStringView output)
{
    std::vector<Record> records;
    for (const QStringView line : output.split(u'\n')) {
        if (auto r = parseLine(line)) {
            records.push_back(*r);
        }
    }
    return records;
}

Join::Join(std::vector<Record> host, std::vector<Record> viewer)
    : m_host(std::move(host))
    , m_viewer(std::move(viewer))
    , m_hostShift(learnShift(m_host, Stage::captured, Stage::sent))
    , m_viewerShift(learnShift(m_viewer, Stage::received, Stage::decoded))
{
}

FramePath Join::firstAfter(std::int64_t changedAt) const
{
    FramePath path;
    std::vector<const Record*> captured;
    for (const Record& r : m_host) {
        if (r.stage == Stage::captured && r.at >= changedAt && r.pts) {
            captured.push_back(&r);
        }
    }
    std::stable_sort(captured.begin(), captured.end(), [](const Record* x, const Record* y) { return x->at < y->at; });
    const Record* sent = nullptr;
    for (const Record* c : captured) {
        const std::int64_t pts = *c->pts + m_hostShift;
        sent = firstWhere(m_host, [&](const Record& r) {
            return r.stage == Stage::sent && r.pts == pts && r.rtp && r.ssrc && r.at >= c->at;
        });
        if (sent) {
            path.captured = c->at;
            path.sent = sent->at;
            break;
        }
    }
    if (!sent) {
        if (!captured.empty()) {
            path.captured = captured.front()->at;
        }
        return path;
    }
    const Record* received = firstWhere(m_viewer, [&](const Record& r) {
        return r.stage == Stage::received && r.rtp == sent->rtp && r.ssrc == sent->ssrc && r.at >= sent->at;
    });
    if (!received || !received->pts) {
        return path;
    }
    path.received = received->at;
    const std::int64_t pts = *received->pts + m_viewerShift;
    const Record* decoded = firstWhere(
        m_viewer, [&](const Record& r) { return r.stage == Stage::decoded && r.pts == pts && r.at >= received->at; });
    if (!decoded) {
        return path;
    }
    path.decoded = decoded->at;
    const Record* drawn = firstWhere(m_viewer, [&](const Record& r) {
        return r.stage == Stage::drawn && r.pts && *r.pts >= pts && r.at >= decoded->at;
    });
    if (drawn) {
        path.drawn = drawn->at;
    }
    return path;
}

} // namespace vornix::media::frametrace
