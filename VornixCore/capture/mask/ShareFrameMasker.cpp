/*
 * Turns a captured frame into the one to send: unchanged when nothing is hidden, otherwise with
 * masks painted by a MaskOverlay, or no frame at all when a step fails. The overlay is built for
 * the first frame that needs it and kept for later ones until it fails. Other threads reach only
 * the pending occluders, behind a mutex, and the two log flags, which are atomic.
 */
#include "VornixCore/capture/mask/ShareFrameMasker.h"

#include "Platform/DesktopEntries.h"
#include "VornixCore/capture/mask/AppIconCache.h"
#include "VornixCore/events/VUru.h"

#include <new>

namespace vornix::capture {

ShareFrameMasker::ShareFrameMasker(const QString& displayName)
    : ShareFrameMasker([displayName](QString* error) { return platform::openWindowStack(displayName, error); },
                       platform::Clock::system(), AppIconCache::shared(),
                       [](const QString& id) {
                           // An application without a desktop entry is labelled with its id.
                           const auto entry = platform::findDesktopEntry(id);
                           return entry ? entry->name : id;
                       })
{
}

ShareFrameMasker::ShareFrameMasker(WindowStackFactory stacks, platform::Clock& clock, AppIconCache& icons,
                                   MaskPainter::NameLookup names)
    : m_stacks(std::move(stacks))
    , m_clock(clock)
    , m_icons(icons)
    , m_names(std::move(names))
{
}

ShareFrameMasker::~ShareFrameMasker() = default;

void ShareFrameMasker::beginShare()
{
    // Both flags are armed again, so a new share can log one drop and one hold.
    m_dropReported = false;
    m_holdReported = false;
}

void ShareFrameMasker::setExtraOccluders(std::vector<QRectF> rects)
{
    // The rectangles are only parked here, because the overlay belongs to the frame queue;
    // prepare() hands them over. A second call before that replaces the first.
    std::lock_guard<std::mutex> guard(m_occludersLock);
    m_pendingOccluders = std::move(rects);
}

std::optional<CapturedFrame> ShareFrameMasker::drop(const QString& why)
{
    // exchange() returns the old value, so even with beginShare() on another thread only the call
    // that flips the flag logs.
    if (!m_dropReported.exchange(true)) {
        VUru::log(QStringLiteral("[AppMask] Dropping frames: hidden applications could not be masked (") + why
                  + QStringLiteral(")"));
    }
    return std::nullopt;
}

std::optional<CapturedFrame> ShareFrameMasker::holdBack()
{
    // A flag separate from the one in drop(), so that an expected wait does not use up the single
    // line a real failure gets.
    if (!m_holdReported.exchange(true)) {
        VUru::log(
            QStringLiteral("[AppMask] Holding frames back until the capture leaves out every hidden application"));
    }
    return std::nullopt;
}

std::optional<CapturedFrame> ShareFrameMasker::prepare(const CapturedFrame& frame, const std::set<QString>& hidden,
                                                       const std::optional<CapturedDisplayInfo>& display,
                                                       const std::function<void(CapturedFrame&)>& paintBeforeMask)
{
    // Must come before the other checks: with nothing hidden, a frame passes even if the display
    // is unknown or the format is not BGRA.
    if (hidden.empty()) {
        return frame;
    }
    if (!display || display->rootFrame.isEmpty()) {
        return drop(QStringLiteral("the captured display is unknown"));
    }
    if (frame.isNull() || frame.pixelFormat() != PixelFormat::BGRA) {
        return drop(QStringLiteral("the picture cannot be copied"));
    }
    if (const auto& leftOut = frame.leftOutApplications()) {
        // Painting over trails a moving window; only a picture the capture took without the
        // hidden applications' windows is safe. One taken before the capture learned of a newly
        // hidden application waits for the next.
        for (const QString& id : hidden) {
            // One missing id is enough: with A and B hidden and only A left out of the picture,
            // the frame is held back.
            if (leftOut->count(id) == 0) {
                return holdBack();
            }
        }
    }
    if (!m_overlay) {
        QString error;
        auto stack = m_stacks ? m_stacks(&error) : nullptr;
        if (!stack) {
            return drop(QStringLiteral("the window list cannot be read: ") + error);
        }
        m_overlay = std::make_unique<MaskOverlay>(std::move(stack), m_clock, m_icons, m_names);
    }
    {
        // The lock covers the hand-over only, so setExtraOccluders() does not wait while a frame
        // is painted.
        std::lock_guard<std::mutex> guard(m_occludersLock);
        if (m_pendingOccluders) {
            m_overlay->setExtraOccluders(std::move(*m_pendingOccluders));
            m_pendingOccluders.reset();
        }
    }
    // The frame goes out with its own pixels shared and the masks (and the mark) on patches over
    // them: only what they cover is copied.
    CapturedFrame masked = frame;
    QString why;
    MaskOverlay::Outcome outcome = MaskOverlay::Outcome::failed;
    try {
        if (paintBeforeMask) {
            paintBeforeMask(masked);
        }
        outcome = m_overlay->apply(hidden, QRectF(display->rootFrame), masked, &why);
    } catch (const std::bad_alloc&) {
        // The partly painted copy is local and goes away with this return, so it is not sent.
        return drop(QStringLiteral("no memory for the masked copy"));
    }
    if (outcome == MaskOverlay::Outcome::failed) {
        m_overlay.reset(); // the window list is read afresh, over a new connection, for the next frame
        return drop(why);
    }
    return masked;
}

} // namespace vornix::capture
