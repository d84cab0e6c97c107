#pragma once
// The host's cursor while it shares a display: the pointer is sampled every 4 ms and each
// significant sample becomes a 19-byte position packet; every 100 ms the cursor picture is checked
// and each change becomes a "cursor_update". Nothing is sent here: the two callbacks get the
// packet and the message. Pointer positions are root pixels and the frame is the shared display's
// rectangle in the same top-left space, so nothing is flipped.
//
// Threads: both polls and both callbacks run on the context's thread (the thread that called
// start() when there is none); the tracker must be destroyed there. updateDisplayFrame() and
// setSuppressed() may be called from any thread.
#include "VornixCore/collaboration/CursorPackets.h"
#include "VornixCore/collaboration/PointerPrivacy.h"

#include "Platform/Clock.h"
#include "Platform/CursorSource.h"

#include <QByteArray>
#include <QRect>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QObject;

namespace vornix::collaboration {

class CursorTracker {
public:
    static constexpr double positionThreshold = 0.0001;
    // After a movement the resting position keeps going out, no more often than every 8 ms, until
    // 0.26 s have passed.
    static constexpr auto heartbeatWindow = std::chrono::milliseconds(260);
    static constexpr auto heartbeatSpacing = std::chrono::milliseconds(8);
    static constexpr auto positionInterval = std::chrono::milliseconds(4);
    static constexpr auto appearanceInterval = std::chrono::milliseconds(100);

    // Over a window `privacy` says the picture hides, the look goes out as the plain arrow.
    CursorTracker(const QRect& displayFrame, std::unique_ptr<platform::CursorSource> source,
                  platform::Clock& clock = platform::Clock::system(), QObject* context = nullptr,
                  const PointerPrivacy& privacy = PointerPrivacy::nothingHidden());
    ~CursorTracker();
    CursorTracker(const CursorTracker&) = delete;
    CursorTracker& operator=(const CursorTracker&) = delete;

    std::function<void(const QByteArray& packet)> onCursorPosition;
    std::function<void(const CursorMessage& message)> onCursorAppearance;

    // Takes effect at the next poll.
    void updateDisplayFrame(const QRect& frame);
    // Both polls fire at once, then at their intervals.
    void start();
    // Keeps the sequence number, the last position and a pending update.
    void stop();
    // While suppressed (the host moves its own pointer for a remote peer) nothing is sent; a
    // cursor change seen meanwhile waits and goes out with the first packet afterwards.
    void setSuppressed(bool suppressed) { m_suppressed.store(suppressed); }
    bool isSuppressed() const { return m_suppressed.load(); }

    // The location as fractions of the frame, each clamped to [0, 1].
    static std::pair<double, double> normalize(const QPointF& location, const QRectF& frame);

private:
    struct Pending {
        std::optional<QString> imageBase64;
        double hotX = 0;
        double hotY = 0;
        double imgW = 0;
        double imgH = 0;
        std::optional<bool> hidden;
    };

    void pollPosition();
    void pollAppearance();

    std::unique_ptr<platform::CursorSource> m_source;
    platform::Clock& m_clock;
    const PointerPrivacy& m_privacy;
    QObject* m_context;
    platform::Timer m_positionTimer;
    platform::Timer m_appearanceTimer;

    mutable std::mutex m_frameLock; // guards m_displayFrame alone
    QRect m_displayFrame;
    std::atomic<bool> m_suppressed{false};

    // The context's thread only.
    double m_lastX = -1;
    double m_lastY = -1;
    uint16_t m_seq = 0;
    // Compared on the clock's own ticks, so that 8 ms of polls are never read as 7.999 ms.
    platform::MonotonicTime m_lastSendTime{};
    platform::MonotonicTime m_lastMovementTime{};
    Pending m_pending; // the numbers keep their last values across updates
    bool m_hasPendingUpdate = false;
    std::optional<uint64_t> m_lastSerial;
    std::vector<uint32_t> m_lastPixels;
    int m_lastWidth = 0;
    int m_lastHeight = 0;
    bool m_lastWasHidden = false;
    uint32_t m_pointerWindow = 0; // the window under the pointer at the last position poll
    bool m_showingArrow = false;  // the look sent stands in for one the picture hides
};

} // namespace vornix::collaboration
