#pragma once
// Hides the windows of hidden applications in one BGRA picture of a display by painting over
// what is visible of them, on patches of the picture: reads the window stack, finds the visible pieces of hidden
// windows (with the active-application grace), and paints them.
//
// apply() runs on the queue that delivers frames, one frame at a time; setExtraOccluders() may be
// called from any thread.
#include "VornixCore/capture/CapturedFrame.h"
#include "VornixCore/capture/mask/MaskPainter.h"
#include "VornixCore/capture/mask/MaskRegions.h"

#include "Platform/Clock.h"
#include "Platform/WindowStack.h"

#include <QRectF>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

namespace vornix::capture {

class MaskOverlay {
public:
    enum class Outcome {
        untouched, // nothing hidden shows in the picture
        masked,    // hidden windows were painted over
        failed,    // what shows could not be told or painted: the picture must not be sent
    };

    MaskOverlay(std::unique_ptr<platform::WindowStack> stack, platform::Clock& clock, AppIconCache& icons,
                MaskPainter::NameLookup names);

    // Paints the masks on patches it gives `frame` (CapturedFrame::detachAreas) over what they
    // reach; the pixels the frame shares are never written. `displayFrame` is the captured display
    // in root coordinates; `failure` receives why when the outcome is failed. May throw
    // std::bad_alloc.
    Outcome apply(const std::set<QString>& hidden, const QRectF& displayFrame, CapturedFrame& frame,
                  QString* failure = nullptr);

    // Rectangles of this application's own panels (root coordinates) that always lie on top and
    // cut every mask; an empty list clears them.
    void setExtraOccluders(std::vector<QRectF> rects);

    MaskPainter& painter() { return m_painter; }

private:
    std::unique_ptr<platform::WindowStack> m_stack;
    platform::Clock& m_clock;
    MaskPainter m_painter;
    FrontmostGrace m_grace;
    std::mutex m_occludersLock; // guards m_extraOccluders only
    std::vector<QRectF> m_extraOccluders;
};

} // namespace vornix::capture
