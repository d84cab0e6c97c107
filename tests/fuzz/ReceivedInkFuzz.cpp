// Received ink all the way to the screen: frames (one per line) from a peer applied to the ink
// manager, then the frame the host's overlay would draw, its window shape and its painting. Held
// to a short per-input time limit (scripts/fuzz): no input may stall the main thread.
#include "FuzzSupport.h"

#include "VornixAppCore/overlays/InkRenderPlan.h"
#include "VornixCore/collaboration/InkManager.h"
#include "VornixCore/collaboration/InkMessage.h"

#include "Platform/Clock.h"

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

    const QByteArray input = vornix::fuzz::bytesOf(data, size);
    int frames = 0;
    for (const QByteArray& frame : input.split('\n')) {
        if (++frames > maxFrames) {
            break;
        }
        if (const auto message = InkMessage::fromJSON(frame)) {
            ink.handleRemote(*message);
        }
    }
    const auto strokes = ink.snapshot();
    for (const auto& stroke : strokes) {
        check(stroke.points.size() <= InkManager::maxRemotePoints, "a received stroke holds its point cap");
        for (const auto& p : stroke.points) {
            const double m = InkManager::remotePointMargin;
            check(!std::isfinite(p.x) || (p.x >= -m && p.x <= 1 + m), "a received x stays near the picture");
            check(!std::isfinite(p.y) || (p.y >= -m && p.y <= 1 + m), "a received y stays near the picture");
        }
    }
    vornix::overlays::InkPlanInput in;
    in.rect = QRectF(0, 0, screen.width(), screen.height());
    in.opacity = [](const StrokeSnapshot&) { return 1.0; };
    const auto plan = vornix::overlays::InkRenderPlan::plan(strokes, in);
    (void)plan.coverage();
    screen.fill(Qt::transparent);
    {
        QPainter painter(&screen);
        plan.paint(painter);
    }
    ink.handleRemote(InkClear{});
    return 0;
}
