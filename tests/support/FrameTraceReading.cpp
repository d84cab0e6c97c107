/*
 * Turns the text printed by two processes into records and finds the way one frame took through
 * them. The parsers pick tagged lines out of mixed output and drop those they cannot read. Join
 * learns one time stamp shift for each side when built; firstAfter() then matches by pts within a
 * side and by RTP time stamp and ssrc between the sides. Times of both sides are compared
 * directly, so both processes must read the same clock.
 */
#include "support/FrameTraceReading.h"

#include <QList>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace vornix::test::frametrace {

using media::frametrace::kFrameTag;
using media::frametrace::kInputTag;
using media::frametrace::kShareTag;
using media::frametrace::kStageCount;
using media::frametrace::stageName;

namespace {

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
    // The binary search below needs time order, which the order of the lines does not promise.
    std::stable_sort(froms.begin(), froms.end(), [](const Record* x, const Record* y) { return x->at < y->at; });
    std::map<std::int64_t, int> counts;
    for (const Record& r : records) {
        if (r.stage != to || !r.pts) {
            continue;
        }
        auto it = std::lower_bound(froms.begin(), froms.end(), r.at - kWindowNs,
                                   [](const Record* x, std::int64_t at) { return x->at < at; });
        for (; it != froms.end() && (*it)->at <= r.at; ++it) {
            // Wrong pairs spread over many differences while the true one repeats. With captures
            // at pts 0, 33, 66, each sent before the next at 100, 133, 166, the difference 100 is
            // counted three times, 133 twice and 166 once.
            ++counts[*r.pts - *(*it)->pts];
        }
    }
    std::int64_t best = 0;
    int bestCount = 0;
    for (const auto& [shift, count] : counts) {
        // Size is compared without sign. Between -5 and 5 with equal counts, -5 stays, since the
        // map gives it first and the comparison is strict.
        if (count > bestCount || (count == bestCount && std::llabs(shift) < std::llabs(best))) {
            best = shift;
            bestCount = count;
        }
    }
    return best;
}

// Looks at all records because they may not be in time order; of equal times the first in the
// vector wins. The result points into `records`, which must not change while it is used.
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

// If a key occurs twice, the first value is returned.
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
        // The tag may stand anywhere in the line, so a log prefix does no harm. N counts the
        // literal's closing zero, hence the minus one. The words are views into `output` and must
        // not outlive it.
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
        // The time must be the second word, so that the loop can treat index 1 as the time and
        // later ones as named values.
        if (words.size() < 2 || !words[1].startsWith(u"at=")) {
            return;
        }
        InputMark mark{words[0].toString(), 0, {}};
        bool good = true;
        // One bad word drops the whole mark. For example, "press at=12 x=-3" gives step "press",
        // time 12 and the value x = -3: only the time may not be negative.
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
    forEachTagged(output, kShareTag, [&](const QList<QStringView>& words) {
        // Exactly two words, unlike input marks: a further word makes the line malformed.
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

std::optional<Record> parseLine(QStringView line)
{
    const qsizetype tag = line.indexOf(QLatin1String(kFrameTag));
    if (tag < 0) {
        return std::nullopt;
    }
    const QList<QStringView> words =
        line.mid(tag + qsizetype(sizeof kFrameTag) - 1).trimmed().split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return std::nullopt;
    }
    Record record;
    int stage = 0;
    // Finds the stage by trying each number from 0, so the stages must be numbered without gaps
    // below kStageCount.
    while (stage < kStageCount && words.front() != QLatin1String(stageName(Stage(stage)))) {
        ++stage;
    }
    if (stage == kStageCount) {
        return std::nullopt;
    }
    record.stage = Stage(stage);
    bool hasAt = false;
    for (qsizetype i = 1; i < words.size(); ++i) {
        const qsizetype eq = words[i].indexOf(u'=');
        // A word without "=" or with nothing before it spoils the whole line, even though unknown
        // keys are accepted.
        if (eq <= 0) {
            return std::nullopt;
        }
        const QStringView key = words[i].left(eq);
        const QStringView value = words[i].mid(eq + 1);
        bool ok = false;
        // emplace() runs only for the pts key, so a pts of 0 stays distinct from a missing one.
        if (key == u"at" || key == u"pts") {
            const qlonglong v = value.toLongLong(&ok);
            if (!ok || v < 0) {
                return std::nullopt;
            }
            (key == u"at" ? record.at : record.pts.emplace()) = v;
            hasAt = hasAt || key == u"at";
        } else if (key == u"rtp" || key == u"ssrc") {
            // toUInt() refuses negative numbers and those above 4294967295, so nothing is cut off
            // in the cast.
            const uint v = value.toUInt(&ok);
            if (!ok) {
                return std::nullopt;
            }
            (key == u"rtp" ? record.rtp : record.ssrc) = std::uint32_t(v);
        }
        // Other keys: a later writer's additions, passed over.
    }
    // Without this check the record would keep time 0 and pass for the earliest one.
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

// The shifts are learned from the members, not the moved-from parameters. This relies on the
// vectors being declared before the shifts in the class.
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
    // Tries the captures oldest first and stops at the first with a matching sent record.
    for (const Record* c : captured) {
        const std::int64_t pts = *c->pts + m_hostShift;
        // An empty pts never equals a value, so such records drop out. Both RTP fields are
        // required because the viewer's record is found by them.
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
        // Nothing went out: the oldest capture is still reported, which tells a frame lost before
        // sending from no capture at all.
        if (!captured.empty()) {
            path.captured = captured.front()->at;
        }
        return path;
    }
    const Record* received = firstWhere(m_viewer, [&](const Record& r) {
        return r.stage == Stage::received && r.rtp == sent->rtp && r.ssrc == sent->ssrc && r.at >= sent->at;
    });
    // Without a pts the decoded picture cannot be looked up, so the path ends at the sent stage.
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
    // Drawn records carry the decoded pts, with no further shift. If 200 was decoded but the first
    // draw after it shows 233, that draw counts.
    const Record* drawn = firstWhere(m_viewer, [&](const Record& r) {
        return r.stage == Stage::drawn && r.pts && *r.pts >= pts && r.at >= decoded->at;
    });
    if (drawn) {
        path.drawn = drawn->at;
    }
    return path;
}

} // namespace vornix::test::frametrace
