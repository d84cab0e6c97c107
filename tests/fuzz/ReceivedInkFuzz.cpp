// Received ink all the way to the screen: frames (one per line) from a peer applied to the ink
// manager, then what the host's overlay does each refresh: its layer brought up to date, the frame
// it would draw, its window shape and its painting. Held to a short per-input time limit
// (scripts/fuzz): no input may stall the main thread. A line starting with "~" is one refresh.
#include "FuzzSupport.h"

#include "VornixAppCore/overlays/InkLayer.h"
#include "VornixAppCore/overlays/InkRenderPlan.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/InkMessage.h"

#include "support/ManualClock.h"

#include <QImage>
#include <QPainter>

#include <cmath>

using namespace vornix::collaboration;
using vornix::fuzz::check;

namespace {
constexpr int maxFrames = 256;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static vornix::platform::ManualClock clock;
    // Never destroyed: its queue's thread cannot be stopped once the application object is gone.
    static InkManager& ink = *new InkManager(clock);
    static QImage screen(1280, 720, QImage::Format_ARGB32_Premultiplied);

    static vornix::overlays::InkLayer& layer = *new vornix::overlays::InkLayer();

    const QByteArray input = vornix::fuzz::bytesOf(data, size);
    const QRectF rect(0, 0, screen.width(), screen.height());
    // One refresh of the host's overlay: the layer adds what is new, the plan draws the rest.
    const auto refresh = [&] {
        const auto strokes = ink.snapshot();
        std::size_t held = 0;
        for (const auto& stroke : strokes) {
            check(stroke.points.size() <= InkManager::maxRemotePoints, "a received stroke holds its point cap");
            held += stroke.points.size();
            for (const auto& p : stroke.points) {
                const double m = InkManager::remotePointMargin;
                check(std::isfinite(p.x) && std::isfinite(p.y), "only finite points are kept");
                check(p.x >= -m && p.x <= 1 + m, "a received x stays near the picture");
                check(p.y >= -m && p.y <= 1 + m, "a received y stays near the picture");
            }
        }
        check(held <= InkManager::maxPointsPerPeer, "one peer's strokes hold its budget of points");
        layer.update(strokes, rect, screen.size(), 1.0, true);
        check(layer.lastPainted() <= vornix::overlays::InkLayer::segmentsPerUpdate,
              "a refresh paints a bounded amount");
        vornix::overlays::InkPlanInput in;
        in.rect = rect;
        in.opacity = [](const StrokeSnapshot&) { return 1.0; };
        in.skip = [](const StrokeSnapshot& s) { return vornix::overlays::InkLayer::isSettled(s); };
        auto plan = vornix::overlays::InkRenderPlan::plan(strokes, in);
        plan.layer = layer.image();
        plan.layerCoverage = layer.coverage();
        plan.paths.insert(plan.paths.end(), layer.liveEnds().begin(), layer.liveEnds().end());
        (void)plan.coverage();
        screen.fill(Qt::transparent);
        QPainter painter(&screen);
        plan.paint(painter);
    };
    int frames = 0;
    for (const QByteArray& frame : input.split('\n')) {
        if (++frames > maxFrames) {
            break;
        }
        if (frame.startsWith('~')) {
            refresh();
        } else if (const auto message = InkMessage::fromJSON(frame)) {
            ink.handleRemote(*message, QStringLiteral("peer"));
        }
    }
    refresh();
    ink.handleRemote(InkClear{});
    return 0;
}
