#pragma once
// The host's injector of a remote peer's input. Each decoded event is sanitised, the keys and
// buttons it presses are remembered per peer (so they can be released when that peer's control
// ends), and it is posted through the injector seam: at once on the caller's thread in direct
// mode, or, in independent cursor mode, on the input queue "app.vornix.input" where the host user
// keeps the pointer and remote presses only borrow it.
//
// Whether a peer's input may be injected at all is decided before handleEvent (HostInputPath).
//
// Threads: handleEvent, the release calls and the setters are called on the owner's thread. The
// simulator may be dropped right after releaseAllHeldInput(): its destructor runs what is already
// queued before it returns.
#include "VornixCore/collaboration/HeldInput.h"
#include "VornixCore/collaboration/InputEvent.h"
#include "VornixCore/collaboration/InputPoster.h"
#include "VornixCore/collaboration/LentPointer.h"

#include "Platform/CallbackSlot.h"
#include "Platform/Clock.h"
#include "Platform/InputInjector.h"

#include <QRect>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vornix::platform {
class SerialQueue;
}

namespace vornix::collaboration {

class CursorTracker;

class InputSimulator {
public:
    InputSimulator(const QRect& displayFrame, std::shared_ptr<platform::InputInjector> injector,
                   platform::Clock& clock = platform::Clock::system());
    InputSimulator(int screenWidth, int screenHeight, std::shared_ptr<platform::InputInjector> injector,
                   platform::Clock& clock = platform::Clock::system());
    ~InputSimulator();
    InputSimulator(const InputSimulator&) = delete;
    InputSimulator& operator=(const InputSimulator&) = delete;

    // Independent cursor mode: remote moves only report where the remote pointer is; presses,
    // scrolls, keys and text run on the input queue through the lent pointer.
    void setIndependentCursorMode(bool on) { m_core->independent.store(on); }
    // Each remote move's normalised position in independent cursor mode, on the caller's thread
    // (the channel's); clearing it waits for a call under way.
    platform::CallbackSlot<double, double> onRemoteCursorMove;
    // Silenced while the pointer is moved for a remote peer; cleared (nullptr) before it goes away.
    void setCursorTracker(CursorTracker* tracker) { m_core->poster.setCursorTracker(tracker); }

    void updateDisplayFrame(const QRect& frame) { m_core->poster.updateDisplayFrame(frame); }
    QRect displayFrame() const { return m_core->poster.displayFrame(); }
    QPointF denormalizePoint(double x, double y) const { return m_core->poster.denormalizePoint(x, y); }

    // The one entry for remote input.
    void handleEvent(const InputEvent& event, const QString& peerId);

    // Releases what one peer holds (never what another peer still holds), and in independent
    // mode gives the lent pointer back first.
    void releaseHeldInput(const QString& peerId);
    // Releases everything anyone holds: when sharing stops and at a call's teardown.
    void releaseAllHeldInput();

    // Waits until the input queue has run everything queued before this call.
    void drain();

    uint64_t postedEventCount() const { return m_core->poster.postedEventCount(); }

private:
    struct Core {
        Core(const QRect& frame, std::shared_ptr<platform::InputInjector> injector, platform::Clock& clock);
        InputPoster poster;
        LentPointer lent;
        HeldInputTracker held;
        platform::Clock& clock;
        std::atomic<bool> independent{false};
        std::atomic<uint64_t> droppedEventCount{0};
        std::atomic<uint64_t> scrollLogCount{0};

        void postDirect(const InputEvent& event);
        void postIndependent(const InputEvent& event, const QString& peer);
        void scroll(const InputEvent::Scroll& scroll, bool independentMode);
        void postReleases(const HeldInputTracker::Releasable& taken, bool independentMode);
    };

    std::shared_ptr<Core> m_core;
    // Declared last so that it goes first: its destructor runs what is queued while Core lives.
    std::unique_ptr<platform::SerialQueue> m_queue;
};

} // namespace vornix::collaboration
