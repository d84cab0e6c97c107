// Injection latency on a private Xvfb: from a remote input event's wire text, through decoding
// and the host's injector, to a test window on its own connection receiving the event (so the
// figure includes the server's delivery to a client, an upper bound of the server having it).
// Pointer moves, clicks and key presses are timed separately.
// Target: median <= 2 ms.
#include "MachineLoad.h"
#include "Platform/InputInjector.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/InputSimulator.h"
#include "support/X11InputProbe.h"
#include "support/XvfbFixture.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace vornix;
using Clock = std::chrono::steady_clock;
using test::ProbeEvent;

namespace {

struct Figures {
    double median = 0;
    double p95 = 0;
    double max = 0;
};

Figures summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.back()};
}

// Times `rounds` events: each is decoded from its wire text and handed to the simulator; the clock
// stops when the window has an event of `kind` more than before.
template <class MakeFrame>
Figures time(collaboration::InputSimulator& sim, test::X11InputProbe& probe, ProbeEvent::Kind kind, int rounds,
             MakeFrame makeFrame)
{
    std::vector<double> ms;
    for (int i = 0; i < rounds + 10; ++i) {
        probe.pump();
        probe.clear();
        const QByteArray frame = makeFrame(i);
        const auto t0 = Clock::now();
        const auto event = collaboration::InputEvent::fromJSON(frame);
        if (!event) {
            std::fprintf(stderr, "frame did not decode\n");
            return {};
        }
        sim.handleEvent(*event, QStringLiteral("bench-peer"));
        const bool arrived = probe.waitFor([&](const std::vector<ProbeEvent>& events) {
            return std::any_of(events.begin(), events.end(), [&](const ProbeEvent& e) { return e.kind == kind; });
        });
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (!arrived) {
            std::fprintf(stderr, "event %d never arrived\n", i);
            return {};
        }
        if (i >= 10) { // the first rounds warm the connections
            ms.push_back(took);
        }
    }
    return summarise(ms);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vornix::bench::printLoad("as the bench starts");
    if (!test::XvfbServer::installed()) {
        std::printf("Xvfb is not installed\n");
        return 1;
    }
    test::XvfbServer server;
    platform::InjectionSupport support;
    std::shared_ptr<platform::InputInjector> injector = platform::systemInputInjector(server.displayName(), &support);
    if (!injector) {
        std::printf("no injection: %s\n", qPrintable(support.reason));
        return 1;
    }
    test::X11InputProbe probe(server.displayName(), QRect(0, 0, 1920, 1080));
    collaboration::InputSimulator sim(QRect(0, 0, 1920, 1080), injector);
    const int rounds = 500;

    const Figures move = time(sim, probe, ProbeEvent::Kind::motion, rounds, [](int i) {
        const double x = 0.25 + 0.5 * ((i % 2) == 0 ? 0.1 : 0.9);
        return QStringLiteral(R"({"mouseMove":{"x":%1,"y":0.5,"modifiers":0}})").arg(x).toUtf8();
    });
    std::printf("pointer move: median %.3f ms, p95 %.3f ms, max %.3f ms (target median <= 2 ms)\n", move.median,
                move.p95, move.max);

    // A press and its release are two frames; the press goes out first, untimed.
    const Figures click = time(sim, probe, ProbeEvent::Kind::buttonRelease, rounds, [&](int) {
        const auto down = collaboration::InputEvent::fromJSON(
            R"({"mouseDown":{"x":0.5,"y":0.5,"button":0,"clickCount":1,"modifiers":0}})");
        sim.handleEvent(*down, QStringLiteral("bench-peer"));
        return QByteArray(R"({"mouseUp":{"x":0.5,"y":0.5,"button":0,"clickCount":1,"modifiers":0}})");
    });
    std::printf("button release: median %.3f ms, p95 %.3f ms, max %.3f ms\n", click.median, click.p95, click.max);

    const Figures key = time(sim, probe, ProbeEvent::Kind::keyRelease, rounds, [&](int) {
        const auto down = collaboration::InputEvent::fromJSON(R"({"keyDown":{"keyCode":0,"modifiers":0}})");
        sim.handleEvent(*down, QStringLiteral("bench-peer"));
        return QByteArray(R"({"keyUp":{"keyCode":0,"modifiers":0}})");
    });
    std::printf("key release: median %.3f ms, p95 %.3f ms, max %.3f ms\n", key.median, key.p95, key.max);
    vornix::bench::printLoad("as the bench ends");
    return 0;
}
