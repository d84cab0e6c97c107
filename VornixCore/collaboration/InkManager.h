#pragma once
// One participant's copy of the ink on one shared screen. Local drawing becomes outgoing messages
// (a begin, point batches coalesced every 8 ms, an end; undo and clear); received messages are
// applied to the same strokes; ended strokes fade and are pruned by this participant's clock.
//
// Threads: every change of stroke state runs on the manager's serial queue "com.vornix.ink"; the
// operations hand their work over and return at once, so work runs in call order. `onSend` is
// called on that queue, inside the work; `onStrokesChanged` on the main thread after every change,
// changes made while one notice waits sharing it (a peer's flood is a few notices, not one each).
// snapshot() and pruneExpired() wait for the queue (from the queue itself they run in place).
// Settings may be written from any thread.
//
// Peer input is bounded: a received stroke takes at most maxRemotePoints points, all strokes one
// peer sent hold at most maxPointsPerPeer points together (past it, that peer's oldest strokes
// go), and received strokes are refused while the screen holds maxStrokes; what a cap drops is
// logged. So the strokes a refresh reads stay a few hundred kilobytes whatever peers send.
// Every change moves revision() on: a reader keeps its copy until the revision moves. A received
// stroke's colour and width are held to the drawable range, and its points to the picture and a
// margin of remotePointMargin around it (a point far outside would make every redraw huge).
#include "Platform/Clock.h"
#include "Platform/SerialQueue.h"
#include "VornixCore/collaboration/InkMessage.h"
#include "VornixCore/collaboration/InkStroke.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vornix::collaboration {

class InkManager {
public:
    using SendCallback = std::function<void(const InkMessage&)>;
    using ChangeCallback = std::function<void()>;

    static constexpr double jitterEpsilon = 0.001;
    static constexpr double laserJitterEpsilon = 0.003;
    static constexpr platform::Duration coalescingInterval = std::chrono::milliseconds(8);
    // Above this many bytes queued on the ink channel, batches are thinned to about a quarter.
    static constexpr uint64_t backPressureBytes = 1048576;
    static constexpr size_t maxRemotePoints = 10000;
    static constexpr size_t maxPointsPerPeer = 20000;
    static constexpr size_t maxStrokes = 1000;
    // A received stroke's width is held to this fraction of the picture (colours to 0..1).
    static constexpr double maxRemoteWidth = 0.05;
    // Received points are held to [-margin, 1 + margin] of the picture on both axes.
    static constexpr double remotePointMargin = 0.05;
    // A received point as it is kept: finite coordinates held to the picture and its margin.
    static InkPoint clampedRemotePoint(const InkPoint& point);

    explicit InkManager(platform::Clock& clock = platform::Clock::system());
    ~InkManager(); // runs the work already handed over, then stops; no callback runs afterwards
    InkManager(const InkManager&) = delete;
    InkManager& operator=(const InkManager&) = delete;

    void setOnSend(SendCallback callback);
    void setOnStrokesChanged(ChangeCallback callback);

    // ---- Settings ----
    InkColor drawColor() const;
    void setDrawColor(const InkColor& color);
    double ephemeralFadeDuration() const;
    double laserTailDuration() const;
    void setChannelBufferedAmount(uint64_t bytes);

    // ---- Local drawing ----
    // Begins a stroke at `point`; a stroke still being drawn is ended first (its "ink_end" goes
    // out), so it fades like any other.
    void beginStroke(const InkPoint& point, bool pinned, bool laser, bool straightLine);
    void continueStroke(const InkPoint& point);
    void endStroke();
    // Removes the newest stroke, whoever drew it, and tells the peers; nothing without strokes.
    void undoLast();
    // Removes every stroke and tells the peers, even when there were none.
    void clearAll();

    // ---- Received ink ----
    // `sender`: who sent it, for the per-peer budget (empty: one anonymous peer).
    void handleRemote(const InkMessage& message, const QString& sender = {});

    // Removes ended unpinned strokes whose fade (or laser tail) is over; true when any went.
    bool pruneExpired();
    std::vector<StrokeSnapshot> snapshot();

    // The strokes as the queue last published them, for views refreshed every frame. The queue
    // publishes after each change once it has caught up with its work, and at most every
    // publishInterval while a burst keeps it busy, so a burst costs a few copies, not one each.
    struct Published {
        std::vector<StrokeSnapshot> strokes;
        bool fading = false;   // as hasFading()
        uint64_t revision = 0; // revision() when published
    };
    static constexpr platform::Duration publishInterval = std::chrono::milliseconds(33);
    // Above this many tasks waiting on the queue, readers do not wait for it.
    static constexpr int maxWaitedBacklog = 16;
    // The latest strokes, never null: with `waitWhenIdle`, current when the queue has little work
    // waiting (it waits for that); else the last published ones at once.
    std::shared_ptr<const Published> published(bool waitWhenIdle = true);
    // pruneExpired() on the queue, without waiting; the published strokes follow.
    void pruneExpiredLater();
    // Whether the queue has more work waiting than a reader should wait for.
    bool isBusy() const { return m_backlog.load(std::memory_order_acquire) > maxWaitedBacklog; }
    // Moves on with every change of the strokes (any thread; no wait).
    uint64_t revision() const { return m_revision.load(std::memory_order_acquire); }
    // 1 for lasers, pinned and unfinished strokes; else falling linearly to 0 over the fade.
    double fadeOpacity(const StrokeSnapshot& stroke) const;
    // A view drew the strokes on screen. A received stroke that had ended before it was first
    // drawn fades from now: on a busy machine it may reach the screen late, and its viewer should
    // still see it whole before it goes.
    void noteShown();

    // ---- Pure helpers ----
    // 1-4-1 smoothing of the inner points; fewer than three points come back unchanged.
    static std::vector<InkPoint> smoothedPoints(const std::vector<InkPoint>& points);
    // Keeps the ends, points at least maxGap from the last kept one, and points where the path
    // turns by at least angleThreshold radians.
    static std::vector<InkPoint> laserDownsample(const std::vector<InkPoint>& points, double angleThreshold,
                                                 double maxGap);
    // First point, every fourth point after it, and the last point (batches of three or more).
    static std::vector<InkPoint> thinned(const std::vector<InkPoint>& points);

private:
    struct Settings {
        InkColor drawColor = InkColor::blue();
        double drawWidth = 0.003;
        double ephemeralFadeDuration = 5.0;
        double laserTailDuration = 0.8;
        uint64_t channelBufferedAmount = 0;
    };
    struct Callbacks; // shared with work posted to the main thread, which may outlive the manager
    class State;      // the strokes and the drawing state; touched only on the queue

    Settings settings() const;
    double now() const;
    // Runs fn on the queue and waits; in place when already there.
    void runOnQueue(const std::function<void()>& fn);
    // Hands fn to the queue, counted in the backlog; publishes after it when due.
    void post(std::function<void()> fn);
    // On the queue: a copy of the strokes for readers, when they changed since the last one.
    void publish();

    platform::Clock& m_clock;
    mutable std::mutex m_settingsLock;
    Settings m_settings;
    std::shared_ptr<Callbacks> m_callbacks;
    std::atomic<uint64_t> m_revision{0};
    std::atomic<int> m_backlog{0};
    mutable std::mutex m_publishedLock;
    std::shared_ptr<const Published> m_published = std::make_shared<Published>();
    uint64_t m_publishedRevision = 0;                     // queue only
    std::optional<platform::MonotonicTime> m_lastPublish; // queue only
    std::unique_ptr<State> m_state;
    std::unique_ptr<platform::SerialQueue> m_queue; // last: stopped first
};

} // namespace vornix::collaboration
