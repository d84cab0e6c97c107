/*
 * Lets the statistics code run in tests without a live peer connection. A test sets the plain
 * fields, which the getters hand back unchanged, and afterwards reads the counters and lists that
 * the notification methods fill. A request for statistics takes one of three routes, tried in
 * order: the test's own reporter, a queue of held completions, or an immediate answer from the
 * canned report. The recording sink and the recording send branch do the same for session events
 * and for encodings, and the host hands them out through its getters.
 */
#pragma once
// A peer-connection client reduced to what the poll and the adaptation need: canned or real reports,
// plain fields, and a record of every report to the session controller and every session event.
#include "VornixCore/media/stats/PeerStatsHost.h"
#include "VornixCore/media/stats/SendBranchControl.h"

#include <deque>
#include <vector>

namespace vornix::media::test {

// Keeps logged events in the order they came. Opening a session leaves no trace, so a test sees
// only what went through log. Nothing here locks, so logging and reading belong on one thread.
class RecordingSink final : public events::SessionEventSink {
public:
    void beginSession(const QString&, const QString&, const QString&, const std::optional<QString>&,
                      const std::optional<QString>&, const std::optional<QString>&) override
    {
    }
    void log(events::SessionEventKind event) override { events.push_back(std::move(event)); }

    // Picks the events that hold a K and returns copies of them in log order. The result is empty
    // when there was none, so check that before calling back() on it.
    template <class K>
    std::vector<K> all() const
    {
        std::vector<K> out;
        for (const auto& e : events) {
            if (const K* k = e.get<K>()) {
                out.push_back(*k);
            }
        }
        return out;
    }

    std::vector<events::SessionEventKind> events;
};

// Remembers the encoding it was given; reads it back as set.
class RecordingSendBranch final : public SendBranchControl {
public:
    void setEncoding(const ScreenEncoding& e) override
    {
        current = e;
        ++writes;
    }
    ScreenEncoding encoding() const override { return current; }
    void setMaxFramerate(int fps) override { current.maxFramerate = fps; }

    ScreenEncoding current;
    // Counts whole encodings only: setMaxFramerate changes one field of current and leaves this
    // number alone.
    int writes = 0;
};

// Every role in one object, of plain fields; it stands for its roles where a PeerStatsHost is taken.
class FakePeerStatsHost : public StatsSource,
                          public ScreenLine,
                          public PathState,
                          public ConnectionTimeline,
                          public EncodingChoices,
                          public QualityReports {
public:
    // In the initialisers, mode and width name the parameters, not the fields. That matters
    // because engine is declared first and so is built before either field has a value. Writing to
    // the fields later changes what the getters return but does not reach the engine.
    explicit FakePeerStatsHost(stats::VideoQualityMode mode = stats::VideoQualityMode::sharp, int width = 1920)
        : engine(mode, width)
        , mode(mode)
        , width(width)
    {
    }

    operator PeerStatsHost() { return PeerStatsHost{*this, *this, *this, *this, *this, *this}; }

    // Reports: the next canned report is answered at once; with `holdReports` the completions wait
    // in `pending` until the test releases them.
    std::uint64_t connectionGeneration() const override { return generation; }
    // The canned route calls done before this method returns, so callers must cope with an answer
    // inside their own request. It passes a copy of nextReport, which therefore serves again next
    // time, and then moves the time on by one second: the first answer carries 1000 ms, the second
    // 2000 ms. The reporter and the held route leave reportTimeMs untouched.
    void requestStats(std::function<void(stats::StatReport, double)> done) override
    {
        ++requests;
        if (reporter) {
            reporter(std::move(done));
            return;
        }
        if (holdReports) {
            pending.push_back(std::move(done));
            return;
        }
        done(nextReport, reportTimeMs);
        reportTimeMs += 1000;
    }
    std::optional<QString> screenMid() const override { return mid; }
    bool isRelayed() const override { return relayed; }
    bool isInMotionMode() const override { return inMotion; }
    stats::VideoQualityMode qualityMode() const override { return mode; }
    stats::PreferredCodec preferredCodec() const override { return codec; }
    bool autoCodecSwitching() const override { return autoCodec; }
    int sourceWidth() const override { return width; }
    int sourceHeight() const override { return height; }
    std::optional<stats::PathSnapshot> currentPath() const override { return path; }
    stats::AdaptiveQualityEngine& qualityEngine() override { return engine; }
    stats::SessionMetrics& metrics() override { return sessionMetrics; }
    std::shared_ptr<events::SessionEventSink> eventSink() const override { return sink; }
    SendBranchControl* screenSender() override { return sender; }
    std::optional<QDateTime> setupStartedAt() const override { return setupAt; }
    std::optional<QDateTime> iceConnectedAt() const override { return iceAt; }
    std::optional<QDateTime> firstFrameAt() const override { return frameAt; }
    QMap<QString, int> candidateTypeCounts() const override { return candidates; }

    void checkCandidatePair(const stats::StatReport&, bool verbose) override
    {
        ++candidateChecks;
        lastVerbose = verbose;
    }
    // The new codec takes effect at once, so the next preferredCodec call returns it. A request
    // for the codec already in use is recorded too, which lets a test notice repeats.
    void setPreferredCodec(stats::PreferredCodec c) override
    {
        codec = c;
        codecRequests.push_back(c);
    }
    void didReduceQuality() override { ++reduceQualityCalls; }
    void didRequestCaptureFpsChange(int fps) override { captureFps.push_back(fps); }
    void didRequestICERestart() override { ++iceRestartRequests; }
    void didDetectPoorConnection() override { ++poorConnectionCalls; }

    stats::AdaptiveQualityEngine engine;
    stats::SessionMetrics sessionMetrics;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Not owned, and null until a test points it at a branch, which must then outlive its use
    // here.
    SendBranchControl* sender = nullptr;
    std::uint64_t generation = 1;
    stats::StatReport nextReport;
    double reportTimeMs = 1000;
    bool holdReports = false;
    // Held completions in request order. The test that releases one chooses the report and the
    // time it gets.
    std::deque<std::function<void(stats::StatReport, double)>> pending;
    std::function<void(std::function<void(stats::StatReport, double)>)> reporter;
    std::optional<QString> mid = QStringLiteral("1");
    bool relayed = false;
    bool inMotion = false;
    stats::VideoQualityMode mode;
    stats::PreferredCodec codec = stats::PreferredCodec::vp9;
    bool autoCodec = false;
    int width;
    int height = 1080;
    std::optional<stats::PathSnapshot> path;
    std::optional<QDateTime> setupAt;
    std::optional<QDateTime> iceAt;
    std::optional<QDateTime> frameAt;
    QMap<QString, int> candidates;

    int requests = 0;
    int candidateChecks = 0;
    // Starts true, so it reads false only after a check that was asked to be quiet.
    bool lastVerbose = true;
    std::vector<stats::PreferredCodec> codecRequests;
    int reduceQualityCalls = 0;
    std::vector<int> captureFps;
    int iceRestartRequests = 0;
    int poorConnectionCalls = 0;
};

} // namespace vornix::media::test
