// The call road's speed as people feel it, between two real app processes (each on a private X
// server, against the development service in this process): sign-in to contacts shown, call placed
// to connected, share started to first frame in the viewer, and the remote-control loop (B's click
// on A's window in B's view, A's window changes colour, B's view shows the new colour). Prints the
// median and 95th percentile of each over the samples, and the control loop split into its stages
// from the apps' frame trace (VORNIX_FRAME_TRACE, docs/FRAME_TRACE.md): for each sample, the first
// frame A captured after its window changed, followed through encoding, the connection, B's decoder
// and B's view. The apps and the benchmark read the same monotonic clock.
//
// B's click to A's window is split too, from the apps' input trace (the same switch): the click
// posted to B's display server, that server's time of the press, the press in B's view, handed to
// the control channel, on A's channel thread, injected into A's server, seen at A's window; and
// B's video draws beside it (how long each held B's main thread, and what else that thread did
// between two).
//
// `FirstShares` compares the call's first share with a later one, a call per sample.
//
// `--wayland` runs the Wayland figures alone: A on a GNOME Wayland desktop of the bench's own (the
// test bed, tests/support/WaylandDesktop.h), B on Xvfb. `WaylandFirstShares`: each sample a new call
// whose first share of the whole screen is timed from A's answer to the share sheet to B's viewer
// fitted to the first picture; the desktop's dialog is answered once beforehand with its grant
// kept, so no sample waits for a dialog, as a person's second share does not. `WaylandControlLoop`:
// the control loop as above, over a Wayland-native window of A's desktop.
//
//   build/bench/bench_CallRoadBench [samples] [--control-only] [--moving] [--wayland]     (default 50)
#include "AppBenchEnvironment.h"
#include "MachineLoad.h"
#include "e2e/E2EFixture.h"
#include "e2e/WaylandHostFixture.h"

#include "Platform/Clock.h"
#include "Platform/InputInjector.h"
#include "support/FrameTraceReading.h"
#include "support/X11InputProbe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>
#include <sys/stat.h>

namespace vornix::test {
namespace {

int g_samples = 50;
// Only the control loop (one call, one share): `--control-only` after the sample count.
bool g_controlOnly = false;
// A second window on A's screen changes colour 30 times a second through the loop, as a playing
// video would, so B's view draws all the time beside the clicks: `--moving`.
bool g_moving = false;

std::int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               platform::Clock::system().monotonicNow().time_since_epoch())
        .count();
}

// The app's line once the contact list it fetched from the service is taken.
const QString kFriendsFetched = QStringLiteral("[Session] API returned ");

struct Figures {
    const char* name;
    const char* target;
    std::vector<double> ms;
};

void print(const Figures& f)
{
    if (f.ms.empty()) {
        std::printf("%-34s no samples\n", f.name);
        return;
    }
    std::vector<double> v = f.ms;
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    std::printf("%-34s n=%-3zu median %7.1f ms   p95 %7.1f ms   min %7.1f   max %7.1f   (target %s)   load %s\n",
                f.name, v.size(), at(0.5), at(0.95), v.front(), v.back(), f.target,
                vornix::bench::loadAverage().constData());
}

// The control loop's pictures split along the apps' frame trace: for each sample, the first frame
// after the change in A's window, captured, sent, received, decoded and drawn, then seen on B's
// screen. Prints each sample's stages, each stage's figures and how many samples every stage saw.
struct FrameStages {
    // On the Wayland desktop the lines start with "Wayland:", as its other figures do.
    explicit FrameStages(bool wayland)
        : toCaptured{wayland ? "Wayland:     A's window to captured" : "    A's window to captured", "-", {}}
        , toSent{wayland ? "Wayland:     captured to sent" : "    captured to sent", "-", {}}
        , toReceived{wayland ? "Wayland:     sent to received" : "    sent to received", "-", {}}
        , toDecoded{wayland ? "Wayland:     received to decoded" : "    received to decoded", "-", {}}
        , toDrawn{wayland ? "Wayland:     decoded to drawn" : "    decoded to drawn", "-", {}}
        , toSeen{wayland ? "Wayland:     drawn to B's screen" : "    drawn to B's screen", "-", {}}
    {
    }

    void split(PanelApp& a, PanelApp& b, std::int64_t loopStart, const std::vector<std::int64_t>& changedAt,
               const std::vector<std::int64_t>& seenAt)
    {
        const auto traced = [loopStart](PanelApp& app) {
            std::vector<test::frametrace::Record> records = test::frametrace::parseOutput(app.output());
            std::erase_if(records, [loopStart](const auto& r) { return r.at < loopStart; });
            return records;
        };
        const test::frametrace::Join join(traced(a), traced(b));
        const auto stage = [](Figures& f, const std::optional<std::int64_t>& from,
                              const std::optional<std::int64_t>& to) {
            if (from && to)
                f.ms.push_back(double(*to - *from) / 1e6);
        };
        int whole = 0;
        for (size_t i = 0; i < changedAt.size(); ++i) {
            const test::frametrace::FramePath path = join.firstAfter(changedAt[i]);
            const std::int64_t seen = seenAt.at(i); // one per sample, as the change times
            stage(toCaptured, changedAt[i], path.captured);
            stage(toSent, path.captured, path.sent);
            stage(toReceived, path.sent, path.received);
            stage(toDecoded, path.received, path.decoded);
            stage(toDrawn, path.decoded, path.drawn);
            stage(toSeen, path.drawn, seen);
            whole += path.drawn ? 1 : 0;
            const auto since = [&](const std::optional<std::int64_t>& t) {
                return t ? double(*t - changedAt[i]) / 1e6 : -1.0;
            };
            std::fprintf(stderr,
                         "control sample %zu stages (ms): captured %+.1f sent %+.1f received %+.1f decoded %+.1f "
                         "drawn %+.1f seen %+.1f\n",
                         i, since(path.captured), since(path.sent), since(path.received), since(path.decoded),
                         since(path.drawn), since(seen));
        }
        for (const Figures* f : {&toCaptured, &toSent, &toReceived, &toDecoded, &toDrawn, &toSeen})
            print(*f);
        std::printf("  (traced through every stage: %d of %zu samples; time-stamp shifts: encoder %lld ns, decoder "
                    "%lld ns)\n",
                    whole, changedAt.size(), static_cast<long long>(join.hostShift()),
                    static_cast<long long>(join.viewerShift()));
    }

    Figures toCaptured, toSent, toReceived, toDecoded, toDrawn, toSeen;
};

// The share's first picture by stage: for each share, the milliseconds from the click on A's share
// button to each step of the start that A and B mark ([ShareTrace] lines), then the first frame's
// path (captured, sent, received, decoded, drawn) and B's viewer fitted to it. A stage a sample
// did not see before the next share's click is left out of that sample.
void printShareStages(const QString& hostOutput, const QString& viewerOutput,
                      const std::vector<std::int64_t>& clickedAt, const std::vector<std::int64_t>& shownAt)
{
    const auto hostMarks = test::frametrace::parseMarks(hostOutput);
    const auto viewerMarks = test::frametrace::parseMarks(viewerOutput);
    const test::frametrace::Join join(test::frametrace::parseOutput(hostOutput),
                                      test::frametrace::parseOutput(viewerOutput));
    std::vector<QString> order;
    std::map<QString, std::vector<double>> since;
    for (size_t i = 0; i < clickedAt.size(); ++i) {
        const std::int64_t from = clickedAt[i];
        const std::int64_t until =
            i + 1 < clickedAt.size() ? clickedAt[i + 1] : std::numeric_limits<std::int64_t>::max();
        std::map<QString, std::int64_t> first;
        const auto see = [&](const QString& step, std::optional<std::int64_t> at) {
            if (at && *at >= from && *at < until && !first.contains(step))
                first[step] = *at;
        };
        for (const auto& m : hostMarks)
            see(QStringLiteral("A ") + m.step, m.at);
        for (const auto& m : viewerMarks)
            see(QStringLiteral("B ") + m.step, m.at);
        const test::frametrace::FramePath path = join.firstAfter(from);
        see(QStringLiteral("A first frame captured"), path.captured);
        see(QStringLiteral("A first frame sent"), path.sent);
        see(QStringLiteral("B first frame received"), path.received);
        see(QStringLiteral("B first frame decoded"), path.decoded);
        see(QStringLiteral("B first frame drawn"), path.drawn);
        see(QStringLiteral("B viewer fitted (log line seen)"),
            i < shownAt.size() ? std::optional(shownAt[i]) : std::nullopt);
        for (const auto& [step, at] : first) {
            if (!since.contains(step))
                order.push_back(step);
            since[step].push_back(double(at - from) / 1e6);
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::sort(order.begin(), order.end(),
              [&](const QString& x, const QString& y) { return median(since[x]) < median(since[y]); });
    std::printf("share's first picture by stage (ms since the click on A's share button; load %s):\n",
                vornix::bench::loadAverage().constData());
    for (const QString& step : order) {
        std::vector<double> v = since[step];
        std::sort(v.begin(), v.end());
        std::printf("  %-36s n=%-3zu median %7.1f   p95 %7.1f   max %7.1f\n", qPrintable(step), v.size(),
                    v[v.size() / 2], v[std::min(v.size() - 1, size_t(0.95 * double(v.size() - 1) + 0.5))], v.back());
    }
}

// B's click to A's window by stage, from both apps' input trace: for each sample, the first of
// each step after the click was posted. B's display server stamps the press in whole
// milliseconds of the same monotonic clock (truncated to 32 bits), so the two stages around it
// are good to a millisecond. B's draws: how long each held the main thread, what else that thread
// did between two, and how much of each press's wait for the view was spent in a draw.
void printInputStages(const QString& hostOutput, const QString& viewerOutput, const std::vector<std::int64_t>& postedAt,
                      const std::vector<std::int64_t>& arrivedAt, std::int64_t loopStart, std::int64_t loopEnd)
{
    const auto hostMarks = test::frametrace::parseInputMarks(hostOutput);
    const auto viewerMarks = test::frametrace::parseInputMarks(viewerOutput);
    Figures toServer{"    posted to B's server's stamp", "-", {}};
    Figures toView{"    B's server to B's view", "-", {}};
    Figures inDraw{"      of which B was drawing", "-", {}};
    Figures toSent{"    B's view to control channel", "-", {}};
    Figures toHost{"    channel to A's channel thread", "-", {}};
    Figures toInjected{"    A's channel to injected", "-", {}};
    Figures toWindow{"    injected to A's window", "-", {}};
    std::vector<std::pair<std::int64_t, std::int64_t>> draws; // start, end
    Figures drawTook{"B's video draw (main thread)", "-", {}};
    Figures drawCpu{"  of which on a processor", "-", {}};
    Figures drawQueued{"  of which waiting for a processor", "-", {}};
    Figures drawAsleep{"  of which asleep (X server, locks)", "-", {}};
    Figures drawBetween{"B's main thread between draws (CPU)", "-", {}};
    for (const auto& m : viewerMarks) {
        if (m.step != QLatin1String("viewerDraw") || m.at < loopStart || m.at > loopEnd)
            continue;
        const auto took = m.value(u"took");
        if (took) {
            draws.emplace_back(m.at, m.at + *took);
            drawTook.ms.push_back(double(*took) / 1e6);
        }
        if (const auto between = m.value(u"between"); between && *between >= 0)
            drawBetween.ms.push_back(double(*between) / 1e6);
        const auto cpu = m.value(u"cpu");
        const auto queued = m.value(u"queued");
        if (took && cpu && queued && *queued >= 0) {
            drawCpu.ms.push_back(double(*cpu) / 1e6);
            drawQueued.ms.push_back(double(*queued) / 1e6);
            drawAsleep.ms.push_back(double(std::max<std::int64_t>(0, *took - *cpu - *queued)) / 1e6);
        }
    }
    const auto firstAfter = [](const std::vector<test::frametrace::InputMark>& marks, const char* step,
                               std::int64_t from, std::int64_t until) -> const test::frametrace::InputMark* {
        for (const auto& m : marks)
            if (m.step == QLatin1String(step) && m.at >= from && m.at < until)
                return &m;
        return nullptr;
    };
    for (size_t i = 0; i < postedAt.size(); ++i) {
        const std::int64_t from = postedAt[i];
        const std::int64_t until = i + 1 < postedAt.size() ? postedAt[i + 1] : loopEnd;
        const auto* view = firstAfter(viewerMarks, "viewerPress", from, until);
        const auto* sent = firstAfter(viewerMarks, "viewerPressSent", from, until);
        const auto* received = firstAfter(hostMarks, "hostPressReceived", from, until);
        const auto* injected = firstAfter(hostMarks, "hostPressInjected", from, until);
        if (view) {
            if (const auto server = view->value(u"server")) {
                // The server's milliseconds wrap at 2^32; the press is within a second of the post.
                const std::int64_t postedMs = from / 1'000'000;
                std::int64_t serverMs = (postedMs & ~std::int64_t(0xffffffff)) | (*server & 0xffffffff);
                if (serverMs < postedMs - (std::int64_t(1) << 31))
                    serverMs += std::int64_t(1) << 32;
                const std::int64_t serverNs = serverMs * 1'000'000;
                toServer.ms.push_back(double(serverNs - from) / 1e6);
                toView.ms.push_back(double(view->at - serverNs) / 1e6);
                std::int64_t drawing = 0;
                for (const auto& [start, end] : draws)
                    drawing += std::max<std::int64_t>(0, std::min(end, view->at) - std::max(start, serverNs));
                inDraw.ms.push_back(double(drawing) / 1e6);
            }
        }
        if (view && sent)
            toSent.ms.push_back(double(sent->at - view->at) / 1e6);
        if (sent && received)
            toHost.ms.push_back(double(received->at - sent->at) / 1e6);
        if (received && injected)
            toInjected.ms.push_back(double(injected->at - received->at) / 1e6);
        if (injected && i < arrivedAt.size())
            toWindow.ms.push_back(double(arrivedAt[i] - injected->at) / 1e6);
    }
    const double seconds = double(loopEnd - loopStart) / 1e9;
    std::printf("B's click to A's window by stage (input trace; load %s):\n", vornix::bench::loadAverage().constData());
    for (const Figures* f : {&toServer, &toView, &inDraw, &toSent, &toHost, &toInjected, &toWindow})
        print(*f);
    for (const Figures* f : {&drawTook, &drawCpu, &drawQueued, &drawAsleep, &drawBetween})
        print(*f);
    std::printf("  (B drew %zu times in %.1f s of the loop: %.1f a second)\n", draws.size(), seconds,
                seconds > 0 ? double(draws.size()) / seconds : 0.0);
}

class CallRoadBench : public E2EFixture {
protected:
    // Waits, spinning the event loop, for `text` to appear in the app's output more often than
    // `seen` times; the elapsed milliseconds of `clock` then, or a negative value on time-out.
    double lineAfter(PanelApp& app, const QString& text, qsizetype seen, const QElapsedTimer& clock,
                     int timeoutMs = 20000)
    {
        if (!waitUntil([&] { return app.output().count(text) > seen; }, timeoutMs))
            return -1;
        return double(clock.nsecsElapsed()) / 1e6;
    }

    // Both apps' output beside the figures, for a look at what the apps saw (frame rates, scale
    // levels, the encoder): build/test-output/bench/CallRoadBench/.
    void keepOutputs()
    {
        const QString dir = bench::keepAppOutputs(QStringLiteral("CallRoadBench"), {&a, &b});
        std::printf("(the apps' output: %s)\n", qPrintable(dir));
    }
};

TEST_F(CallRoadBench, Figures)
{
    Figures signIn{"sign-in to contacts shown", "-", {}};
    Figures connect{"call placed to connected", "<= 1000 ms", {}};
    Figures firstFrame{"share started to first frame", "<= 500 ms", {}};
    Figures control{"control loop (click to picture)", "median <= 50 ms", {}};
    Figures controlIn{"  of which: B's click to A's window", "-", {}};
    Figures controlOut{"  of which: A's change to B's view", "-", {}};
    FrameStages frames(false);

    // Both apps trace the shared screen's frames (the variable is read by each at its start).
    qputenv("VORNIX_FRAME_TRACE", "1");

    ASSERT_NO_FATAL_FAILURE(startSignedInPair());

    // Sign-in: A signs out and in again by code; from the code typed to B's row in A's panel. The
    // service's clock moves a minute per sample, so its limit on sign-in mails never holds one up.
    qint64 skipped = 0;
    server->store().setClock([&skipped] { return QDateTime::currentDateTimeUtc().addSecs(skipped); });
    for (int i = 0; i < (g_controlOnly ? 0 : g_samples); ++i) {
        skipped += 61;
        ASSERT_TRUE(a.click(QStringLiteral("logOutMenuItem"))) << everything();
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("welcomeBackContinueButton")); }, 20000))
            << everything();
        const size_t mails = mailTo(QStringLiteral("ada@vornix.test")).size();
        ASSERT_TRUE(waitUntil([&] { return mailTo(QStringLiteral("ada@vornix.test")).size() > mails; }, 10000));
        ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("codeInputField")); }, 20000)) << everything();
        const QString code = mailTo(QStringLiteral("ada@vornix.test")).back().code;
        // Signed out, no contact shows; the clock stops at Ben's row once the contact list fetched
        // for this sign-in is in (a row shown from an earlier list would not count).
        ASSERT_TRUE(contactRow(a, QStringLiteral("Ben")).isEmpty()) << "a contact shows while signed out";
        const qsizetype fetched = a.output().count(kFriendsFetched);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(a.type(QStringLiteral("codeInputField"), code));
        ASSERT_TRUE(waitUntil(
            [&] {
                return a.output().count(kFriendsFetched) > fetched && !contactRow(a, QStringLiteral("Ben")).isEmpty();
            },
            30000))
            << everything();
        signIn.ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    print(signIn);

    // Calls: B answers by itself the moment it rings, so the figure is the apps' own.
    for (int i = 0; i < (g_controlOnly ? 0 : g_samples); ++i) {
        QString row;
        ASSERT_TRUE(waitUntil([&] { return !(row = contactRow(a, QStringLiteral("Ben"))).isEmpty(); }, 30000));
        const qsizetype connected = a.output().count(QStringLiteral("[E2E] callConnected"));
        ASSERT_TRUE(waitUntil([&] { return b.windowItems(QStringLiteral("incomingCallCard")).isEmpty(); }, 10000));
        // Ben's row takes the click once A knows him online (right after a sign-in it may not yet):
        // the clock starts again at each click until one places the call.
        QElapsedTimer clock;
        bool calling = false;
        for (int attempt = 0; attempt < 30 && !calling; ++attempt) {
            clock.start();
            ASSERT_TRUE(a.click(row)) << everything();
            calling = waitUntil([&] { return a.shows(QStringLiteral("callingIndicator")); }, 1000);
        }
        ASSERT_TRUE(calling) << everything();
        ASSERT_TRUE(waitUntil([&] { return b.click(QStringLiteral("incomingCallAccept")); }, 15000)) << everything();
        const double ms = lineAfter(a, QStringLiteral("[E2E] callConnected"), connected, clock);
        ASSERT_GE(ms, 0) << everything();
        connect.ms.push_back(ms);
        ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
        for (PanelApp* app : {&a, &b})
            ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000));
    }
    print(connect);
    std::printf("  (includes B's accept through its probe, one local round trip)\n");

    // Shares in one call: from A's share button to B's viewer showing the first picture.
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    const QString shown = QStringLiteral("[Viewer] Fit to source");
    std::vector<std::int64_t> shareClickedAt, shareShownAt;
    const int shares = g_controlOnly ? 1 : g_samples;
    for (int i = 0; i < shares; ++i) {
        const qsizetype seen = b.output().count(shown);
        QElapsedTimer clock;
        shareClickedAt.push_back(monotonicNs());
        clock.start();
        ASSERT_TRUE(a.click(QStringLiteral("screenShareButton"))) << everything();
        const double ms = lineAfter(b, shown, seen, clock);
        ASSERT_GE(ms, 0) << everything();
        shareShownAt.push_back(monotonicNs());
        firstFrame.ms.push_back(ms);
        if (i + 1 == shares)
            break; // the last share stays on for the control loop
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000));
        ASSERT_TRUE(waitUntil([&] { return windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 15000));
        ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("screenShareButton")); }, 15000));
    }
    print(firstFrame);
    printShareStages(a.output(), b.output(), shareClickedAt, shareShownAt);

    // Control loop: A's window turns the next colour on each click that reaches it.
    const QRect targetRect(160, 120, 480, 320);
    X11InputProbe target(display(), targetRect);
    const uint32_t colours[] = {0xe0109c, 0x10c060};
    target.fill(colours[0]);
    platform::InjectionSupport support;
    auto hands = platform::systemInputInjector(benScreen->displayName(), &support);
    ASSERT_TRUE(hands) << support.reason.toStdString();
    ASSERT_TRUE(b.click(QStringLiteral("viewerControlButton")));
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] controlGranted peer="))) << everything();
    // Where B's screen shows A's window.
    QRect seen;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage screen = grabScreen(benScreen->displayName());
            seen = {};
            for (int y = 0; y < screen.height(); y += 4)
                for (int x = 0; x < screen.width(); x += 4)
                    if (countPixels(screen, QRect(x, y, 1, 1), colours[0], 40) == 1)
                        seen |= QRect(x, y, 4, 4);
            return !seen.isEmpty();
        },
        15000));
    const QPointF spot = seen.center();
    // The picture is watched beside the click, not under it: B's view draws its own click's ripple
    // there (a fading white disc of up to 20 px for 0.3 s) over whatever the video shows.
    const QRect watch(seen.center().x() + 56 - 8, seen.center().y() - 8, 16, 16);
    ASSERT_TRUE(seen.contains(watch)) << "A's window is too small in B's view";
    std::optional<X11InputProbe> busy;
    if (g_moving)
        busy.emplace(display(), QRect(800, 120, 640, 360));
    QElapsedTimer busyClock;
    busyClock.start();
    int busyFills = 0;
    const auto animate = [&] {
        if (busy && busyClock.elapsed() >= 33 * (busyFills + 1)) {
            busy->fill(colours[busyFills % 2] ^ 0x404040);
            ++busyFills;
        }
    };
    const auto pause = [&](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            animate();
            QThread::msleep(2);
        }
    };
    hands->post(platform::MousePost{platform::mousetype::moved, spot});
    pause(200);
    const std::int64_t loopStart = monotonicNs();
    std::vector<std::int64_t> changedAt; // when the benchmark filled A's window, per sample
    std::vector<std::int64_t> seenAt;    // when B's screen showed the new colour
    std::vector<std::int64_t> postedAt;  // when the benchmark posted the click to B's server
    std::vector<std::int64_t> arrivedAt; // when the benchmark saw the press at A's window
    for (int i = 0; i < g_samples; ++i) {
        const uint32_t next = colours[(i + 1) % 2];
        target.clear();
        const QString at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        QElapsedTimer clock;
        clock.start();
        postedAt.push_back(monotonicNs());
        hands->post(platform::MousePost{platform::mousetype::leftDown, spot, 0, 1});
        hands->post(platform::MousePost{platform::mousetype::leftUp, spot, 0, 1});
        bool filled = false;
        double ms = -1;
        double filledAt = -1;
        while (clock.elapsed() < 5000) {
            target.pump();
            if (!filled && target.count(ProbeEvent::Kind::buttonPress, 1) > 0) {
                arrivedAt.push_back(monotonicNs());
                target.fill(next);
                changedAt.push_back(monotonicNs());
                filled = true;
                filledAt = double(clock.nsecsElapsed()) / 1e6;
            }
            if (filled
                && countPixels(grabScreen(benScreen->displayName(), watch), QRect(0, 0, 16, 16), next, 40) > 128) {
                ms = double(clock.nsecsElapsed()) / 1e6;
                seenAt.push_back(monotonicNs());
                break;
            }
            animate();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        ASSERT_GE(ms, 0) << "sample " << i << (filled ? ": the picture never changed" : ": the click never arrived");
        // Each sample with its wall-clock time, to read beside the apps' kept output.
        std::fprintf(stderr, "control sample %d at %s: %.1f ms to A's window, %.1f ms to B's view\n", i, qPrintable(at),
                     filledAt, ms - filledAt);
        control.ms.push_back(ms);
        controlIn.ms.push_back(filledAt);
        controlOut.ms.push_back(ms - filledAt);
        pause(100);
    }
    const std::int64_t loopEnd = monotonicNs();
    print(control);
    print(controlIn);
    print(controlOut);
    frames.split(a, b, loopStart, changedAt, seenAt);
    printInputStages(a.output(), b.output(), postedAt, arrivedAt, loopStart, loopEnd);
    keepOutputs();

    std::printf("\nCall road, %d samples each:\n", g_samples);
    for (const Figures* f : {&signIn, &connect, &firstFrame, &control, &controlIn, &controlOut})
        print(*f);
    for (const Figures* f :
         {&frames.toCaptured, &frames.toSent, &frames.toReceived, &frames.toDecoded, &frames.toDrawn, &frames.toSeen})
        print(*f);
}

// A process's resident memory in MB (none when it cannot be read).
double residentMb(const QProcess& process)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The call's first share against a later one in the same call, one call per sample: from A's share
// button to B's viewer fitted to the first picture. Before the first, the bench waits (up to 30 s)
// for A's screen encoder to be ready, as a person takes a moment after the call connects; how long
// that readying took from the connection, and A's memory before the call and once it is ready, are printed
// too.
// Run alone with --gtest_filter='*FirstShares*'.
TEST_F(CallRoadBench, FirstShares)
{
    Figures readied{"connected to A's screen encoder ready", "-", {}};
    Figures first{"the call's first share to first picture", "<= 1000 ms", {}};
    Figures later{"a later share to first picture", "<= 1000 ms", {}};
    std::vector<double> memoryBefore, memoryAfter; // MB
    ASSERT_NO_FATAL_FAILURE(startSignedInPair());
    const QString shown = QStringLiteral("[Viewer] Fit to source");
    const QString ready = QStringLiteral("[WebRTC] screen-stream encoder ready for ");
    const auto share = [&](Figures& into) {
        const qsizetype seen = b.output().count(shown);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(a.click(QStringLiteral("screenShareButton"))) << everything();
        const double ms = lineAfter(b, shown, seen, clock, 60000);
        ASSERT_GE(ms, 0) << everything();
        into.ms.push_back(ms);
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000));
        ASSERT_TRUE(waitUntil([&] { return windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 15000));
        ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("screenShareButton")); }, 15000));
    };
    for (int i = 0; i < g_samples; ++i) {
        const qsizetype readyBefore = a.output().count(ready);
        memoryBefore.push_back(residentMb(*a.process));
        ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
        QElapsedTimer clock;
        clock.start();
        const double ms = lineAfter(a, ready, readyBefore, clock, 30000);
        if (ms >= 0) {
            readied.ms.push_back(ms);
            memoryAfter.push_back(residentMb(*a.process));
        }
        ASSERT_NO_FATAL_FAILURE(share(first));
        ASSERT_NO_FATAL_FAILURE(share(later));
        ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
        for (PanelApp* app : {&a, &b})
            ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000));
    }
    keepOutputs();
    std::printf("\nFirst and later shares, %d calls:\n", g_samples);
    if (readied.ms.empty())
        std::printf("  (A's screen encoder was never readied before a share)\n");
    for (const Figures* f : {&readied, &first, &later})
        print(*f);
    const auto printMemory = [](const char* name, std::vector<double> v) {
        if (v.empty())
            return;
        std::sort(v.begin(), v.end());
        std::printf("%-42s n=%-3zu median %7.1f MB   min %7.1f   max %7.1f\n", name, v.size(), v[v.size() / 2],
                    v.front(), v.back());
    };
    printMemory("A's resident memory before the call", memoryBefore);
    printMemory("A's resident memory once its encoder is ready", memoryAfter);
}

class CallRoadWaylandBench : public WaylandHostFixture {
protected:
    double lineAfter(PanelApp& app, const QString& text, qsizetype seen, const QElapsedTimer& clock,
                     int timeoutMs = 60000)
    {
        if (!waitUntil([&] { return app.output().count(text) > seen; }, timeoutMs))
            return -1;
        return double(clock.nsecsElapsed()) / 1e6;
    }

    // A's sheet before a share of the whole screen, answered as soon as it shows.
    void shareWholeScreen()
    {
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 15000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("shareScopeScreen")); }, 15000)) << everything();
    }

    void stopShare()
    {
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("stopScreenShareButton")); }, 10000));
        ASSERT_TRUE(waitUntil([&] { return windowFrame(b, QStringLiteral("viewerWindow")).isEmpty(); }, 15000));
        ASSERT_TRUE(waitUntil([&] { return a.shows(QStringLiteral("screenShareButton")); }, 15000));
    }

    void endCall()
    {
        ASSERT_TRUE(a.click(QStringLiteral("endCallButton")));
        for (PanelApp* app : {&a, &b})
            ASSERT_TRUE(waitUntil([&] { return !app->shows(QStringLiteral("connectedIndicator")); }, 15000));
    }
};

// Run alone with --wayland.
TEST_F(CallRoadWaylandBench, WaylandFirstShares)
{
    Figures first{"Wayland: first share to first picture", "<= 1000 ms", {}};
    qputenv("VORNIX_FRAME_TRACE", "1");
    ASSERT_NO_FATAL_FAILURE(startWaylandPair());
    const QString shown = QStringLiteral("[Viewer] Fit to source");

    // The desktop's dialog once, its grant kept.
    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    const qsizetype before = b.output().count(shown);
    ASSERT_NO_FATAL_FAILURE(shareWholeScreen());
    PortalDialogAnswer dialog;
    dialog.remember = true;
    ASSERT_TRUE(desktop().answerPortalDialog(dialog)) << desktop().error().toStdString() << everything();
    ASSERT_TRUE(waitUntil([&] { return b.output().count(shown) > before; }, 60000)) << everything();
    ASSERT_NO_FATAL_FAILURE(stopShare());
    ASSERT_NO_FATAL_FAILURE(endCall());

    std::vector<std::int64_t> clickedAt, shownAt;
    for (int i = 0; i < g_samples; ++i) {
        ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
        ASSERT_TRUE(waitUntil([&] { return a.click(QStringLiteral("screenShareButton")); }, 15000)) << everything();
        ASSERT_TRUE(waitUntil([&] { return !a.windowItems(QStringLiteral("shareScopeSheet")).isEmpty(); }, 15000))
            << everything();
        const qsizetype seen = b.output().count(shown);
        QElapsedTimer clock;
        clickedAt.push_back(monotonicNs());
        clock.start();
        ASSERT_TRUE(a.click(QStringLiteral("shareScopeScreen"))) << everything();
        const double ms = lineAfter(b, shown, seen, clock);
        ASSERT_GE(ms, 0) << "no picture: did the desktop ask again?\n" << everything();
        shownAt.push_back(monotonicNs());
        first.ms.push_back(ms);
        EXPECT_FALSE(desktop().portalDialogShown()) << "the kept grant asks nothing";
        ASSERT_NO_FATAL_FAILURE(stopShare());
        ASSERT_NO_FATAL_FAILURE(endCall());
    }
    print(first);
    printShareStages(a.output(), b.output(), clickedAt, shownAt);
    const QString dir = bench::keepAppOutputs(QStringLiteral("CallRoadWaylandBench"), {&a, &b});
    std::printf("(the apps' output: %s)\n", qPrintable(dir));
}

// The control loop on the Wayland desktop, as `Figures` times it on X11: A shares its whole screen,
// B takes control (A's desktop asks its user once, at B's first event), and each sample is B's
// click in its viewer over a Wayland-native window of A's desktop that turns the next colour on
// each press it receives, timed until B's screen shows the new colour beside the click. The
// window stamps each turn with the monotonic clock, which splits the loop at A's window.
// Run alone with --wayland (after `WaylandFirstShares`).
TEST_F(CallRoadWaylandBench, WaylandControlLoop)
{
    Figures control{"Wayland: control loop (click to picture)", "median <= 50 ms", {}};
    Figures controlIn{"Wayland:   of which: B's click to A's window", "-", {}};
    Figures controlOut{"Wayland:   of which: A's change to B's view", "-", {}};
    FrameStages frames(true);
    qputenv("VORNIX_FRAME_TRACE", "1");
    ASSERT_NO_FATAL_FAILURE(startWaylandPair());

    // Below where a shell's top bar would be.
    const uint32_t colours[] = {0xe0109c, 0x10c060};
    auto window =
        desktop().openWindow(QRect(160, 120, 800, 500), colours[0], QStringLiteral("control loop"), colours[1]);
    ASSERT_TRUE(window);
    ASSERT_TRUE(window->waitShown()) << desktop().log().toStdString();

    ASSERT_NO_FATAL_FAILURE(connectCall(a, b, QStringLiteral("Ben")));
    ASSERT_NO_FATAL_FAILURE(shareWholeScreen());
    PortalDialogAnswer share;
    share.remember = true;
    ASSERT_TRUE(desktop().answerPortalDialog(share)) << desktop().error().toStdString() << everything();
    ASSERT_TRUE(hasLine(b, QStringLiteral("[Viewer] Fit to source"), 60000)) << everything();

    ASSERT_TRUE(b.click(QStringLiteral("viewerControlButton"))) << everything();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[E2E] controlGranted peer="))) << everything();
    platform::InjectionSupport support;
    auto hands = platform::systemInputInjector(benScreen->displayName(), &support);
    ASSERT_TRUE(hands) << support.reason.toStdString();
    // The colour B's screen shows at `area` (most of its pixels).
    const auto shows = [&](const QRect& area, uint32_t rgb) {
        return countPixels(grabScreen(benScreen->displayName(), area), QRect(QPoint(0, 0), area.size()), rgb, 40)
               > area.width() * area.height() / 2;
    };
    // Where B's screen shows A's window: whole (its sides in their ratio), and the same twice running
    // (the viewer fits its window to the picture).
    QRect seen;
    QRect last;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QImage screen = grabScreen(benScreen->displayName());
            last = seen;
            seen = {};
            for (int y = 0; y < screen.height(); y += 4)
                for (int x = 0; x < screen.width(); x += 4)
                    if (countPixels(screen, QRect(x, y, 1, 1), colours[0], 40) == 1)
                        seen |= QRect(x, y, 4, 4);
            return seen.width() >= 160 && std::abs(double(seen.width()) / seen.height() - 1.6) < 0.1 && seen == last;
        },
        30000))
        << seen.width() << "x" << seen.height() << everything();
    const QPointF spot = seen.center();
    // Watched beside the click, not under it: B's click's ripple, and A's pointer and its drawing
    // of B's, are in the picture there.
    const QRect watch(seen.center().x() + 56 - 8, seen.center().y() - 8, 16, 16);
    ASSERT_TRUE(seen.contains(watch)) << "A's window is too small in B's view";

    // B's first event asks A's desktop ("Allow remote interaction"); once allowed, B clicks until
    // a click turns the window and B sees it (the first may have gone to the dialog).
    const auto click = [&] {
        hands->post(platform::MousePost{platform::mousetype::leftDown, spot, 0, 1});
        hands->post(platform::MousePost{platform::mousetype::leftUp, spot, 0, 1});
    };
    hands->post(platform::MousePost{platform::mousetype::moved, spot});
    click();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Input] asking the remote-desktop portal"), 30000)) << everything();
    PortalDialogAnswer allow;
    allow.remember.reset();
    allow.allowRemoteInteraction = true;
    ASSERT_TRUE(desktop().answerPortalDialog(allow)) << desktop().error().toStdString() << everything();
    ASSERT_TRUE(hasLine(a, QStringLiteral("[Input] remote-desktop portal granted"), 30000)) << everything();
    // The presses held while the desktop asked arrive once it allowed them: the window's turns are
    // counted once a second passes without one.
    const auto settled = [&] {
        size_t count = window->turns().size();
        QElapsedTimer still;
        still.start();
        while (still.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
            if (const size_t now = window->turns().size(); now != count) {
                count = now;
                still.restart();
            }
        }
        return count;
    };
    bool turned = false;
    for (int attempt = 0; attempt < 10 && !turned; ++attempt) {
        const size_t before = settled();
        click();
        turned = waitUntil([&] { return window->turns().size() > before; }, 3000);
    }
    ASSERT_TRUE(turned) << window->events().join(u'\n').toStdString() << everything();
    settled();
    ASSERT_TRUE(waitUntil([&] { return shows(watch, colours[window->turns().size() % 2]); }, 15000)) << everything();
    QThread::msleep(200);

    const std::int64_t loopStart = monotonicNs();
    std::vector<std::int64_t> changedAt; // when A's window took the press and turned, per sample
    std::vector<std::int64_t> seenAt;    // when B's screen showed the new colour
    std::vector<std::int64_t> postedAt;  // when the benchmark posted the click to B's server
    for (int i = 0; i < g_samples; ++i) {
        const size_t before = window->turns().size();
        const uint32_t next = colours[(before + 1) % 2];
        const QString at = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"));
        QElapsedTimer clock;
        clock.start();
        postedAt.push_back(monotonicNs());
        click();
        double ms = -1;
        while (clock.elapsed() < 5000) {
            if (shows(watch, next)) {
                ms = double(clock.nsecsElapsed()) / 1e6;
                seenAt.push_back(monotonicNs());
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        const std::vector<std::int64_t> turns = window->turns();
        ASSERT_GT(turns.size(), before) << "sample " << i << ": the click never arrived";
        ASSERT_EQ(turns.size(), before + 1) << "sample " << i << ": one click turned the window twice\n"
                                            << window->events().join(u'\n').toStdString();
        ASSERT_GE(ms, 0) << "sample " << i << ": the picture never changed";
        changedAt.push_back(turns.back());
        const double filledAt = double(turns.back() - postedAt.back()) / 1e6;
        std::fprintf(stderr, "control sample %d at %s: %.1f ms to A's window, %.1f ms to B's view\n", i, qPrintable(at),
                     filledAt, ms - filledAt);
        control.ms.push_back(ms);
        controlIn.ms.push_back(filledAt);
        controlOut.ms.push_back(ms - filledAt);
        QThread::msleep(100);
    }
    const std::int64_t loopEnd = monotonicNs();
    for (const Figures* f : {&control, &controlIn, &controlOut})
        print(*f);
    frames.split(a, b, loopStart, changedAt, seenAt);
    // The window's turn is where the press reached A's window.
    printInputStages(a.output(), b.output(), postedAt, changedAt, loopStart, loopEnd);
    const QString dir = bench::keepAppOutputs(QStringLiteral("CallRoadWaylandBench"), {&a, &b});
    std::printf("(the apps' output: %s)\n", qPrintable(dir));
}

} // namespace
} // namespace vornix::test

int main(int argc, char** argv)
{
    bool wayland = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--wayland") {
            wayland = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            argv[--argc] = nullptr;
            --i;
        } else if (arg == "--control-only" || arg == "--moving") {
            (arg == "--moving" ? vornix::test::g_moving : vornix::test::g_controlOnly) = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            argv[--argc] = nullptr;
            --i;
        }
    }
    vornix::bench::startAppBench(argc, argv, vornix::test::g_samples, VORNIX_TEST_BINARY_DIR, VORNIX_BENCH_SOURCE_DIR);
    // The Wayland desktop's figure runs alone, and only when asked for: it starts a desktop of its own.
    if (wayland)
        ::testing::GTEST_FLAG(filter) = "CallRoadWaylandBench.*";
    else if (::testing::GTEST_FLAG(filter) == "*")
        ::testing::GTEST_FLAG(filter) = "-CallRoadWaylandBench.*";
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    const int status = RUN_ALL_TESTS();
    vornix::bench::printLoad("as the bench ends");
    return status;
}
