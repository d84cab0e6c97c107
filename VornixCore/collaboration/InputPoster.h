#pragma once
// The posting primitives of the host's input injection: a normalised point mapped into the shared
// display, counted mouse posts, key posts, typed text and scroll-wheel posts, each turned into a
// neutral posted-event record for the injector. Shared by the direct path (main thread) and the
// lent-pointer path (the input queue); safe from both.
#include "VornixCore/collaboration/InputEvent.h"

#include "Platform/InputInjector.h"

#include <QPointF>
#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vornix::collaboration {

class CursorTracker;

class InputPoster {
public:
    // Typed text beyond this many user-perceived characters is cut off.
    static constexpr int maxTypedCharacters = 1000;

    InputPoster(const QRect& displayFrame, std::shared_ptr<platform::InputInjector> injector);

    void updateDisplayFrame(const QRect& frame);
    QRect displayFrame() const;

    // The normalised point in the display: each fraction clamped to [0, 1], 1 landing on the last
    // pixel (never one past it, which would be the neighbouring monitor's first).
    QPointF denormalizePoint(double x, double y) const;

    // A mouse event of `type`: counted, and the first three counted posts of a life leave a line.
    void countedMousePost(int type, QPointF point, InputEvent::MouseButton button, std::optional<int64_t> clickState,
                          uint64_t modifiers);
    // A key by position, its flags always set (also to 0). Not counted.
    void postKey(uint16_t keyCode, bool down, uint64_t modifiers);
    // Each character as a key press and release carrying it. Not counted.
    void typeText(const QString& text);
    // The wheel event alone (values clamped and truncated, phases through the phase table).
    void postScrollWheel(const InputEvent::Scroll& scroll);

    void warp(QPointF point);
    void reassociate();
    std::optional<QPointF> pointerLocation();

    // The host's pointer tracker is silenced while the pointer is moved for a remote peer. The
    // owner clears it (nullptr) before the tracker goes away.
    void setCursorTracker(CursorTracker* tracker);
    void setTrackerSuppressed(bool suppressed);

    static int pressType(InputEvent::MouseButton button);
    static int releaseType(InputEvent::MouseButton button);
    static int dragType(InputEvent::MouseButton button);
    static std::optional<int> phaseValue(InputEvent::ScrollPhase phase);
    // "(640.0, 360.0)": integral coordinates keep one decimal.
    static QString formatPoint(QPointF point);

    uint64_t postedEventCount() const { return m_postedEventCount.load(); }

private:
    std::shared_ptr<platform::InputInjector> m_injector;
    mutable std::mutex m_frameLock; // guards m_displayFrame alone
    QRect m_displayFrame;
    std::mutex m_trackerLock; // guards m_tracker; held only for its atomic flag store
    CursorTracker* m_tracker = nullptr;
    std::atomic<uint64_t> m_postedEventCount{0};
};

} // namespace vornix::collaboration
