// What a peer's ink costs the host's overlay a frame, on a 1920x1080 picture: the layer's update
// (new pieces painted into it) plus the frame's plan and paint, as the host's ink window does each
// refresh. Strokes: a peer's flood (10,000 points zigzagging across the picture at the widest
// width, pinned, so it stays in the layer; and the same stroke ended and fading, drawn each frame),
// a peer's budget of points spread over a few hundred short wide strokes still in progress (each
// with an end drawn live), and an honest scribble (a thin curve drawn a few points a frame). For
// each it prints the longest frames (the first apart, the median and the 95th percentile), and
// how many frames the strokes took to be drawn whole. The window's pixels and the layer's image are
// made before the first frame, as the host's window makes them when the share starts (the first
// frame paid for megabytes of fresh pages before). Prints figures; asserts nothing.
//
//   build/bench/bench_InkFloodBench [frames]   (default 300)
#include "MachineLoad.h"

#include "VornixAppCore/overlays/InkLayer.h"
#include "VornixAppCore/overlays/InkRenderPlan.h"
#include "VornixCore/collaboration/InkManager.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using vornix::collaboration::InkColor;
using vornix::collaboration::InkPoint;
using vornix::collaboration::StrokeSnapshot;
using vornix::overlays::InkFramePlan;
using vornix::overlays::InkLayer;
using vornix::overlays::InkPlanInput;
using vornix::overlays::InkRenderPlan;

namespace {

const QSize kScreen(1920, 1080);

StrokeSnapshot stroke(const QString& id, double width, bool pinned)
{
    StrokeSnapshot s;
    s.id = id;
    s.color = InkColor{1, 0, 0, 1};
    s.width = width;
    s.pinned = pinned;
    s.owner = QStringLiteral("2");
    return s;
}

// The flood's points: each a jump of about a third of the picture from the last.
std::vector<InkPoint> zigzag(std::size_t count)
{
    std::vector<InkPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        points.push_back({double(i * 37 % 100) / 100.0, double(i * 53 % 100) / 100.0, double(i), std::nullopt});
    }
    return points;
}

// A hand's scribble: a slow loop around the middle.
std::vector<InkPoint> scribble(std::size_t count)
{
    std::vector<InkPoint> points;
    for (std::size_t i = 0; i < count; ++i) {
        const double a = double(i) / 40.0;
        points.push_back({0.5 + 0.3 * std::cos(a) * (0.5 + 0.5 * std::sin(a / 7)), 0.5 + 0.3 * std::sin(a),
                          double(i) / 60.0, std::nullopt});
    }
    return points;
}

struct Figures {
    double firstMs = 0; // the first frame also makes the layer's image
    double longestMs = 0;
    double medianMs = 0;
    double p95Ms = 0;
    int framesToWhole = -1;
};

// Frames of the host's overlay: each adds `perFrame` of `all` to the stroke, then updates the
// layer, plans and paints, as the window's refresh and paint do.
Figures run(std::vector<StrokeSnapshot> strokes, const std::vector<InkPoint>& all, std::size_t perFrame, int frames,
            bool fading)
{
    // As the host's ink window has them from the share's start: its pixels and its layer's, made
    // and touched before the first ink.
    QImage window(kScreen, QImage::Format_ARGB32_Premultiplied);
    window.fill(Qt::transparent);
    InkLayer layer;
    layer.prepare(kScreen, 1.0);
    const QRectF rect(QPointF(0, 0), QSizeF(kScreen));
    Figures out;
    std::vector<double> times;
    std::size_t given = 0;
    for (int frame = 0; frame < frames; ++frame) {
        const std::size_t more = std::min(perFrame, all.size() - given);
        for (auto& s : strokes) {
            s.points.insert(s.points.end(), all.begin() + std::ptrdiff_t(given),
                            all.begin() + std::ptrdiff_t(given + more));
        }
        given += more;
        QElapsedTimer timer;
        timer.start();
        InkPlanInput input;
        input.rect = rect;
        input.onlyRemote = true;
        input.opacity = [fading](const StrokeSnapshot&) { return fading ? 0.5 : 1.0; };
        const bool left = layer.update(strokes, rect, kScreen, 1.0, true);
        input.skip = [](const StrokeSnapshot& one) { return InkLayer::isSettled(one); };
        InkFramePlan plan = InkRenderPlan::plan(strokes, input);
        plan.layer = layer.image();
        plan.layerCoverage = layer.coverage();
        plan.paths.insert(plan.paths.end(), layer.liveEnds().begin(), layer.liveEnds().end());
        const QRegion shape = plan.coverage();
        window.fill(Qt::transparent);
        QPainter painter(&window);
        plan.paint(painter);
        painter.end();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (frame == 0) {
            out.firstMs = ms;
        } else {
            times.push_back(ms);
        }
        if (out.framesToWhole < 0 && given == all.size() && !left && plan.remotePointsLeftOut == 0) {
            out.framesToWhole = frame + 1;
        }
        (void)shape;
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        out.longestMs = times.back();
        out.medianMs = times[times.size() / 2];
        out.p95Ms = times[times.size() * 95 / 100];
    }
    return out;
}

void print(const char* name, const Figures& f)
{
    std::printf("%-38s frame ms: first %6.1f, median %6.1f, 95%% %6.1f, longest %6.1f; drawn whole after %s frames\n",
                name, f.firstMs, f.medianMs, f.p95Ms, f.longestMs,
                f.framesToWhole < 0 ? "(not within the run's)" : QByteArray::number(f.framesToWhole).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    vornix::bench::printLoad("at the start");
    const double widest = vornix::collaboration::InkManager::maxRemoteWidth;
    // The flood: 60 points a message, many messages a frame, up to a stroke's cap.
    const auto flood = zigzag(vornix::collaboration::InkManager::maxRemotePoints);
    print("flood, pinned (the layer), 600 pts/fr", run({stroke("f", widest, true)}, flood, 600, frames, false));
    StrokeSnapshot ended = stroke("g", widest, false);
    ended.finished = true;
    ended.finishedAt = 0;
    print("flood, ended and fading, whole", run({ended}, flood, flood.size(), frames, true));
    // A peer's budget of points spread over as many strokes as it takes (60 points each), each
    // still growing: every one has an end that is drawn live.
    std::vector<StrokeSnapshot> many;
    for (std::size_t i = 0; i < vornix::collaboration::InkManager::maxPointsPerPeer / 60; ++i) {
        many.push_back(stroke(QStringLiteral("m%1").arg(i), widest, true));
    }
    print("many strokes, 60 pts each, growing", run(many, zigzag(60), 2, frames, false));
    print("many strokes, 60 pts each, whole", run(many, zigzag(60), 60, std::max(frames, 4000), false));
    print("scribble, thin, 4 pts/frame", run({stroke("s", 0.003, true)}, scribble(1200), 4, frames, false));
    print("scribble, widest, 4 pts/frame", run({stroke("w", widest, true)}, scribble(1200), 4, frames, false));
    vornix::bench::printLoad("at the end");
    return 0;
}
